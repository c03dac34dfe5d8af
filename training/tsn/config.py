"""Fixed dimensions and constants of the df256_h112 network and its 48 kHz analysis raster."""

import math

SAMPLE_RATE = 48000
HOP = 480
WIN = 960
FREQ_BINS = 481

# Architecture constants, in the order the blob header stores them.
DF_BINS = 256          # S: bins covered by the deep filter
DF_ORDER = 5           # O: deep-filter taps (current hop and four back)
ERB_BANDS = 64         # E: bands of the network's mask and features
HIDDEN = 112           # H: core GRU width
ENC_WIDTH = 16         # W: frequency positions inside the core
CORE_BLOCKS = 2        # B
EMB_DIM = 80           # C: core channels
SMOOTHER_HIDDEN = 64   # Hs
DF_HIDDEN = 96         # D
ARCH = [DF_BINS, DF_ORDER, ERB_BANDS, HIDDEN, ENC_WIDTH, CORE_BLOCKS, EMB_DIM, SMOOTHER_HIDDEN, DF_HIDDEN,
        FREQ_BINS]
PRESET = "df256_h112"

# Encoder channel counts are part of the engine, not of the blob header.
C1, C2, C3 = 16, 24, 32
L1, L2 = 16, 24
FILM_TRUNK = 32
P2 = (DF_BINS // ENC_WIDTH) * DF_ORDER * 2   # deep-filter outputs per core position (160)

# Feature and smoother settings stored in meta.cfg_floats[4..9]. Indices 0..3 are not read by the
# engine; they record the analysis raster for humans reading a dump.
ERB_FEAT_SCALE = 40.0
SPEC_POWER = 0.6
ERB_MEAN_INIT = -90.0
SPEC_NORM_INIT = 0.001
BETA_MAX = 0.9
NORM_ALPHA = math.exp(-HOP / (SAMPLE_RATE * 1.0))   # running means with a 1 s time constant


def cfg_floats():
    return [float(SAMPLE_RATE), float(WIN), float(HOP), 1.0,
            ERB_FEAT_SCALE, SPEC_POWER, ERB_MEAN_INIT, SPEC_NORM_INIT, BETA_MAX, NORM_ALPHA]


def erb_widths(num_bands, min_width=2, sr=SAMPLE_RATE, fft=WIN):
    """Band widths in bins, equally spaced on the ERB scale with a minimum width (narrow low bands are
    widened and the next band gives the bins back); the last band also takes the Nyquist bin."""
    nyq = sr / 2
    bin_hz = sr / fft
    bins = fft // 2 + 1

    def erb(f):
        return 9.265 * math.log(1 + f / (24.7 * 9.265))

    step = erb(nyq) / num_bands
    prev, carry, widths = 0, 0, []
    for i in range(1, num_bands + 1):
        f = (math.exp(i * step / 9.265) - 1) * 24.7 * 9.265
        x = f / bin_hz
        edge = int(math.floor(x + 0.5)) if x >= 0 else -int(math.floor(-x + 0.5))
        n = edge - prev + carry
        widths.append(max(n, min_width))
        carry = n - min_width if n < min_width else 0
        prev = edge
    widths[-1] += 1
    excess = sum(widths) - bins
    if excess > 0:
        widths[-1] -= excess
    return widths
