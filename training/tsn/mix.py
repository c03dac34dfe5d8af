"""On-the-fly mixtures: clean speech (or synthetic singing) through an optional synthetic room, plus
recorded or synthetic noise, at random SNR and level. Everything at 48 kHz, float32 numpy."""

import glob
import json
import os

import numpy as np
from scipy import signal

SR = 48000
HOP = 480


class Pool:
    """Items of one kind (speech or noise) across all shards, memory-mapped."""

    def __init__(self, folder, split):
        self.arrays, self.items = [], []
        for js in sorted(glob.glob(os.path.join(folder, "*.json"))):
            npy = js[:-5] + ".npy"
            if not os.path.exists(npy):
                continue
            arr = np.load(npy, mmap_mode="r")
            ai = len(self.arrays)
            self.arrays.append(arr)
            with open(js) as f:
                for it in json.load(f):
                    if it.get("split", "train") == split:
                        self.items.append(dict(it, array=ai))
        self.groups = {}
        for i, it in enumerate(self.items):
            self.groups.setdefault(it["group"], []).append(i)

    def __len__(self):
        return len(self.items)

    def get(self, i):
        it = self.items[i]
        a = self.arrays[it["array"]]
        return np.asarray(a[it["offset"]:it["offset"] + it["length"]], np.float32), it

    def seconds(self):
        return sum(it["length"] for it in self.items) / SR


# ---------------------------------------------------------------- synthetic sources

def sung_vowel(rng, n, envelope_step=1):
    """Sustained pitched vowels with vibrato and glides: additive harmonics under vowel formants.
    envelope_step > 1 computes each harmonic's formant weight every that many samples and interpolates
    between: it moves with the vibrato, a few hertz, and those exponentials were most of the time it took
    to make a training batch. The evaluation's clean singing keeps 1, the material it was measured on."""
    out = np.zeros(n, np.float32)
    pos = 0
    formants = [(800, 1150, 2900), (400, 1600, 2700), (270, 2300, 3000), (450, 800, 2830), (325, 700, 2530),
                (600, 1000, 2500), (500, 1700, 2500)]
    while pos < n:
        dur = int(rng.uniform(0.4, 2.5) * SR)
        seg = min(dur, n - pos)
        t = np.arange(seg) / SR
        f0a = rng.uniform(90, 750)
        f0b = f0a * 2 ** (rng.uniform(-7, 7) / 12) if rng.random() < 0.4 else f0a
        glide = np.clip(t / max(rng.uniform(0.1, 0.6), 1e-3), 0, 1)
        f0 = f0a + (f0b - f0a) * glide
        vib_rate, vib_depth = rng.uniform(4.5, 6.5), rng.uniform(0, 0.6)
        onset = np.clip(t / 0.4, 0, 1)
        f0 = f0 * 2 ** (vib_depth * onset * np.sin(2 * np.pi * vib_rate * t) / 12)
        phase = 2 * np.pi * np.cumsum(f0) / SR
        F = formants[rng.integers(len(formants))]
        tilt = rng.uniform(-14, -8)
        y = np.zeros(seg)
        coarse = np.arange(0, seg, envelope_step) if envelope_step > 1 else None
        for h in range(1, int(20000 / f0a) + 1):
            fh = h * f0
            fe = fh if coarse is None else fh[coarse]
            env = sum(np.exp(-0.5 * ((fe - fc) / (60 + 0.08 * fc)) ** 2) * (1.0 / (k + 1))
                      for k, fc in enumerate(F)) + 10 ** (tilt * np.log2(h + 1) / 20)
            if coarse is not None:
                env = np.interp(t, t[coarse], env)
            y += np.where(fh < 21000, env, 0) * np.sin(h * phase + rng.uniform(0, 2 * np.pi))
        y += 0.003 * rng.standard_normal(seg) * y.std()
        att, rel = int(0.05 * SR), int(0.1 * SR)
        e = np.ones(seg)
        e[:min(att, seg)] = np.linspace(0, 1, min(att, seg))
        e[-min(rel, seg):] *= np.linspace(1, 0, min(rel, seg))
        y *= e * (1 + 0.1 * np.sin(2 * np.pi * rng.uniform(0.2, 1) * t))
        out[pos:pos + seg] = y / (np.abs(y).max() + 1e-9) * 0.3
        pos += seg + int(rng.uniform(0, 0.5) * SR)
    return out


def coloured_noise(rng, n, slope=None):
    slope = rng.uniform(-2.0, 1.0) if slope is None else slope
    X = np.fft.rfft(rng.standard_normal(n))
    f = np.maximum(np.fft.rfftfreq(n, 1 / SR), 20)
    X *= (f / 1000.0) ** (slope / 2)
    return np.fft.irfft(X, n).astype(np.float32)


def hum(rng, n):
    f0 = rng.choice([50.0, 60.0]) * rng.uniform(0.99, 1.01)
    t = np.arange(n) / SR
    y = sum(rng.uniform(0.1, 1) / h ** rng.uniform(0.3, 1.5) * np.sin(2 * np.pi * f0 * h * t + rng.uniform(0, 6))
            for h in range(1, 25))
    return (y + 0.01 * coloured_noise(rng, n)).astype(np.float32)


def fan(rng, n):
    base = coloured_noise(rng, n, rng.uniform(-1.5, -0.5))
    b, a = signal.butter(2, rng.uniform(800, 4000) / (SR / 2))
    base = signal.lfilter(b, a, base)
    t = np.arange(n) / SR
    fb = rng.uniform(80, 400)
    tone = sum(rng.uniform(0.2, 1) / h * np.sin(2 * np.pi * fb * h * t) for h in range(1, 5))
    am = 1 + 0.2 * np.sin(2 * np.pi * rng.uniform(1, 8) * t)
    return (base / (base.std() + 1e-9) + rng.uniform(0.1, 0.6) * tone * am).astype(np.float32)


def clicks(rng, n):
    y = np.zeros(n, np.float32)
    pos = 0
    while True:
        pos += int(rng.exponential(rng.uniform(0.05, 0.5)) * SR)
        if pos >= n:
            break
        L = int(rng.uniform(0.001, 0.02) * SR)
        burst = rng.standard_normal(L) * np.exp(-np.arange(L) / (L / 4 + 1))
        y[pos:pos + L] += burst[:max(0, min(L, n - pos))] * rng.uniform(0.2, 1)
    return y


def whistle(rng, n):
    t = np.arange(n) / SR
    y = np.zeros(n)
    for _ in range(rng.integers(1, 4)):
        f = rng.uniform(500, 8000) * (1 + 0.003 * np.cumsum(rng.standard_normal(n)) / np.sqrt(SR))
        y += rng.uniform(0.3, 1) * np.sin(2 * np.pi * np.cumsum(f) / SR)
    return (y + 0.02 * coloured_noise(rng, n)).astype(np.float32)


def room_impulse(rng, rt60):
    """Direct path, sparse early reflections, then an exponential tail decaying faster at high
    frequencies. Returns (early part incl. direct, late part), both length L."""
    L = int(min(1.5, rt60 * 1.2) * SR)
    h_early = np.zeros(L)
    h_early[0] = 1.0
    for _ in range(rng.integers(4, 14)):
        d = int(rng.uniform(0.002, 0.05) * SR)
        h_early[d] += rng.uniform(-0.6, 0.6) * np.exp(-d / SR * 6.9 / rt60)
    t = np.arange(L) / SR
    tail = np.zeros(L)
    edges = [0, 500, 1500, 4000, 9000, 23999]
    for lo, hi in zip(edges[:-1], edges[1:]):
        band_rt = rt60 * (1.15 if hi <= 500 else 1.0 if hi <= 4000 else 0.7 if hi <= 9000 else 0.45)
        b, a = signal.butter(2, [max(lo, 20) / (SR / 2), hi / (SR / 2)], btype="band")
        tail += signal.lfilter(b, a, rng.standard_normal(L)) * np.exp(-6.9 * t / band_rt)
    onset = int(0.05 * SR)
    tail[:int(0.004 * SR)] = 0
    drr_db = rng.uniform(-6, 12)
    e_direct = (h_early ** 2).sum()
    tail *= np.sqrt(e_direct / ((tail ** 2).sum() + 1e-12) * 10 ** (-drr_db / 10))
    h = h_early + tail
    early, late = h.copy(), h.copy()
    early[onset:] = 0
    late[:onset] = 0
    return early, late


# ---------------------------------------------------------------- talker augmentation

SPEED_FACTORS = [(10, 9), (20, 19), (19, 20), (9, 10), (8, 9)]   # (up, down): 0.9x ... 1.125x
AUGMENT = 0.5                                                    # share of speech examples augmented


def augment_speech(rng, x, bw):
    """More talkers from the same recordings: speed perturbation (moves pitch and formants together, as
    a shorter or longer vocal tract would), spectral tilt (brighter or darker voices and microphones),
    and band-limiting like telephone and wideband codec audio. Returns the new signal and bandwidth bin:
    bins above it carry no speech and the losses leave them out."""
    n = len(x)
    if rng.random() < 0.5:
        up, down = SPEED_FACTORS[rng.integers(len(SPEED_FACTORS))]
        y = signal.resample_poly(x, up, down).astype(np.float32)
        x = np.zeros(n, np.float32)
        x[:min(n, len(y))] = y[:n]
        bw = min(480, int(bw * down / up))
    if rng.random() < 0.5:
        c = rng.uniform(0.1, 0.7)
        if rng.random() < 0.5:
            x = signal.lfilter([1.0, -c], [1.0], x) / (1.0 + c)          # brighter
        else:
            x = signal.lfilter([1.0 - c], [1.0, -c], x)                   # darker
    r = rng.random()
    if r < 0.12:
        sos = signal.butter(6, [300 / (SR / 2), 3400 / (SR / 2)], btype="band", output="sos")
        x, bw = signal.sosfilt(sos, x), min(bw, 3400 // 50)
    elif r < 0.24:
        sos = signal.butter(8, 7000 / (SR / 2), output="sos")
        x, bw = signal.sosfilt(sos, x), min(bw, 7000 // 50)
    return np.asarray(x, np.float32), int(bw)


# ---------------------------------------------------------------- noise augmentation

# Share of recorded-noise draws of training batches played at another speed and colour. Talkers the
# network never heard cost it little, but recorded noises it never heard cost it most of what it learnt
# (on held-out sound effects it removed 2.4 dB where it removed 3.6-4.4 on the validation split's noises),
# and the noise pool is 85 minutes of 763 files: resampling, band limits and tilts multiply it. The
# validation mixtures are made without it, so their losses stay comparable.
NOISE_AUGMENT = 0.5


def augment_noise(rng, fill, n):
    """n samples of a recorded noise, from fill(m) (m samples of the pool), replayed 0.7-1.4 times as
    fast (pitch and speed together), then perhaps band-limited as by a 7-22 kHz recording and tilted."""
    rate = float(np.exp(rng.uniform(np.log(0.7), np.log(1.4))))
    y = fill(int(n * rate) + 2)
    y = np.interp(np.arange(n) * rate, np.arange(len(y)), y).astype(np.float32)
    if rng.random() < 0.5:
        sos = signal.butter(8, rng.uniform(3500, 11000), fs=SR, output="sos")
        y = signal.sosfilt(sos, y).astype(np.float32)
    if rng.random() < 0.5:
        a = rng.uniform(0.3, 0.9)
        b, den = ([1, -a], [1]) if rng.random() < 0.5 else ([1 - a], [1, -a])   # brighter or darker
        y = signal.lfilter(b, den, y).astype(np.float32)
    return y


# ---------------------------------------------------------------- examples

def _fill(rng, pool, idxs, n, gaps=True, lead=True):
    """Concatenate random items from idxs into n samples with pauses (and a pause before the first unless
    lead is False). Returns signal and first item."""
    y = np.zeros(n, np.float32)
    pos = int(rng.uniform(0, 0.6) * SR) if gaps and lead else 0
    first = None
    while pos < n:
        x, it = pool.get(idxs[rng.integers(len(idxs))])
        first = first or it
        if len(x) > n:
            s = rng.integers(0, len(x) - n + 1)
            x = x[s:s + n]
        m = min(len(x), n - pos)
        y[pos:pos + m] += x[:m]
        pos += m + (int(rng.uniform(0.05, 1.0) * SR) if gaps else 0)
    return y, first


def _noise(rng, noise_pool, speech_pool, n, augment=0.0):
    kind = rng.choice(["rec", "rec", "rec", "colour", "hum", "fan", "babble", "clicks", "whistle"])
    if kind == "rec" and len(noise_pool):
        gaps = rng.random() < 0.3
        fill = lambda m: _fill(rng, noise_pool, np.arange(len(noise_pool)), m, gaps=gaps)[0]
        y = augment_noise(rng, fill, n) if augment > 0 and rng.random() < augment else fill(n)
    elif kind == "babble" and len(speech_pool):
        y = sum(_fill(rng, speech_pool, np.arange(len(speech_pool)), n)[0] for _ in range(rng.integers(3, 7)))
    elif kind == "hum":
        y = hum(rng, n)
    elif kind == "fan":
        y = fan(rng, n)
    elif kind == "clicks":
        y = clicks(rng, n)
    elif kind == "whistle":
        y = whistle(rng, n)
    else:
        y = coloured_noise(rng, n)
    return np.asarray(y, np.float32), kind


def rms_db(x):
    return 10 * np.log10(np.mean(np.asarray(x, np.float64) ** 2) + 1e-20)


def active_db(x):
    n = len(x) // HOP
    d = 10 * np.log10((x[:n * HOP].reshape(n, HOP).astype(np.float64) ** 2).mean(1) + 1e-20)
    return np.percentile(d, 90) if n else -200.0


SYNTHETIC_SHARE = 0.3      # of speech examples; the rest are recorded talkers


def pick_group(rng, groups):
    """A speech group: recorded sources share 70 % of the draws, synthetic voices (tts_*) 30 %, each
    evenly within its family, so adding voices to one family does not crowd out the other."""
    names = list(groups)
    synthetic = [g for g in names if g.startswith("tts_")]
    recorded = [g for g in names if not g.startswith("tts_")]
    family = synthetic if (rng.random() < SYNTHETIC_SHARE and synthetic) or not recorded else recorded
    return family[rng.integers(len(family))]


COLD_START = 0.33
SING_SHARE = 0.20
# Training batches compute the sung examples' formant weights every 32 samples (0.7 ms); the validation
# mixtures keep the exact ones.
SUNG_ENVELOPE_STEP = 32


def make_example(rng, speech, noise, seconds=3.0, noise_augment=0.0, sung_envelope_step=1):
    """One training example: dict with noisy, target, bandwidth bin, full-band flag, dereverb amount,
    per-hop clean activity. noise_augment: share of recorded noises augmented (augment_noise);
    sung_envelope_step: see sung_vowel."""
    n = int(seconds * SR) // HOP * HOP
    r = rng.random()
    bw, full = 480, True
    if r < 0.06:
        clean = np.zeros(n, np.float32)                         # noise only
    elif r < 0.06 + SING_SHARE:
        clean = sung_vowel(rng, n, sung_envelope_step)
    else:
        g = pick_group(rng, speech.groups)
        # A third of the examples start on the speech itself: after half a second of digital silence
        # the worker resets the network, which then meets the next phrase with no history at all.
        clean, it = _fill(rng, speech, speech.groups[g], n, lead=rng.random() >= COLD_START)
        bw, full = it["bw_bin"], bool(it.get("fullband", False))
        if rng.random() < AUGMENT:
            clean, bw = augment_speech(rng, clean, bw)
            full = full and bw >= 300
    if clean.any():
        clean *= 10 ** ((-26 - active_db(clean)) / 20)

    if rng.random() < 0.5 and clean.any():
        early_h, late_h = room_impulse(rng, rng.uniform(0.15, 1.2))
        early = signal.fftconvolve(clean, early_h)[:n].astype(np.float32)
        late = signal.fftconvolve(clean, late_h)[:n].astype(np.float32)
    else:
        early, late = clean, np.zeros(n, np.float32)
    d = float(rng.uniform(0, 1))
    reverberant = early + late

    if rng.random() < 0.2 and clean.any():
        nz = np.zeros(n, np.float32)                            # clean only
    else:
        nz, _ = _noise(rng, noise, speech, n, noise_augment)
        if rng.random() < 0.3:
            nz = nz + _noise(rng, noise, speech, n, noise_augment)[0] * rng.uniform(0.2, 1)
        if clean.any():
            snr = rng.uniform(-5, 30)
            nz *= 10 ** ((active_db(reverberant) - snr - rms_db(nz)) / 20)
        else:
            nz *= 10 ** ((-26 - rms_db(nz)) / 20)
        if rng.random() < 0.2:                                  # noise stretches that come and go
            env = np.repeat(rng.random(n // SR * 4 + 4) < 0.6, SR // 4)[:n].astype(np.float32)
            nz *= signal.lfilter([0.001], [1, -0.999], env).astype(np.float32) * 1.0 + 0.0
    target = early + (1 - d) * late
    noisy = reverberant + nz

    level = rng.uniform(-50, -6)
    ref = active_db(noisy)
    g = 10 ** ((level - ref) / 20)
    peak = np.abs(noisy).max() * g
    if peak > 0.99:
        g *= 0.99 / peak
    noisy, target, clean_dry = noisy * g, target * g, early * g
    dither = (10 ** (-90 / 20)) * rng.standard_normal(n).astype(np.float32)
    noisy = (noisy + dither).astype(np.float32)

    # Clean activity per hop: within 30 dB of the target's active level (and not negligible).
    hops = target.reshape(-1, HOP).astype(np.float64)
    hd = 10 * np.log10((hops ** 2).mean(1) + 1e-20)
    vad = (hd > max(active_db(target) - 30, -100)) if target.any() else np.zeros(len(hd), bool)
    vad = np.convolve(vad.astype(float), np.ones(5), mode="same") > 0     # +-2 hop hangover
    return {"noisy": noisy, "target": target.astype(np.float32), "bw_bin": int(bw), "fullband": full,
            "dereverb": d, "vad": vad.astype(np.float32)}
