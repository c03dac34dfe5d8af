"""Data screening, mixing and the evaluation's resynthesis.

Run: cd training && /usr/bin/python3 -m unittest discover -s tests
"""

import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))

from tsn import data_build, evaluate, mix  # noqa: E402

SR = 48000


def voiced_bursts(rng, seconds=3.0, f0=140.0):
    """Harmonic bursts separated by pauses: enough speech-like structure for screening."""
    n = int(seconds * SR)
    t = np.arange(n) / SR
    x = sum(np.sin(2 * np.pi * f0 * h * t) / h for h in range(1, 150) if f0 * h < 23000)
    gate = (np.sin(2 * np.pi * 1.5 * t) > 0).astype(float)
    gate[: SR // 4] = 0
    return (0.1 * x * gate).astype(np.float32)


class ScreeningTest(unittest.TestCase):
    def test_bandwidth_follows_a_lowpass_and_a_noisy_floor_is_rejected(self):
        rng = np.random.default_rng(0)
        x = voiced_bursts(rng)
        for cutoff, lo, hi in ((8000, 155, 170), (16000, 315, 330)):
            X = np.fft.rfft(x)
            X[np.fft.rfftfreq(len(x), 1 / SR) > cutoff] = 0      # a codec's brick-wall band limit
            y = np.fft.irfft(X, len(x)).astype(np.float32) + 1e-6 * rng.standard_normal(len(x)).astype(np.float32)
            out, info = data_build.screen_speech(y, 48000)
            self.assertIsNotNone(out, info)
            self.assertTrue(lo <= info["bw_bin"] <= hi, (cutoff, info))
        noisy = x + 0.02 * rng.standard_normal(len(x)).astype(np.float32)
        self.assertEqual(data_build.screen_speech(noisy, 48000), (None, "noisy"))

    def test_evaluation_sources_are_never_training_sources(self):
        banned = ("/usr/share/sounds/alsa", "ktuberling", "openttd")
        for f in data_build.noise_files() + data_build.extra_noise_files():
            self.assertFalse(any(b in f for b in banned), f)
        for pattern, _, _ in data_build.SPEECH_SOURCES.values():
            self.assertFalse(any(b in pattern for b in banned), pattern)


class FakePool:
    def __init__(self, items):
        self.items = [{"group": "g", "bw_bin": 300, "fullband": True, "length": len(x)} for x in items]
        self.data = items
        self.groups = {"g": list(range(len(items)))}

    def __len__(self):
        return len(self.items)

    def get(self, i):
        return self.data[i], self.items[i]


class MixTest(unittest.TestCase):
    def test_examples_are_finite_within_full_scale_and_labelled_per_hop(self):
        rng = np.random.default_rng(1)
        speech = FakePool([voiced_bursts(rng, 1.5, f0) for f0 in (110, 180, 250)])
        noise = FakePool([rng.standard_normal(SR).astype(np.float32) * 0.1])
        for i in range(12):
            ex = mix.make_example(rng, speech, noise, seconds=2.0, noise_augment=i % 2)
            self.assertEqual(len(ex["noisy"]), 2 * SR)
            self.assertEqual(len(ex["vad"]), 200)
            self.assertTrue(np.isfinite(ex["noisy"]).all() and np.isfinite(ex["target"]).all())
            self.assertLessEqual(np.abs(ex["noisy"]).max(), 1.0)
            self.assertTrue(0.0 <= ex["dereverb"] <= 1.0)
            # The worker never sees digital silence: the mixture always carries at least the dither.
            self.assertGreater(np.abs(ex["noisy"]).reshape(-1, 480).max(axis=1).min(), 0.0)

    def test_augmented_noise_is_replayed_at_another_speed_within_its_band(self):
        # A 1 kHz tone replayed 0.7-1.4 times as fast lands between 700 and 1400 Hz, never twice at the
        # same place; nothing new appears above 12 kHz.
        t = np.arange(4 * SR) / SR
        tone = (np.sin(2 * np.pi * 1000 * t) + 0.01 * np.random.default_rng(0).standard_normal(len(t))).astype(np.float32)
        pitches = []
        for seed in range(8):
            y = mix.augment_noise(np.random.default_rng(seed), lambda m: tone[:m], SR)
            self.assertEqual(len(y), SR)
            self.assertTrue(np.isfinite(y).all())
            spectrum = np.abs(np.fft.rfft(y)) ** 2
            pitches.append(float(np.argmax(spectrum)))                      # 1 Hz bins
            self.assertLess(spectrum[12000:].sum(), 0.01 * spectrum.sum())
        self.assertTrue(all(690 <= f <= 1410 for f in pitches), pitches)
        self.assertGreater(len(set(round(f) for f in pitches)), 4)

    def test_sung_envelopes_every_32_samples_sound_as_the_exact_ones(self):
        # Training's cheaper singing: same notes, vowels and phases, the formant weights interpolated.
        for seed in range(3):
            exact = mix.sung_vowel(np.random.default_rng(seed), SR)
            coarse = mix.sung_vowel(np.random.default_rng(seed), SR, mix.SUNG_ENVELOPE_STEP)
            snr = 10 * np.log10(np.sum(exact ** 2) / np.sum((exact - coarse) ** 2))
            self.assertGreater(snr, 80.0)


class ResynthesisTest(unittest.TestCase):
    def test_unity_gains_reconstruct_and_si_sdr_scales(self):
        rng = np.random.default_rng(2)
        x = rng.standard_normal(480 * 50).astype(np.float32) * 0.1
        g = np.ones((50, 481), np.float32)
        y = evaluate.apply_gains(x, g)
        np.testing.assert_allclose(y, x, atol=1e-5)
        self.assertGreater(evaluate.si_sdr(x, 0.5 * x), 60)
        self.assertAlmostEqual(evaluate.si_sdr(x, x + x[::-1]), 0.0, delta=0.5)


if __name__ == "__main__":
    unittest.main()
