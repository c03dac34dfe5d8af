"""Training batches, made in separate processes and handed to the training loop through queues.

Batch k is a pure function of (seed, k) and the data: its random generator is seeded with [seed, k].
So a resumed run sees exactly the batches it would have seen without the interruption, however many
producer processes there are and whatever their timing: producer i of n makes batches i, i + n, ...
and the loop takes them in order.
"""

import multiprocessing as mp
import os
import time

import numpy as np
import torch

from . import features, mix

POOL_RELOAD_S = 900        # pick up shards the data builder adds while the run goes on


def prepare(examples, fb_t):
    """Numpy examples -> torch batch with the worker's analysis and the network features."""
    XB, XA, SA = [], [], []
    for ex in examples:
        x = ex["noisy"]
        XB.append(features.analysis_b(x))
        XA.append(features.analysis_a(x))
        SA.append(features.analysis_a(ex["target"]))
    XB = torch.from_numpy(np.stack(XB))
    ef, lf, _ = features.features(XB.real.contiguous(), XB.imag.contiguous(), fb_t)
    film = torch.tensor([[1.0, 1.0 + ex["dereverb"], 0.5, 0.5] for ex in examples], dtype=torch.float32)
    return {"erb_feat": ef, "lf_feat": lf, "film": film,
            "xa": torch.from_numpy(np.stack(XA)), "sa": torch.from_numpy(np.stack(SA)),
            "bw": torch.tensor([ex["bw_bin"] for ex in examples]),
            "full": torch.tensor([ex["fullband"] for ex in examples]),
            "vad": torch.from_numpy(np.stack([ex["vad"] for ex in examples]))}


def load_pools(data, split):
    return mix.Pool(os.path.join(data, "speech"), split), mix.Pool(os.path.join(data, "noise"), split)


def make_batch(rng, pools, n, seconds, fb_t, noise_augment=0.0, sung_envelope_step=1):
    return prepare([mix.make_example(rng, pools[0], pools[1], seconds, noise_augment, sung_envelope_step)
                    for _ in range(n)], fb_t)


def batch_at(seed, index, pools, n, seconds, fb_t):
    """Training batch `index` of the run with this seed (the validation set is made without augmented
    noise and with exact sung envelopes)."""
    return make_batch(np.random.default_rng([seed, index]), pools, n, seconds, fb_t, mix.NOISE_AUGMENT,
                      mix.SUNG_ENVELOPE_STEP)


def _produce(queue, data, seed, first, stride, n, seconds, sing, fb_t):
    torch.set_num_threads(1)
    mix.SING_SHARE = sing
    pools, loaded = load_pools(data, "train"), time.time()
    k = first
    while True:
        if time.time() - loaded > POOL_RELOAD_S:
            pools, loaded = load_pools(data, "train"), time.time()
        queue.put((k, batch_at(seed, k, pools, n, seconds, fb_t), pools[0].seconds(), pools[1].seconds()))
        k += stride


class BatchStream:
    """Batches start, start + 1, ... from `workers` producer processes (0: made in this process)."""

    def __init__(self, data, seed, start, n, seconds, sing, fb_t, workers=1, depth=3):
        self.data, self.seed, self.next, self.n, self.seconds, self.fb_t = data, seed, start, n, seconds, fb_t
        self.workers, self.procs, self.queues = workers, [], []
        self.pool_hours = (0.0, 0.0)
        if workers == 0:
            mix.SING_SHARE = sing
            self.pools, self.loaded = load_pools(data, "train"), time.time()
            return
        ctx = mp.get_context("spawn")
        for i in range(workers):
            q = ctx.Queue(maxsize=depth)
            p = ctx.Process(target=_produce, args=(q, data, seed, start + i, workers, n, seconds, sing, fb_t),
                            daemon=True)
            p.start()
            self.procs.append(p)
            self.queues.append(q)

    def get(self):
        k = self.next
        self.next += 1
        if self.workers == 0:
            if time.time() - self.loaded > POOL_RELOAD_S:
                self.pools, self.loaded = load_pools(self.data, "train"), time.time()
            self.pool_hours = (self.pools[0].seconds() / 3600, self.pools[1].seconds() / 3600)
            return batch_at(self.seed, k, self.pools, self.n, self.seconds, self.fb_t)
        got, b, speech_s, noise_s = self.queues[k % self.workers].get()
        assert got == k, "batch %d arrived where %d was due" % (got, k)
        self.pool_hours = (speech_s / 3600, noise_s / 3600)
        return b

    def pids(self):
        return [p.pid for p in self.procs]

    def close(self):
        for p in self.procs:
            p.terminate()
        for p in self.procs:
            p.join(timeout=5)
