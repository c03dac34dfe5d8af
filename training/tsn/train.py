"""Resumable training. A run folder holds last.pt (model, optimiser, step, random state), best.pt (lowest
validation loss), log.tsv and val.pt (the fixed validation mixtures).

    nice -n 19 /usr/bin/python3 -m tsn.train --data data --run runs/main [--hours 1.5]

Stop it with SIGINT/SIGTERM or by creating RUN/STOP: it finishes the step, saves last.pt and exits.
Starting it again continues from last.pt.
"""

import argparse
import os
import signal
import sys
import time

os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")
os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import torch  # noqa: E402
import torch.nn.functional as F  # noqa: E402

from . import config as K  # noqa: E402
from . import features, mix  # noqa: E402
from .model import TsnNet  # noqa: E402

COMPRESS = 0.3
# Over-suppression of speech costs more than leftover noise: the product is judged first on whether it
# leaves the voice alone (asymmetric loss after Wang et al., "Asymmetric loss for speech enhancement", 2019).
UNDER_WEIGHT = 10.0
COLD_HOPS = 20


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


def _c(x):
    return (x + 1e-6) ** COMPRESS


def _mag_loss(est, ref, w):
    d = _c(est) - _c(ref)
    asym = 1 + (UNDER_WEIGHT - 1) * (d < 0).float()
    return (w * asym * d ** 2).sum() / w.sum().clamp(min=1)


def losses(out, b, fb_t, lag=0):
    """Magnitude losses on what the plug-in uses: deep-filter output power for bins 0-255 (as a gain,
    clamped like the audio thread does), the 64-band mask on band magnitudes, VAD, speech presence.

    With lag L the gains of hop t are scored on the spectrum of hop t + L: the audio thread can only apply
    a result after the hop it was computed from, so at zero latency the network has to anticipate."""
    xa, sa = b["xa"], b["sa"]
    B, T, _ = xa.shape
    S = K.DF_BINS
    s = 1.0 / torch.sqrt((xa.abs() ** 2).mean(dim=(1, 2), keepdim=True) + 1e-20)
    vad = b["vad"][:, :, None]                                            # [B, T, 1]
    bins = torch.arange(K.FREQ_BINS)[None, None, :]
    in_band = (bins < b["bw"][:, None, None]).float()
    w_bin = torch.maximum(in_band, 1 - vad)                               # keep out-of-band bins in pauses
    # The first hops after a reset count double: a network that has just been reset (start of a take,
    # or after digital silence) must not take the first syllable away while its state builds up.
    tw = (1 + (torch.arange(T) < COLD_HOPS).float())[None, :, None]

    y = features.deep_filter(out["coefs"], xa[:, :, :S])
    my = torch.sqrt(y.real ** 2 + y.imag ** 2 + 1e-20) * s
    mx = xa[:, :, :S].abs() * s
    my = torch.minimum(my, 1.5 * mx)
    ms = sa[:, :, :S].abs() * s
    w = w_bin[:, :, :S] * tw
    if lag:
        g = my / mx.clamp(min=1e-6)
        my, ms, w = g[:, :-lag] * mx[:, lag:], ms[:, lag:], w[:, lag:]
    l_df = _mag_loss(my, ms, w)

    px = torch.matmul(xa.abs() ** 2, fb_t)
    ps = torch.matmul(sa.abs() ** 2, fb_t)
    band_w = torch.matmul(w_bin, (fb_t > 0).float()) / (fb_t > 0).float().sum(0)   # share of usable bins
    band_w = (band_w > 0.999).float()
    start = torch.tensor(np.cumsum([0] + K.erb_widths(K.ERB_BANDS))[:-1])
    top = (start >= S).float()[None, None, :]
    band_w = band_w * (1 + top * (1 + 2 * b["full"].float()[:, None, None])) * tw
    a = torch.sqrt(px) * s
    gains, ref = out["gains"], torch.sqrt(ps) * s
    if lag:
        gains, a, ref, band_w = gains[:, :-lag], a[:, lag:], ref[:, lag:], band_w[:, lag:]
    l_mask = _mag_loss(gains * a, ref, band_w)

    l_vad = F.binary_cross_entropy(out["vad"].clamp(1e-6, 1 - 1e-6), b["vad"])
    presence = (ps > 0.5 * px).float()
    l_ps = F.binary_cross_entropy(out["pspeech"].clamp(1e-6, 1 - 1e-6), presence)
    l_aux = (out["pfeedback"] ** 2).mean() + ((out["comp"] - 0.5) ** 2).mean()
    total = l_df + l_mask + 0.05 * l_vad + 0.02 * l_ps + 0.001 * l_aux
    return total, {"df": l_df.item(), "mask": l_mask.item(), "vad": l_vad.item(), "ps": l_ps.item()}


def load_pools(data, split):
    return mix.Pool(os.path.join(data, "speech"), split), mix.Pool(os.path.join(data, "noise"), split)


def make_batch(rng, pools, n, seconds, fb_t):
    return prepare([mix.make_example(rng, pools[0], pools[1], seconds) for _ in range(n)], fb_t)


def validation_set(run, data, fb_t, count=24, seconds=3.0):
    path = os.path.join(run, "val.pt")
    if os.path.exists(path):
        return torch.load(path)
    sp, nz = load_pools(data, "val")
    if len(sp) == 0 or len(nz) == 0:
        sp, nz = load_pools(data, "train")
    rng = np.random.default_rng(12345)
    batches = [make_batch(rng, (sp, nz), 6, seconds, fb_t) for _ in range(count // 6)]
    torch.save(batches, path)
    return batches


def evaluate(net, batches, fb_t, lag=0):
    net.eval()
    tot, parts = 0.0, {}
    with torch.no_grad():
        for b in batches:
            out, _ = net(b["erb_feat"], b["lf_feat"], b["film"])
            l, p = losses(out, b, fb_t, lag)
            tot += l.item()
            for k, v in p.items():
                parts[k] = parts.get(k, 0) + v / len(batches)
    net.train()
    return tot / len(batches), parts


def save(path, net, opt, step, rng, best):
    tmp = path + ".tmp"
    torch.save({"model": net.state_dict(), "opt": opt.state_dict(), "step": step, "best": best,
                "rng": rng.bit_generator.state, "torch_rng": torch.get_rng_state()}, tmp)
    os.replace(tmp, path)


def main():
    global UNDER_WEIGHT
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", default="data")
    ap.add_argument("--run", default="runs/main")
    ap.add_argument("--batch", type=int, default=6)
    ap.add_argument("--seconds", type=float, default=3.0)
    ap.add_argument("--lr", type=float, default=3e-4)
    ap.add_argument("--hours", type=float, default=0, help="stop after this wall time (0 = no limit)")
    ap.add_argument("--steps", type=int, default=0, help="stop at this step (0 = no limit)")
    ap.add_argument("--val-every", type=int, default=100)
    ap.add_argument("--save-minutes", type=float, default=5)
    ap.add_argument("--reset-best", action="store_true", help="after a loss change: forget the best val loss")
    ap.add_argument("--lag", type=int, default=1, help="score gains on the spectrum this many hops later")
    ap.add_argument("--sing", type=float, default=mix.SING_SHARE, help="share of sung examples")
    ap.add_argument("--under-weight", type=float, default=UNDER_WEIGHT,
                    help="cost of under-estimating speech relative to leftover noise")
    a = ap.parse_args()
    UNDER_WEIGHT = a.under_weight
    mix.SING_SHARE = a.sing
    torch.set_num_threads(1)
    os.makedirs(a.run, exist_ok=True)

    net = TsnNet()
    fb_t = net.erb_fe.fb_t
    opt = torch.optim.AdamW(net.parameters(), lr=a.lr, weight_decay=1e-4)
    step, best = 0, float("inf")
    rng = np.random.default_rng(int(time.time()))
    last = os.path.join(a.run, "last.pt")
    if os.path.exists(last):
        ck = torch.load(last)
        net.load_state_dict(ck["model"])
        opt.load_state_dict(ck["opt"])
        step, best = ck["step"], ck["best"]
        rng.bit_generator.state = ck["rng"]
        torch.set_rng_state(ck["torch_rng"])
        if a.reset_best:
            best = float("inf")
        print("resumed at step", step, flush=True)

    stop = {"flag": False}

    def on_signal(signum, frame):
        stop["flag"] = True

    signal.signal(signal.SIGINT, on_signal)
    signal.signal(signal.SIGTERM, on_signal)

    val = validation_set(a.run, a.data, fb_t)
    pools = load_pools(a.data, "train")
    pools_at = time.time()
    logp = os.path.join(a.run, "log.tsv")
    if not os.path.exists(logp):
        with open(logp, "w") as f:
            f.write("step\twall_s\ttrain\tdf\tmask\tvad\tps\tval\tval_df\tval_mask\tval_vad\tspeech_h\tnoise_h\n")
    t0 = time.time()
    last_save = t0
    acc, acc_parts, acc_n = 0.0, {}, 0
    net.train()
    while not stop["flag"]:
        if a.hours and time.time() - t0 > a.hours * 3600:
            break
        if a.steps and step >= a.steps:
            break
        if os.path.exists(os.path.join(a.run, "STOP")):
            break
        if time.time() - pools_at > 900:          # pick up shards the data builder added meanwhile
            pools = load_pools(a.data, "train")
            pools_at = time.time()
        b = make_batch(rng, pools, a.batch, a.seconds, fb_t)
        out, _ = net(b["erb_feat"], b["lf_feat"], b["film"])
        loss, parts = losses(out, b, fb_t, a.lag)
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(net.parameters(), 1.0)
        opt.step()
        step += 1
        acc += loss.item()
        acc_n += 1
        for k, v in parts.items():
            acc_parts[k] = acc_parts.get(k, 0) + v
        if step % 5 == 0:
            print("step %d loss %.4f (%.0f s)" % (step, loss.item(), time.time() - t0), flush=True)
        if step % a.val_every == 0:
            vl, vp = evaluate(net, val, fb_t, a.lag)
            row = [step, int(time.time() - t0), acc / acc_n] + [acc_parts[k] / acc_n for k in ("df", "mask", "vad", "ps")]
            row += [vl, vp["df"], vp["mask"], vp["vad"], pools[0].seconds() / 3600, pools[1].seconds() / 3600]
            with open(logp, "a") as f:
                f.write("\t".join(("%.5f" % v) if isinstance(v, float) else str(v) for v in row) + "\n")
            print("step %d train %.4f val %.4f" % (step, acc / acc_n, vl), flush=True)
            acc, acc_parts, acc_n = 0.0, {}, 0
            if vl < best:
                best = vl
                save(os.path.join(a.run, "best.pt"), net, opt, step, rng, best)
        if time.time() - last_save > a.save_minutes * 60:
            save(last, net, opt, step, rng, best)
            last_save = time.time()
    save(last, net, opt, step, rng, best)
    print("saved step", step, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
