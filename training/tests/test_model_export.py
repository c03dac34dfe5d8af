"""Model/export contract: tensor set and blob layout, streaming equals whole-sequence, feature details.

Run: cd training && /usr/bin/python3 -m unittest discover -s tests
"""

import os
import struct
import sys
import tempfile
import unittest

import numpy as np
import torch

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))

from tsn import blobio, features, config as K  # noqa: E402
from tsn.model import TsnNet, fast_exp  # noqa: E402

# Names and shapes of the shipped tensor set, block/head 0 listed; digits repeat for 1 (and film head 2).
SHAPES = {
    "meta.cfg_floats": [10], "erb_fe.fb_t": [481, 64],
    "enc_erb.0.conv.weight": [16, 1, 2, 3], "enc_erb.0.conv.bias": [16], "enc_erb.0.act.weight": [16],
    "enc_erb.1.conv.weight": [24, 8, 2, 3], "enc_erb.1.conv.bias": [24], "enc_erb.1.act.weight": [24],
    "enc_erb.2.conv.weight": [32, 12, 2, 3], "enc_erb.2.conv.bias": [32], "enc_erb.2.act.weight": [32],
    "enc_lf.0.conv.weight": [16, 2, 2, 5], "enc_lf.0.conv.bias": [16], "enc_lf.0.act.weight": [16],
    "enc_lf.1.conv.weight": [24, 8, 2, 5], "enc_lf.1.conv.bias": [24], "enc_lf.1.act.weight": [24],
    "fusion.weight": [80, 56, 1, 1], "fusion.bias": [80], "fusion_act.weight": [80],
    "film.trunk.0.weight": [32, 4], "film.trunk.0.bias": [32],
    "df_h1.weight": [96, 80], "df_h1.bias": [96], "df_act.weight": [1],
    "df_h2.weight": [160, 96], "df_h2.bias": [160],
    "dec.0.conv.conv.weight": [48, 56, 2, 3], "dec.0.conv.conv.bias": [48], "dec.0.conv.act.weight": [48],
    "dec.1.conv.conv.weight": [32, 24, 2, 3], "dec.1.conv.conv.bias": [32], "dec.1.conv.act.weight": [32],
    "dec.2.conv.conv.weight": [16, 16, 2, 3], "dec.2.conv.conv.bias": [16], "dec.2.conv.act.weight": [16],
    "head_gain.weight": [1, 16, 1, 1], "head_gain.bias": [1],
    "head_pspeech.weight": [1, 16, 1, 1], "head_pspeech.bias": [1],
    "head_pfeedback.weight": [1, 16, 1, 1], "head_pfeedback.bias": [1],
    "head_comp.weight": [3, 16, 1, 1], "head_comp.bias": [3],
    "head_vad.weight": [1, 16], "head_vad.bias": [1],
    "smoother.gru.gru.weight_ih_l0": [192, 128], "smoother.gru.gru.weight_hh_l0": [192, 64],
    "smoother.gru.gru.bias_ih_l0": [192], "smoother.gru.gru.bias_hh_l0": [192],
    "smoother.lin.weight": [64, 64], "smoother.lin.bias": [64],
}
for j in range(3):
    SHAPES["film.heads.%d.weight" % j] = [160, 32]
    SHAPES["film.heads.%d.bias" % j] = [160]
for k in range(2):
    p = "core.%d." % k
    for g in ("intra_fwd", "intra_bwd", "inter"):
        SHAPES[p + g + ".gru.weight_ih_l0"] = [336, 80]
        SHAPES[p + g + ".gru.weight_hh_l0"] = [336, 112]
        SHAPES[p + g + ".gru.bias_ih_l0"] = [336]
        SHAPES[p + g + ".gru.bias_hh_l0"] = [336]
    SHAPES.update({p + "intra_proj.weight": [80, 224], p + "intra_proj.bias": [80],
                   p + "inter_proj.weight": [80, 112], p + "inter_proj.bias": [80]})
    for n in ("intra_ln", "inter_ln"):
        SHAPES[p + n + ".weight"] = [80]
        SHAPES[p + n + ".bias"] = [80]


def random_spectra(gen, T, scale=0.01):
    re = torch.randn(1, T, K.FREQ_BINS, generator=gen) * scale
    im = torch.randn(1, T, K.FREQ_BINS, generator=gen) * scale
    return re, im


class ExportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        torch.manual_seed(1)
        cls.tensors = blobio.tensors_from_model(TsnNet())

    def test_random_init_export_is_the_shipped_layout(self):
        self.assertEqual(len(SHAPES), 98)
        self.assertEqual({n: list(a.shape) for n, a in self.tensors.items()}, SHAPES)
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "w.tsnw")
            blobio.export(self.tensors, out, seed=0, work_dir=os.path.join(d, "manifest"))
            with open(out, "rb") as f:
                data = f.read()
            self.assertEqual(len(data), blobio.EXPECTED_SIZE)
            head, back = blobio.read_blob(data)
            self.assertEqual((head["magic"], head["version"], head["preset"]), ("TSNW", 1, "df256_h112"))
            self.assertEqual(head["arch"], [256, 5, 64, 112, 16, 2, 80, 64, 96, 481])
            self.assertEqual(head["order"][0], "meta.cfg_floats")
            rest = [n.encode() for n in head["order"][1:]]
            self.assertEqual(rest, sorted(rest))
            for n, a in self.tensors.items():
                np.testing.assert_array_equal(back[n], a)
            with open(os.path.join(d, "manifest", "MANIFEST"), encoding="utf-8") as f:
                lines = f.read().splitlines()
            self.assertEqual(lines[:4], ["magic TSNW", "preset df256_h112",
                                         "arch 256 5 64 112 16 2 80 64 96 481", "seed 0"])
            self.assertEqual(lines[4], "tensor meta.cfg_floats 10 meta.cfg_floats.f32")
            self.assertEqual(len(lines), 4 + 98)
            name, dims, fname = lines[5].split()[1:]
            raw = np.fromfile(os.path.join(d, "manifest", fname), "<f4")
            np.testing.assert_array_equal(raw, self.tensors[name].reshape(-1))

    def test_scrambled_blob_round_trips_bit_exactly_and_differs_from_plain(self):
        t = dict(self.tensors)
        t["meta.cfg_floats"] = np.array([np.nan, -0.0, np.inf] + [1.0] * 7, np.float32)
        plain = blobio.blob_bytes(t, 0)
        scr = blobio.blob_bytes(t, 0xDEADBEEF)
        self.assertEqual(len(plain), len(scr))
        self.assertNotEqual(plain[80:200], scr[80:200])
        _, back = blobio.read_blob(scr)
        for n, a in t.items():
            self.assertEqual(back[n].tobytes(), np.ascontiguousarray(a, "<f4").tobytes(), n)
        # First word of record 1 with a known seed: state = seed ^ K, then one LCG step.
        _, first = blobio.read_blob(plain)
        state = (0xDEADBEEF ^ blobio.SCRAMBLE_K) & 0xFFFFFFFF
        state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
        name1 = blobio.blob_order(t)[1]
        off = scr.index(name1.encode()) + len(name1) + 4 + 4 * len(t[name1].shape) + 4
        (w,) = struct.unpack_from("<I", scr, off)
        self.assertEqual(w ^ state, int(np.float32(t[name1].reshape(-1)[0]).view(np.uint32)))


class ForwardTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        torch.manual_seed(2)
        cls.net = TsnNet().eval()
        with torch.no_grad():   # make every layer matter: random heads instead of the near-identity start
            for p in cls.net.parameters():
                p.add_(torch.randn_like(p) * 0.05)
        cls.fb = cls.net.erb_fe.fb_t

    def run_stream(self, re, im, film, exact):
        self.net.exact = exact
        fst, st, outs = None, None, []
        for t in range(re.shape[1]):
            ef, lf, fst = features.features(re[:, t:t + 1], im[:, t:t + 1], self.fb, fst)
            o, st = self.net(ef, lf, film, st)
            outs.append(o)
        return {k: torch.cat([o[k] for o in outs], dim=1) for k in outs[0]}

    def test_streaming_hops_equal_whole_sequence_in_both_modes(self):
        gen = torch.Generator().manual_seed(3)
        re, im = random_spectra(gen, 7)
        film = torch.tensor([[1.0, 1.6, 0.5, 0.5]])
        for exact in (False, True):
            with torch.no_grad():
                self.net.exact = exact
                ef, lf, _ = features.features(re, im, self.fb)
                whole, _ = self.net(ef, lf, film)
                stream = self.run_stream(re, im, film, exact)
            for k in ("gains", "coefs", "vad", "pspeech", "comp", "beta"):
                np.testing.assert_allclose(stream[k].numpy(), whole[k].numpy(), rtol=1e-4, atol=2e-5,
                                           err_msg="%s exact=%s" % (k, exact))
        self.net.exact = False

    def test_fast_gates_match_library_gates(self):
        a = torch.linspace(-86, 86, 20001)
        np.testing.assert_allclose(fast_exp(a).numpy(), torch.exp(a).numpy(), rtol=2e-5)
        self.assertEqual(fast_exp(torch.tensor([100.0])).item(), fast_exp(torch.tensor([87.0])).item())
        gen = torch.Generator().manual_seed(4)
        re, im = random_spectra(gen, 5)
        film = torch.tensor([[1.0, 1.0, 0.5, 0.5]])
        with torch.no_grad():
            ef, lf, _ = features.features(re, im, self.fb)
            self.net.exact = True
            a, _ = self.net(ef, lf, film)
            self.net.exact = False
            b, _ = self.net(ef, lf, film)
        for k in ("gains", "coefs", "vad"):
            np.testing.assert_allclose(a[k].numpy(), b[k].numpy(), rtol=1e-4, atol=1e-5, err_msg=k)

    def test_silent_first_hop_after_reset(self):
        z = torch.zeros(1, 1, K.FREQ_BINS)
        ef, lf, st = features.features(z, z, self.fb)
        mean = (1 - np.float32(K.NORM_ALPHA)) * -100.0 + np.float32(K.NORM_ALPHA) * K.ERB_MEAN_INIT
        np.testing.assert_allclose(ef.numpy(), (-100.0 - mean) / K.ERB_FEAT_SCALE, rtol=1e-5)
        self.assertEqual(float(lf.abs().max()), 0.0)
        with torch.no_grad():
            o, _ = self.net(ef, lf, torch.tensor([[1.0, 1.0, 0.5, 0.5]]))
        expect = (1 - o["beta"]) * o["g_raw"] + o["beta"]
        np.testing.assert_allclose(o["gains"].numpy(), expect.numpy(), rtol=1e-6)
        self.assertTrue(all(torch.isfinite(v).all() for v in o.values()))

    def test_first_two_tap_frame_sees_zero_history(self):
        # A fresh start equals a continuation whose previous hop was all zeros in every conv input.
        gen = torch.Generator().manual_seed(5)
        re, im = random_spectra(gen, 2)
        film = torch.tensor([[1.0, 1.3, 0.5, 0.5]])
        with torch.no_grad():
            ef, lf, _ = features.features(re, im, self.fb)
            a, sa = self.net(ef[:, 1:], lf[:, 1:], film)
            _, s0 = self.net(ef[:, :1], lf[:, :1], film)
            s0["hist"] = {k: torch.zeros_like(v) for k, v in s0["hist"].items()}
            s0["inter"] = [torch.zeros_like(h) for h in s0["inter"]]
            s0["smoother_h"] = torch.zeros_like(s0["smoother_h"])
            s0["prev_mask"] = torch.ones_like(s0["prev_mask"])
            b, _ = self.net(ef[:, 1:], lf[:, 1:], film, s0)
        np.testing.assert_allclose(a["gains"].numpy(), b["gains"].numpy(), rtol=1e-6)


class AnalysisTest(unittest.TestCase):
    def test_sine_peaks_at_its_bin_and_analysis_a_is_twice_b(self):
        n = np.arange(K.HOP * 4)
        x = np.sin(2 * np.pi * 1000 * n / K.SAMPLE_RATE).astype(np.float32)
        a = features.analysis_a(x)
        b = features.stft_hops(x)
        self.assertEqual(int(np.argmax(np.abs(a[2]))), 20)
        np.testing.assert_allclose(a, 2 * b, rtol=1e-6)

    def test_input_gain_settles_where_the_worker_does(self):
        for rms, gain in ((1e-4, 10.0), (1e-5, 100.0), (1e-6, 100.0), (1e-3, 1.0), (0.1, 1.0)):
            x = np.full(K.HOP * 400, rms, np.float32)
            self.assertAlmostEqual(float(features.input_gains(x)[-1]), gain, places=3)


if __name__ == "__main__":
    unittest.main()
