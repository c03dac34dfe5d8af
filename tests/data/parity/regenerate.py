#!/usr/bin/python3
"""Regenerates the network parity goldens in this folder from the PyTorch model (training/tsn).

    /usr/bin/python3 tests/data/parity/regenerate.py [--writer build-train/tools/blob/tessaly-blob]

The weights are `tessaly-blob random --seed 7` (the C++ test rebuilds the same blob with the writer
library, so the 2.3 MB blob is not stored). Eight hops of spectra are run through the model in its
exact (fast-exponential) mode, with a reset before hop 0 and before hop 4; hop 4 is all zeros.
Each stage is one little-endian float32 file of 8 consecutive per-hop records, in the engine's layouts:
channel-major for the encoder maps, [bin][tap][re, im] for coefs, [band][3] for comp.
"""

import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "training"))

import torch  # noqa: E402

from tsn import blobio, features, config as K  # noqa: E402
from tsn.model import TsnNet  # noqa: E402

HOPS = 8
RESET_AT = 4
BLOB_SEED = 7


def spectra():
    rng = np.random.default_rng(2024)
    spec = np.zeros((HOPS, K.FREQ_BINS, 2), np.float32)
    f = np.arange(K.FREQ_BINS)
    for t in range(HOPS):
        if t == RESET_AT:
            continue                     # silent first hop after the reset
        tilt = 10 ** (-(f / 120.0) * rng.uniform(0.5, 1.5))
        level = 10 ** rng.uniform(-4, -1.5)
        spec[t] = (rng.standard_normal((K.FREQ_BINS, 2)) * (level * tilt)[:, None]).astype(np.float32)
    spec[:, 0, 1] = 0
    spec[:, -1, 1] = 0
    return spec


def film():
    return np.array([[1.0, 1.0 + 0.15 * t, 0.5, 0.5] for t in range(HOPS)], np.float32)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--writer", default=blobio.find_writer())
    a = ap.parse_args()
    if not a.writer:
        sys.exit("build the blob tool first: ninja -C build-train tessaly-blob")
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "r.tsnw")
        subprocess.run([a.writer, "random", path, "--seed", str(BLOB_SEED)], check=True)
        with open(path, "rb") as fh:
            _, tensors = blobio.read_blob(fh.read())
    net = TsnNet()
    net.load_state_dict({k: torch.from_numpy(np.array(v)) for k, v in tensors.items()})
    net.exact = True
    net.eval()
    cfg = tensors["meta.cfg_floats"]
    # The random blob carries its own feature settings; the feature code reads the module constants.
    K.ERB_FEAT_SCALE, K.SPEC_POWER, K.ERB_MEAN_INIT, K.SPEC_NORM_INIT, K.BETA_MAX, K.NORM_ALPHA = \
        (float(np.float32(v)) for v in cfg[4:10])
    fb = net.erb_fe.fb_t
    spec, fl = spectra(), film()
    stages = {}

    def put(name, arr):
        stages.setdefault(name, []).append(np.asarray(arr, np.float32).reshape(-1))

    fst, st = None, None
    with torch.no_grad():
        for t in range(HOPS):
            if t == RESET_AT:
                fst, st = None, None
            re = torch.from_numpy(spec[t, :, 0])[None, None]
            im = torch.from_numpy(spec[t, :, 1])[None, None]
            ef, lf, fst = features.features(re, im, fb, fst)
            o, st = net(ef, lf, torch.from_numpy(fl[t])[None], st, taps=True)
            put("erb_feat", ef)
            put("lf_feat", lf)
            for n in ("e1", "e2", "e3", "lf1", "lf2"):
                put(n, o[n][0, :, 0])                       # [C, W] channel-major
            # The core and decoder stay inside the engine: coefs (a function of the core alone) and the
            # pspeech/comp heads (1x1 convolutions of the decoder output) carry their errors.
            for n in ("gains", "coefs", "pspeech", "pfeedback", "comp", "beta", "vad"):
                put(n, o[n][0, 0])
            m = fb.numpy().astype(np.float64)
            norm = 1.0 / np.maximum(m.sum(axis=1), 1e-6)
            g = (o["gains"][0, 0].numpy().astype(np.float64) @ m.T) * norm
            p = spec[t, :, 0].astype(np.float64) ** 2 + spec[t, :, 1].astype(np.float64) ** 2
            from tsn.erb32 import BANDS32
            bg = [((g[s:s + w] * p[s:s + w]).sum() / p[s:s + w].sum()) if p[s:s + w].sum() > 1e-18
                  else g[s:s + w].mean() for s, w in BANDS32]
            put("band_gains", bg)
    spec.tofile(os.path.join(HERE, "spectra.f32"))
    fl.tofile(os.path.join(HERE, "film.f32"))
    for name, rows in stages.items():
        np.stack(rows).astype("<f4").tofile(os.path.join(HERE, name + ".f32"))
    print("wrote", len(stages) + 2, "files")


if __name__ == "__main__":
    main()
