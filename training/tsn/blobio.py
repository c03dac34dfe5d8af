"""Weights-blob manifest export and a small independent reader/writer for checking blobs.

The shipped blob is written by the C++ tool `tessaly-blob write MANIFEST OUT.tsnw`; this module writes
the manifest and the raw little-endian float32 tensor files it names. The pure-Python writer here is the
cross-check (and the fallback when the tool is not built): both must produce the same bytes.
"""

import os
import struct
import subprocess
import tempfile

import numpy as np

from . import config as K

MAGIC = "TSNW"
SCRAMBLE_K = 0x9E3779B1
EXPECTED_SIZE = 2366301
EXPECTED_COUNT = 98


def blob_order(names):
    """meta.cfg_floats first, then ascending byte order of the names."""
    rest = sorted((n for n in names if n != "meta.cfg_floats"), key=lambda s: s.encode("utf-8"))
    return ["meta.cfg_floats"] + rest


def tensors_from_model(model):
    sd = model.state_dict()
    return {name: sd[name].detach().cpu().to(dtype=__import__("torch").float32).numpy() for name in sd}


def keystream_xor(words, seed, index):
    """Scramble/descramble uint32 words of record `index` (Numerical Recipes LCG, restarted per record)."""
    state = (seed ^ ((index * SCRAMBLE_K) & 0xFFFFFFFF)) & 0xFFFFFFFF
    out = np.empty_like(words)
    a, c = 1664525, 1013904223
    n = len(words)
    ks = np.empty(n, np.uint64)
    s = state
    for i in range(n):
        s = (s * a + c) & 0xFFFFFFFF
        ks[i] = s
    out[:] = words ^ ks.astype(np.uint32)
    return out


def write_manifest(tensors, folder, seed=0):
    """Write one raw .f32 file per tensor and MANIFEST (blob order). Returns the manifest path."""
    os.makedirs(folder, exist_ok=True)
    lines = ["magic " + MAGIC, "preset " + K.PRESET, "arch " + " ".join(str(a) for a in K.ARCH),
             "seed %d" % seed]
    for name in blob_order(tensors):
        arr = np.ascontiguousarray(tensors[name], dtype="<f4")
        fname = name + ".f32"
        arr.tofile(os.path.join(folder, fname))
        dims = ",".join(str(d) for d in arr.shape) if arr.ndim else "-"
        lines.append("tensor %s %s %s" % (name, dims, fname))
    path = os.path.join(folder, "MANIFEST")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    return path


def blob_bytes(tensors, seed=0):
    """The blob as bytes, written in Python (same layout as the C++ writer)."""
    parts = [MAGIC.encode(), struct.pack("<II", 1, len(K.PRESET)), K.PRESET.encode(),
             struct.pack("<10I", *K.ARCH), struct.pack("<II", seed, len(tensors))]
    for i, name in enumerate(blob_order(tensors)):
        arr = np.ascontiguousarray(tensors[name], dtype="<f4")
        nb = name.encode()
        parts.append(struct.pack("<I", len(nb)) + nb + struct.pack("<I", arr.ndim))
        parts.append(struct.pack("<%dI" % arr.ndim, *arr.shape) + struct.pack("<I", arr.size))
        words = arr.reshape(-1).view("<u4")
        if seed:
            words = keystream_xor(words, seed, i)
        parts.append(words.astype("<u4").tobytes())
    return b"".join(parts)


def read_blob(data):
    """Parse a blob (bytes) into (header dict, {name: array}); raises ValueError on malformed input."""
    if len(data) < 64:
        raise ValueError("too small")
    magic = data[:4].decode("latin-1")
    version, plen = struct.unpack_from("<II", data, 4)
    preset = data[12:12 + plen].decode("latin-1")
    p = 12 + plen
    arch = list(struct.unpack_from("<10I", data, p))
    seed, count = struct.unpack_from("<II", data, p + 40)
    p += 48
    tensors, order = {}, []
    for i in range(count):
        (nl,) = struct.unpack_from("<I", data, p)
        name = data[p + 4:p + 4 + nl].decode("utf-8")
        p += 4 + nl
        (nd,) = struct.unpack_from("<I", data, p)
        dims = list(struct.unpack_from("<%dI" % nd, data, p + 4))
        p += 4 + 4 * nd
        (cnt,) = struct.unpack_from("<I", data, p)
        p += 4
        if cnt != int(np.prod(dims)) or p + 4 * cnt > len(data):
            raise ValueError("bad record " + name)
        words = np.frombuffer(data, "<u4", cnt, p).copy()
        p += 4 * cnt
        if seed:
            words = keystream_xor(words, seed, i)
        order.append(name)
        if name not in tensors:
            tensors[name] = words.view("<f4").reshape(dims) if nd else words.view("<f4").reshape(())
    return {"magic": magic, "version": version, "preset": preset, "arch": arch, "seed": seed,
            "order": order, "size": len(data)}, tensors


def find_writer():
    for cand in [os.environ.get("TESSALY_BLOB", ""),
                 os.path.join(os.path.dirname(__file__), "..", "..", "build-train", "tools", "blob", "tessaly-blob"),
                 os.path.join(os.path.dirname(__file__), "..", "..", "build-train", "tessaly-blob")]:
        if cand and os.path.isfile(cand) and os.access(cand, os.X_OK):
            return os.path.abspath(cand)
    return None


def export(tensors, out_path, seed=0, work_dir=None, writer=None):
    """Write the blob through the C++ writer when available, else in Python. Returns the writer used."""
    writer = writer or find_writer()
    # The manifest and its tensor files are scratch unless the caller names a folder to keep them in.
    with tempfile.TemporaryDirectory() as scratch:
        manifest = write_manifest(tensors, work_dir or scratch, seed)
        if writer:
            subprocess.run([writer, "write", manifest, out_path], check=True)
        else:
            with open(out_path, "wb") as f:
                f.write(blob_bytes(tensors, seed))
    with open(out_path, "rb") as f:
        data = f.read()
    if data != blob_bytes(tensors, seed):
        raise RuntimeError("blob writer output differs from the reference layout")
    return writer or "python"
