"""STOI (Taal et al., IEEE TASLP 2011) and ESTOI (Jensen & Taal, IEEE/ACM TASLP 2016), implemented from
the papers: 10 kHz, 256-sample Hann frames with 50 % overlap, silent frames (40 dB below the loudest
clean frame) removed, 512-point DFT, 15 one-third-octave bands from 150 Hz, 384 ms segments (N = 30)."""

import numpy as np
from scipy.signal import resample_poly

FS = 10000
NFRAME = 256
NFFT = 512
NBANDS = 15
MINFREQ = 150
N = 30
BETA = -15.0
DYN_RANGE = 40


def _third_octave_matrix():
    f = np.linspace(0, FS, NFFT + 1)[:NFFT // 2 + 1]
    k = np.arange(NBANDS)
    cf = 2 ** (k / 3) * MINFREQ
    lo = MINFREQ * 2 ** ((2 * k - 1) / 6)
    hi = MINFREQ * 2 ** ((2 * k + 1) / 6)
    obm = np.zeros((NBANDS, len(f)))
    for i in range(NBANDS):
        a = np.argmin((f - lo[i]) ** 2)
        b = np.argmin((f - hi[i]) ** 2)
        obm[i, a:b] = 1
    return obm, cf


_OBM, _ = _third_octave_matrix()


def _frames(x):
    w = np.hanning(NFRAME + 2)[1:-1]
    idx = range(0, len(x) - NFRAME, NFRAME // 2)
    return np.array([w * x[i:i + NFRAME] for i in idx])


def _remove_silent(x, y):
    fx, fy = _frames(x), _frames(y)
    e = 20 * np.log10(np.linalg.norm(fx, axis=1) + np.finfo(float).eps)
    keep = e > e.max() - DYN_RANGE
    fx, fy = fx[keep], fy[keep]
    n = (len(fx) - 1) * NFRAME // 2 + NFRAME
    xs, ys = np.zeros(n), np.zeros(n)
    for i in range(len(fx)):
        xs[i * NFRAME // 2:i * NFRAME // 2 + NFRAME] += fx[i]
        ys[i * NFRAME // 2:i * NFRAME // 2 + NFRAME] += fy[i]
    return xs, ys


def _envelopes(x, y, fs):
    if fs != FS:
        g = np.gcd(int(fs), FS)
        x = resample_poly(x, FS // g, int(fs) // g)
        y = resample_poly(y, FS // g, int(fs) // g)
    x, y = _remove_silent(np.asarray(x, float), np.asarray(y, float))
    X = np.abs(np.fft.rfft(_frames(x), n=NFFT, axis=1)) ** 2
    Y = np.abs(np.fft.rfft(_frames(y), n=NFFT, axis=1)) ** 2
    return np.sqrt(X @ _OBM.T).T, np.sqrt(Y @ _OBM.T).T          # [bands, frames]


def stoi(clean, processed, fs=48000):
    X, Y = _envelopes(clean, processed, fs)
    if X.shape[1] < N:
        return float("nan")
    c = 10 ** (-BETA / 20)
    scores = []
    for m in range(N, X.shape[1] + 1):
        xs, ys = X[:, m - N:m], Y[:, m - N:m]
        alpha = np.linalg.norm(xs, axis=1, keepdims=True) / (np.linalg.norm(ys, axis=1, keepdims=True) + 1e-12)
        yp = np.minimum(ys * alpha, xs * (1 + c))
        xm = xs - xs.mean(axis=1, keepdims=True)
        ym = yp - yp.mean(axis=1, keepdims=True)
        d = (xm * ym).sum(1) / (np.linalg.norm(xm, axis=1) * np.linalg.norm(ym, axis=1) + 1e-12)
        scores.append(d.mean())
    return float(np.mean(scores))


def estoi(clean, processed, fs=48000):
    X, Y = _envelopes(clean, processed, fs)
    if X.shape[1] < N:
        return float("nan")
    scores = []
    for m in range(N, X.shape[1] + 1):
        xs, ys = X[:, m - N:m], Y[:, m - N:m]

        def norm(a):
            a = a - a.mean(axis=1, keepdims=True)                 # each band over time
            a = a / (np.linalg.norm(a, axis=1, keepdims=True) + 1e-12)
            a = a - a.mean(axis=0, keepdims=True)                 # each frame over bands
            return a / (np.linalg.norm(a, axis=0, keepdims=True) + 1e-12)

        scores.append((norm(xs) * norm(ys)).sum(0).mean())
    return float(np.mean(scores))
