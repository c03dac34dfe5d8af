"""Held-out evaluation through the gains the plug-in applies.

    /usr/bin/python3 -m tsn.evaluate --ckpt runs/main/best.pt [--blob FILE.tsnw] [--out report.json]

Material never used for training or model selection: the talkers of alsa-utils and ktuberling-data
(clean), the sounds of openttd-opensfx (noise). Each mixture runs through the worker's analysis and the
network; the per-bin gains the audio thread derives (deep-filter power ratio for bins 0-255, clamped to
1.5, pooled 32-band gains above) are applied to the noisy spectrum and resynthesised with the
power-complementary window (perfect reconstruction at unity gain). The audio thread's smoothing, idle
gate and strength policy are not modelled here.

Measures per SNR: SI-SDR, STOI and ESTOI of the noisy input, of the output, and of the peers run on the
same mixtures (libspeexdsp's denoiser, sox noisered with a profile from the noise-only lead-in, ffmpeg
afftdn with defaults, WebRTC's noise suppressor at level "high");
and for clean speech alone the change of its active level in dB (what speech loses with nothing to
remove).
"""

import argparse
import glob
import io
import json
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np
import torch

from . import blobio, features, stoi, config as K
from .data_build import decode
from .mix import room_impulse, sung_vowel
from .erb32 import BANDS32
from .model import TsnNet

SR = 48000


def eval_speech(limit=40):
    files = sorted(f for f in glob.glob("/usr/share/sounds/alsa/*.wav") if "Noise" not in f)
    kt = sorted(glob.glob("/usr/share/ktuberling/sounds/*/*.ogg"))
    rng = np.random.default_rng(7)
    files += list(rng.choice(kt, size=min(limit, len(kt)), replace=False)) if kt else []
    out = []
    for f in files:
        x, _ = decode(f)
        if x is not None and len(x) > SR // 4:
            out.append(x.astype(np.float32))
    return out


def eval_noise():
    path = "/usr/share/games/openttd/baseset/opensfx/opensfx.cat"
    out = []
    if not os.path.exists(path):
        return out
    d = open(path, "rb").read()
    i = d.find(b"RIFF")
    while i >= 0:
        size = int.from_bytes(d[i + 4:i + 8], "little") + 8
        try:
            w = wave.open(io.BytesIO(d[i:i + size]))
            raw = w.readframes(w.getnframes())
            if w.getsampwidth() == 2:
                x = np.frombuffer(raw, "<i2").astype(np.float32) / 32768
            else:
                x = (np.frombuffer(raw, np.uint8).astype(np.float32) - 128) / 128
            x = x.reshape(-1, w.getnchannels()).mean(1)
            sr = w.getframerate()
            if len(x) > sr // 5:
                y = subprocess.run(["sox", "-q", "-t", "f32", "-r", str(sr), "-c", "1", "-", "-t", "f32", "-r",
                                    str(SR), "-"], input=x.astype(np.float32).tobytes(), capture_output=True,
                                   check=True).stdout
                out.append(np.frombuffer(y, np.float32).copy())
        except (wave.Error, EOFError, subprocess.CalledProcessError):
            pass
        i = d.find(b"RIFF", i + 8)
    return out


class Material:
    """Deterministic clean, noise, singing and reverberant signals from the held-out material (or, for
    choosing a checkpoint, from the validation split of the training pools). Every signal is warm_up
    seconds of lead followed by the seconds that are measured."""

    def __init__(self, seconds=6.0, warm_up=3.0, seed=1234, validation=None):
        if validation:
            # Model selection: the validation split of the training pools, never the held-out material.
            from .mix import Pool
            speech, noise = Pool(os.path.join(validation, "speech"), "val"), Pool(os.path.join(validation, "noise"), "val")
            self.speech = [speech.get(i)[0] for i in range(len(speech)) if speech.items[i]["length"] > SR // 4]
            self.noise = [noise.get(i)[0] for i in range(len(noise))]
        else:
            self.speech, self.noise = eval_speech(), eval_noise()
        self.rng = np.random.default_rng(seed)
        self.warm = int(warm_up * SR)
        self.n = (self.warm + int(seconds * SR)) // K.HOP * K.HOP

    def clean(self):
        y, starts, pos = np.zeros(self.n, np.float32), [], int(0.3 * SR)
        while pos < self.n:
            s = self.speech[self.rng.integers(len(self.speech))]
            s = s * 10 ** ((-26 + self.rng.uniform(-3, 3) - active_level(s)) / 20)   # one talker's level range
            m = min(len(s), self.n - pos)
            y[pos:pos + m] += s[:m]
            lead = pos + int(np.argmax(np.abs(s[:m]) > 0.05 * np.abs(s[:m]).max()))
            if lead >= self.warm:
                starts.append(lead - self.warm)
            pos += m + int(self.rng.uniform(0.2, 0.8) * SR)
        return y * 10 ** ((-26 - active_level(y)) / 20), starts

    def singing(self):
        y = sung_vowel(self.rng, self.n)
        y[:int(0.3 * SR)] = 0
        return y * 10 ** ((-20 - active_level(y)) / 20)

    def noise_like(self, clean, snr):
        y, pos = np.zeros(self.n, np.float32), 0
        while pos < self.n:
            s = self.noise[self.rng.integers(len(self.noise))]
            m = min(len(s), self.n - pos)
            y[pos:pos + m] += s[:m]
            pos += m
        return y * 10 ** ((active_level(clean) - snr - 10 * np.log10(np.mean(y.astype(np.float64) ** 2) + 1e-20)) / 20)

    def reverberant(self):
        """(early, late): held-out speech through a synthetic room (RT60 0.3-1.0 s), split into the
        direct sound with the first 50 ms of reflections and the late tail."""
        from scipy.signal import fftconvolve
        c, _ = self.clean()
        early, late = room_impulse(self.rng, self.rng.uniform(0.3, 1.0))
        return (fftconvolve(c, early)[:self.n].astype(np.float32),
                fftconvolve(c, late)[:self.n].astype(np.float32))

    def dither(self):
        return (1e-5 * self.rng.standard_normal(self.n)).astype(np.float32)


def plugin_gains(net, x):
    """Per-bin amplitude gains [T, 481] the audio thread would derive from the worker's results."""
    xa = features.analysis_a(x)
    xb = features.analysis_b(x)
    with torch.no_grad():
        re = torch.from_numpy(xb.real.copy())[None]
        im = torch.from_numpy(xb.imag.copy())[None]
        ef, lf, _ = features.features(re, im, net.erb_fe.fb_t)
        out, _ = net(ef, lf, torch.tensor([[1.0, 1.0, 0.5, 0.5]]))
        y = features.deep_filter(out["coefs"], torch.from_numpy(xa[None, :, :K.DF_BINS].copy()))[0].numpy()
    gains64 = out["gains"][0].numpy()
    band = features.band_gains_32(gains64, net.erb_fe.fb_t, np.abs(xb) ** 2)         # [T, 32]
    g = np.empty(xa.shape, np.float32)
    for b, (s, w) in enumerate(BANDS32):
        g[:, s:s + w] = np.clip(band[:, b:b + 1], 0, 1)
    pin = np.abs(xa[:, :K.DF_BINS]) ** 2
    ratio = np.sqrt(np.abs(y) ** 2 / np.maximum(pin, 1e-30))
    g[:, :K.DF_BINS] = np.where(pin > 1e-12, np.clip(ratio, 0, 1.5), g[:, :K.DF_BINS])
    return g, out["vad"][0].numpy()


def apply_gains(x, g):
    """Weighted overlap-add of the gained spectra; one extra hop completes the last samples."""
    x = np.concatenate([x, np.zeros(K.HOP, np.float32)])
    g = np.concatenate([g, g[-1:]], axis=0)
    X = features.stft_hops(x) * K.WIN
    frames = np.fft.irfft(X * g, n=K.WIN, axis=1) * features.window()
    y = np.zeros(len(x) + K.HOP, np.float32)
    for t in range(len(frames)):
        y[t * K.HOP:t * K.HOP + K.WIN] += frames[t]
    return y[K.HOP:K.HOP + len(x) - K.HOP]


def _pipe(cmd, x):
    return np.frombuffer(subprocess.run(cmd, input=x.astype(np.float32).tobytes(), capture_output=True,
                                        check=True).stdout, np.float32).copy()


def peer_sox(x, noise_only_seconds=0.3):
    """sox noisered with a profile taken from the noise-only lead-in (a generous advantage)."""
    raw = ["-t", "f32", "-r", str(SR), "-c", "1"]
    lead = x[:int(noise_only_seconds * SR)]
    import tempfile
    with tempfile.NamedTemporaryFile(suffix=".prof") as prof:
        subprocess.run(["sox", "-q"] + raw + ["-", "-n", "noiseprof", prof.name], input=lead.tobytes(),
                       check=True, capture_output=True)
        y = _pipe(["sox", "-q"] + raw + ["-"] + raw + ["-", "noisered", prof.name, "0.21"], x)
    return y[:len(x)]


def peer_afftdn(x):
    y = _pipe(["ffmpeg", "-loglevel", "error", "-f", "f32le", "-ar", str(SR), "-ac", "1", "-i", "-",
               "-af", "afftdn", "-f", "f32le", "-"], x)
    return y[:len(x)]


def align(y, x, max_lag=4800):
    """Pad/trim a peer's output to x and remove its processing delay (best cross-correlation lag)."""
    y = np.concatenate([y, np.zeros(max(0, len(x) + max_lag - len(y)), np.float32)])
    n = min(len(x), 48000 * 2)
    c = np.correlate(y[:n + max_lag], x[:n], mode="valid")
    lag = int(np.argmax(c))
    return y[lag:lag + len(x)]


def _peer_tool(source, compiler, package):
    """A peer's stdin-to-stdout filter from training/peers, compiled into training/cache on first use."""
    here = os.path.dirname(os.path.abspath(__file__))
    exe = os.path.join(here, "..", "cache", os.path.splitext(source)[0])
    if not os.path.exists(exe):
        os.makedirs(os.path.dirname(exe), exist_ok=True)
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", package], capture_output=True, text=True,
                               check=True).stdout.split()
        subprocess.run([compiler, "-O2", "-o", exe, os.path.join(here, "..", "peers", source)] + flags,
                       check=True)
    return exe


def peer_speex(x):
    """libspeexdsp's preprocessor denoiser (training/peers/speex_denoise.c)."""
    return _pipe([_peer_tool("speex_denoise.c", "cc", "speexdsp")], x)


def peer_webrtc(x):
    """WebRTC's noise suppressor at its "high" level (training/peers/webrtc_ns.cpp)."""
    return _pipe([_peer_tool("webrtc_ns.cpp", "c++", "webrtc-audio-processing")], x)


RNNOISE = os.path.join(os.path.dirname(__file__), "..", "..", "..", "shared", "peers", "rnnoise-wasm", "rnnoise_wav.mjs")


def peer_rnnoise(x):
    """RNNoise 0.2 (its WebAssembly build, run by node): the reference free suppressor."""
    from .plugin_report import read_wav, write_wav
    with tempfile.TemporaryDirectory() as d:
        src, dst = os.path.join(d, "in.wav"), os.path.join(d, "out.wav")
        write_wav(src, x)
        subprocess.run(["node", RNNOISE, src, dst], check=True, capture_output=True)
        return read_wav(dst)


PEERS = {"speexdsp": peer_speex, "webrtc_ns": peer_webrtc, "sox_noisered": peer_sox, "ffmpeg_afftdn": peer_afftdn}
if os.path.exists(RNNOISE):
    PEERS["rnnoise"] = peer_rnnoise


def si_sdr(ref, est):
    ref = ref - ref.mean()
    est = est - est.mean()
    a = np.dot(est, ref) / (np.dot(ref, ref) + 1e-20)
    e = a * ref
    return 10 * np.log10(np.dot(e, e) / (np.dot(est - e, est - e) + 1e-20) + 1e-20)


def active_level(x):
    n = len(x) // K.HOP
    d = 10 * np.log10((x[:n * K.HOP].reshape(n, K.HOP).astype(np.float64) ** 2).mean(1) + 1e-20)
    top = d[d > d.max() - 30]
    return 10 * np.log10(np.mean(10 ** (top / 10)))


def run(net, snrs=(-5, 0, 5, 10, 20), per_snr=8, seconds=6.0, peers=True):
    mat = Material(seconds=seconds, warm_up=0.0, seed=99)
    res = {"speech_items": len(mat.speech), "noise_items": len(mat.noise), "snr": {}}
    for snr in snrs:
        rows = []
        for _ in range(per_snr):
            c, _ = mat.clean()
            x = c + mat.noise_like(c, snr) + mat.dither()
            g, _ = plugin_gains(net, x)
            outs = {"input": x, "tessaly": apply_gains(x, g)}
            if peers:
                for name, fn in PEERS.items():
                    outs[name] = align(fn(x), x)
            rows.append({k: (si_sdr(c, y), stoi.stoi(c, y), stoi.estoi(c, y)) for k, y in outs.items()})
        entry = {}
        for k in rows[0]:
            r = np.array([row[k] for row in rows])
            entry[k] = {"si_sdr": float(r[:, 0].mean()), "stoi": float(np.nanmean(r[:, 1])),
                        "estoi": float(np.nanmean(r[:, 2]))}
        entry["delta_si_sdr"] = entry["tessaly"]["si_sdr"] - entry["input"]["si_sdr"]
        res["snr"][str(snr)] = entry
    changes = []
    for _ in range(per_snr):
        c = mat.clean()[0] + mat.dither()
        g, _ = plugin_gains(net, c)
        changes.append(active_level(apply_gains(c, g)) - active_level(c))
    res["clean_level_change_db"] = float(np.mean(changes))
    res["clean_level_change_worst_db"] = float(np.min(changes))
    return res


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ckpt", default=None)
    ap.add_argument("--blob", default=None, help="evaluate the tensors of a weights blob instead")
    ap.add_argument("--out", default=None)
    ap.add_argument("--per-snr", type=int, default=8)
    ap.add_argument("--no-peers", action="store_true")
    a = ap.parse_args()
    torch.set_num_threads(1)
    net = TsnNet()
    if a.blob:
        _, t = blobio.read_blob(open(a.blob, "rb").read())
        net.load_state_dict({k: torch.from_numpy(np.array(v)) for k, v in t.items()})
    elif a.ckpt:
        st = torch.load(a.ckpt, map_location="cpu")
        net.load_state_dict(st["model"])
    net.eval()
    res = run(net, per_snr=a.per_snr, peers=not a.no_peers)
    res["source"] = a.blob or a.ckpt or "untrained (initial weights)"
    print(json.dumps(res, indent=1))
    if a.out:
        with open(a.out, "w") as f:
            json.dump(res, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
