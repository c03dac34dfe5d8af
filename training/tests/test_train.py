"""The training loop: exact resumption, the learning-rate schedule, talker augmentation.

Run: cd training && /usr/bin/python3 -m unittest discover -s tests
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import torch

HERE = os.path.dirname(__file__)
sys.path.insert(0, os.path.join(HERE, ".."))

from tsn import mix, train  # noqa: E402
from test_data_eval import voiced_bursts  # noqa: E402

SR = 48000


def write_pool(folder, prefix, items, group):
    os.makedirs(folder, exist_ok=True)
    pos, index = 0, []
    for i, x in enumerate(items):
        index.append({"group": group, "file": "%s%d" % (group, i), "offset": pos, "length": len(x), "bw_bin": 400,
                      "fullband": True, "split": "train"})
        pos += len(x)
    np.save(os.path.join(folder, prefix + "_000.npy"), np.concatenate(items).astype(np.float16))
    with open(os.path.join(folder, prefix + "_000.json"), "w") as f:
        json.dump(index, f)


def run_train(data, run, steps, workers, seed=11, extra=()):
    env = dict(os.environ, OMP_NUM_THREADS="1")
    cmd = [sys.executable, "-m", "tsn.train", "--data", data, "--run", run, "--batch", "2", "--seconds", "0.5",
           "--steps", str(steps), "--val-every", "2", "--warmup", "2", "--total", "6", "--seed", str(seed),
           "--workers", str(workers)] + list(extra)
    subprocess.run(cmd, cwd=os.path.join(HERE, ".."), env=env, check=True, capture_output=True)


class ResumeTest(unittest.TestCase):
    def test_an_interrupted_run_ends_where_an_uninterrupted_one_does(self):
        rng = np.random.default_rng(3)
        with tempfile.TemporaryDirectory() as d:
            data = os.path.join(d, "data")
            write_pool(os.path.join(data, "speech"), "speech", [voiced_bursts(rng, 2.0, f0) for f0 in (110, 190)],
                       "synthetic")
            write_pool(os.path.join(data, "noise"), "noise",
                       [0.05 * rng.standard_normal(SR).astype(np.float32) for _ in range(2)], "white")
            for extra in ((), ("--bf16",)):               # bfloat16 products keep float32 weights
                with self.subTest(extra=extra):
                    whole, parts = os.path.join(d, "whole", *extra), os.path.join(d, "parts", *extra)
                    run_train(data, whole, 4, workers=1, extra=extra)
                    run_train(data, parts, 2, workers=0, extra=extra)
                    run_train(data, parts, 4, workers=1, seed=99, extra=extra)   # the stored seed wins
                    a = torch.load(os.path.join(whole, "last.pt"))
                    b = torch.load(os.path.join(parts, "last.pt"))
                    self.assertEqual((a["step"], a["seed"]), (b["step"], b["seed"]))
                    for k in a["model"]:
                        self.assertEqual(a["model"][k].dtype, torch.float32, k)
                        self.assertTrue(torch.equal(a["model"][k], b["model"][k]), k)


class ScheduleTest(unittest.TestCase):
    def test_warm_up_peak_and_cosine_floor(self):
        lr = [train.learning_rate(s, 1e-3, 10, 110, 1e-5) for s in range(0, 200)]
        self.assertAlmostEqual(lr[0], 1e-4)
        self.assertAlmostEqual(lr[9], 1e-3)
        self.assertAlmostEqual(lr[60], 1e-5 + (1e-3 - 1e-5) * 0.5, places=9)   # half way down the cosine
        self.assertAlmostEqual(lr[110], 1e-5)
        self.assertAlmostEqual(lr[199], 1e-5)
        self.assertTrue(all(x >= y for x, y in zip(lr[9:], lr[10:])))

    def test_a_cooled_fork_leaves_the_schedule_then_falls_in_a_line_to_the_floor(self):
        sched = lambda s: train.learning_rate(s, 1e-3, 10, 1000, 1e-5)
        cooled = lambda s: train.cooled_rate(s, sched, 100, 50, 1e-5)
        for s in (0, 9, 99, 100):
            self.assertEqual(cooled(s), sched(s))
        self.assertAlmostEqual(cooled(125), (sched(100) + 1e-5) / 2, places=12)
        for s in (150, 151, 5000):
            self.assertAlmostEqual(cooled(s), 1e-5, places=12)
        self.assertEqual(train.cooled_rate(500, sched, 100, 0, 1e-5), sched(500))   # no fall asked for


class AsymmetryTest(unittest.TestCase):
    def test_under_estimation_costs_more_only_where_it_is_asked_to(self):
        # One cell where speech dominates the mixture, one where noise does; the output falls short of
        # the speech in both by the same compressed amount.
        ref = torch.tensor([1.0, 0.1])
        mix = torch.tensor([1.2, 1.0])
        est = ((ref + 1e-6) ** train.COMPRESS - 0.1) ** (1 / train.COMPRESS)
        over = ((ref + 1e-6) ** train.COMPRESS + 0.1) ** (1 / train.COMPRESS)
        w = torch.ones(2)
        saved = train.ASYM_WHERE
        try:
            for where, noise_cell_ratio in (("all", train.UNDER_WEIGHT), ("speech", 1.0)):
                train.ASYM_WHERE = where
                for cell, ratio in ((0, train.UNDER_WEIGHT), (1, noise_cell_ratio)):
                    m = torch.zeros(2)
                    m[cell] = 1.0
                    short = train._mag_loss(est, ref, w * m, mix).item()
                    long = train._mag_loss(over, ref, w * m, mix).item()
                    self.assertAlmostEqual(short / long, ratio, places=3, msg=(where, cell))
        finally:
            train.ASYM_WHERE = saved


class GroupDrawTest(unittest.TestCase):
    def test_synthetic_voices_keep_their_share_however_many_there_are(self):
        rng = np.random.default_rng(2)
        for synthetic in (1, 3, 13):
            groups = {"rec_a": [0], "rec_b": [1]}
            groups.update({"tts_%d" % i: [i + 2] for i in range(synthetic)})
            draws = [mix.pick_group(rng, groups) for _ in range(4000)]
            share = sum(d.startswith("tts_") for d in draws) / len(draws)
            self.assertAlmostEqual(share, mix.SYNTHETIC_SHARE, delta=0.03)
        self.assertEqual(mix.pick_group(rng, {"tts_only": [0]}), "tts_only")


class AugmentTest(unittest.TestCase):
    def test_length_kept_and_bandwidth_follows_the_band_limit(self):
        rng = np.random.default_rng(5)
        X = np.fft.rfft(voiced_bursts(rng, 2.0))
        X[np.fft.rfftfreq(2 * SR, 1 / SR) > 19500] = 0              # an item whose bandwidth bin is 390
        x = np.fft.irfft(X, 2 * SR).astype(np.float32)
        seen_phone = False
        for seed in range(40):
            y, bw = mix.augment_speech(np.random.default_rng(seed), x, 390)
            self.assertEqual(len(y), len(x))
            self.assertTrue(np.isfinite(y).all())
            power = np.abs(np.fft.rfft(y)) ** 2
            freqs = np.fft.rfftfreq(len(y), 1 / SR)
            above = power[freqs > (bw + 20) * 50].sum() / power.sum()
            self.assertLess(above, 1e-3, (seed, bw))        # no speech energy above the bin it reports
            seen_phone |= bw == 68
        self.assertTrue(seen_phone)


if __name__ == "__main__":
    unittest.main()
