"""The 32 published bands (start bin, width) of the plug-in's ERB bank."""

from .config import erb_widths

_W = erb_widths(32)
BANDS32 = []
_s = 0
for _w in _W:
    BANDS32.append((_s, _w))
    _s += _w
