"""The analysis the plug-in's inference worker performs, reproduced for whole signals.

analysis A: spectra of every hop of the raw input, scaled by 2 (deep-filter history, published powers);
analysis B: spectra of the input after the worker's level-raising input gain, unscaled (network input);
features: ERB log powers and compressed complex bins with running-mean normalisation.
"""

import numpy as np
import torch
import torch.nn.functional as F

from . import config as K


def window():
    n = np.arange(K.WIN, dtype=np.float64)
    return np.sin(np.pi / 2 * np.sin(np.pi * (n + 0.5) / K.WIN) ** 2).astype(np.float32)


_WIN = window()


def input_gains(x):
    """Per-hop input gain of the worker: a peak hold of the hop RMS (falling ~0.29 dB per hop) that
    raises quiet input towards -60 dBFS RMS by at most 40 dB and never lowers loud input."""
    hops = x.reshape(-1, K.HOP).astype(np.float64)
    rms = np.sqrt((hops ** 2).sum(axis=1) / K.HOP)
    level = 0.001
    g = np.empty(len(hops), np.float32)
    for i, r in enumerate(rms):
        level = max(level * 0.9672, r)
        g[i] = min(max(0.001 / max(level, 1e-9), 1.0), 100.0)
    return g


def stft_hops(x):
    """Complex spectra [T, 481] of [previous hop | hop] frames, zero before the start, scaled by 1/960."""
    hops = x.reshape(-1, K.HOP)
    prev = np.concatenate([np.zeros((1, K.HOP), x.dtype), hops[:-1]], axis=0)
    frames = np.concatenate([prev, hops], axis=1) * _WIN
    return (np.fft.rfft(frames.astype(np.float64), axis=1) / K.WIN).astype(np.complex64)


def analysis_a(x):
    return stft_hops(x) * 2


def analysis_b(x, gains=None):
    if gains is None:
        gains = input_gains(x)
    w = (x.reshape(-1, K.HOP) * gains[:, None]).reshape(-1).astype(np.float32)
    return stft_hops(w)


def init_feature_state(batch):
    return {"erb_mean": torch.full((batch, K.ERB_BANDS), K.ERB_MEAN_INIT, dtype=torch.float32),
            "spec_mean": torch.full((batch, K.DF_BINS), K.SPEC_NORM_INIT, dtype=torch.float32)}


@torch.no_grad()
def features(re, im, fb_t, state=None):
    """re, im [B, T, 481] float32 (analysis B). Returns erb_feat [B, T, 64], lf_feat [B, T, 2, 256] and
    the running means after the last hop."""
    B, T, _ = re.shape
    st = state or init_feature_state(B)
    alpha = torch.tensor(K.NORM_ALPHA, dtype=torch.float32)
    one_m = 1 - alpha
    p = re * re + im * im
    e = torch.matmul(p, fb_t)
    x = 10 * torch.log10(e + 1e-10)
    r, i = re[..., :K.DF_BINS], im[..., :K.DF_BINS]
    mag = torch.sqrt(r * r + i * i + 1e-12)
    c = torch.pow(mag, K.SPEC_POWER)
    erb_mean, spec_mean = st["erb_mean"].clone(), st["spec_mean"].clone()
    erb_feat = torch.empty_like(x)
    lf = torch.empty(B, T, 2, K.DF_BINS)
    for t in range(T):
        erb_mean = one_m * x[:, t] + alpha * erb_mean
        erb_feat[:, t] = (x[:, t] - erb_mean) / K.ERB_FEAT_SCALE
        spec_mean = one_m * c[:, t] + alpha * spec_mean
        u = 1 / (spec_mean + 0.0001)
        s = c[:, t] / mag[:, t]
        lf[:, t, 0] = r[:, t] * s * u
        lf[:, t, 1] = i[:, t] * s * u
    return erb_feat, lf, {"erb_mean": erb_mean, "spec_mean": spec_mean}


def deep_filter(coefs, xa):
    """Apply coefficients [B, T, 256, O, 2] to the analysis-A history xa (complex [B, T, 256]), tap t on
    the spectrum t hops back (zero before the start). Returns the complex output [B, T, 256].

    Written as two products with the stacked history rather than a sum over taps of complex products:
    selecting a tap's coefficients makes autograd zero-fill and add a gradient the size of all of them,
    per tap and per part (5-10 % of a training step)."""
    B, T, S = xa.shape
    O = K.DF_ORDER
    padded = F.pad(torch.view_as_real(xa), (0, 0, 0, 0, O - 1, 0))          # [B, O - 1 + T, S, 2]
    past = torch.stack([padded[:, O - 1 - t:O - 1 - t + T] for t in range(O)], dim=3)   # [B, T, S, O, 2]
    re, im = past[..., 0], past[..., 1]
    real = (coefs * torch.stack([re, -im], dim=-1)).sum(dim=(-2, -1))
    imag = (coefs * torch.stack([im, re], dim=-1)).sum(dim=(-2, -1))
    return torch.complex(real, imag)


def band_gains_32(gains64, fb_t, power):
    """Pool the 64-band mask to the 32 published bands, weighted by the hop's power (numpy, per hop)."""
    from .erb32 import BANDS32
    m = fb_t.numpy() if isinstance(fb_t, torch.Tensor) else fb_t
    norm = 1.0 / np.maximum(m.sum(axis=1), 1e-6)
    g = (gains64 @ m.T) * norm                       # [..., 481]
    out = np.empty(gains64.shape[:-1] + (32,), np.float32)
    for b, (s, w) in enumerate(BANDS32):
        gp = (g[..., s:s + w] * power[..., s:s + w]).sum(-1)
        pp = power[..., s:s + w].sum(-1)
        out[..., b] = np.where(pp > 1e-18, gp / np.maximum(pp, 1e-30), g[..., s:s + w].mean(-1))
    return out
