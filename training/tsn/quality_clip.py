"""The short held-out clip behind the plug-in's quality check in CI.

    /usr/bin/python3 -m tsn.quality_clip --out ../tests/data/quality

Writes clean.wav (held-out talkers of alsa-utils and ktuberling-data, -26 dBFS active level, 0.3 s of
silence first) and noisy.wav (the same with openttd-opensfx sounds at 5 dB SNR), 9 s each, 48 kHz mono
16-bit. None of this material is used for training or model selection. The first 3 s are warm-up: the
check measures from there on.
"""

import argparse
import os
import sys
import wave

import numpy as np

from .evaluate import Material

SNR_DB = 5.0


def write_pcm16(path, x):
    q = np.clip(np.round(x * 32767), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(48000)
        w.writeframes(q.tobytes())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--seed", type=int, default=2026)
    a = ap.parse_args()
    mat = Material(seconds=6.0, warm_up=3.0, seed=a.seed)
    clean, _ = mat.clean()
    noise = mat.noise_like(clean, SNR_DB)
    os.makedirs(a.out, exist_ok=True)
    write_pcm16(os.path.join(a.out, "clean.wav"), clean)
    write_pcm16(os.path.join(a.out, "noisy.wav"), clean + noise)
    print("wrote %s/clean.wav and noisy.wav (%d samples, %.0f dB SNR)" % (a.out, len(clean), SNR_DB))
    return 0


if __name__ == "__main__":
    sys.exit(main())
