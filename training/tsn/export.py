"""Export a checkpoint as a weights blob through the C++ writer (`tessaly-blob write MANIFEST OUT`).

    /usr/bin/python3 -m tsn.export --ckpt runs/main/best.pt --out ../resources/tessaly_weights.tsnw [--seed N]

Deterministic: the same checkpoint and seed give the same bytes. The written file is read back and
checked (98 tensors, 2,366,301 bytes, values equal to the checkpoint's).
"""

import argparse
import sys

import numpy as np
import torch

from . import blobio
from .model import TsnNet

SHIPPED_SEED = 8279457   # scramble seed of the shipped blob (any non-zero value works)


def load(ckpt):
    net = TsnNet()
    state = torch.load(ckpt, map_location="cpu")
    net.load_state_dict(state["model"] if "model" in state else state)
    return net


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ckpt", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--seed", type=int, default=SHIPPED_SEED)
    ap.add_argument("--writer", default=None)
    a = ap.parse_args()
    tensors = blobio.tensors_from_model(load(a.ckpt))
    used = blobio.export(tensors, a.out, seed=a.seed, writer=a.writer)
    with open(a.out, "rb") as f:
        data = f.read()
    head, back = blobio.read_blob(data)
    assert len(back) == blobio.EXPECTED_COUNT and len(data) == blobio.EXPECTED_SIZE, (len(back), len(data))
    for n, v in tensors.items():
        assert np.array_equal(back[n].view(np.uint32), np.ascontiguousarray(v, np.float32).view(np.uint32)), n
    print("wrote %s (%d bytes, %d tensors, seed %d) with %s" % (a.out, len(data), len(back), a.seed, used))
    return 0


if __name__ == "__main__":
    sys.exit(main())
