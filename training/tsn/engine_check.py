"""Runs a weights blob through the C++ engine and the PyTorch model on the same held-out speech and
reports the largest differences of gains, coefficients and VAD.

    /usr/bin/python3 -m tsn.engine_check runs/main/candidate.tsnw

Needs tessaly_core built in ../build-train (ninja -C ../build-train tessaly_core).
"""

import os
import subprocess
import sys
import tempfile

import numpy as np
import torch

from . import blobio, evaluate, features
from .model import TsnNet

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))


def main():
    blob = sys.argv[1]
    exe = os.path.join(HERE, "..", "cache", "engine_run")
    os.makedirs(os.path.dirname(exe), exist_ok=True)
    subprocess.run(["g++", "-O2", "-std=c++17", "-I", os.path.join(ROOT, "source"),
                    os.path.join(HERE, "..", "check", "engine_run.cpp"),
                    os.path.join(ROOT, "build-train", "libtessaly_core.a"), "-o", exe], check=True)
    x = np.concatenate(evaluate.eval_speech(4))[:48000 * 3].astype(np.float32)
    x += 0.01 * np.random.default_rng(0).standard_normal(len(x)).astype(np.float32)
    xb = features.analysis_b(x)
    with tempfile.TemporaryDirectory() as d:
        np.stack([xb.real, xb.imag], -1).astype("<f4").tofile(os.path.join(d, "spec.f32"))
        subprocess.run([exe, blob, os.path.join(d, "spec.f32"), os.path.join(d, "out.f32")], check=True)
        c = np.fromfile(os.path.join(d, "out.f32"), "<f4").reshape(len(xb), 64 + 2560 + 1)
    with open(blob, "rb") as f:
        _, t = blobio.read_blob(f.read())
    net = TsnNet()
    net.load_state_dict({k: torch.from_numpy(np.array(v)) for k, v in t.items()})
    net.eval()
    with torch.no_grad():
        ef, lf, _ = features.features(torch.from_numpy(xb.real.copy())[None],
                                      torch.from_numpy(xb.imag.copy())[None], net.erb_fe.fb_t)
        o, _ = net(ef, lf, torch.tensor([[1.0, 1.0, 0.5, 0.5]]))
    print("hops %d" % len(xb))
    print("gains max |diff| %.3g" % np.abs(c[:, :64] - o["gains"][0].numpy()).max())
    print("coefs max |diff| %.3g" % np.abs(c[:, 64:2624] - o["coefs"][0].reshape(len(xb), -1).numpy()).max())
    print("vad   max |diff| %.3g" % np.abs(c[:, -1] - o["vad"][0].numpy()).max())
    return 0


if __name__ == "__main__":
    sys.exit(main())
