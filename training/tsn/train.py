"""Resumable training. A run folder holds last.pt (model, optimiser, step, seed, schedule, random
state), best.pt (lowest validation loss), log.tsv and val.pt (the fixed validation mixtures).

    nice -n 19 /usr/bin/python3 -m tsn.train --data data --run runs/v2 --init checkpoints/last.pt

Stop it with SIGINT/SIGTERM or by creating RUN/STOP: it finishes the step, saves last.pt and exits.
Starting it again continues from last.pt exactly: batch k is made from (seed, k), the learning rate is a
function of the step, and model and optimiser state are restored.
"""

import argparse
import math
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
from . import batches  # noqa: E402
from . import features, mix  # noqa: E402
from .model import TsnNet  # noqa: E402

COMPRESS = 0.3
# Leftover noise and lost speech cost about the same: with a tenfold weight on under-estimation
# (the first run's) the network learnt to be timid, removing a few dB of noise where ideal gains remove
# fifteen. A mild asymmetry keeps the voice's level without that (Wang et al., "Asymmetric loss for
# speech enhancement", 2019); losses the path adds after the network are mended in the path.
# At 1.5, run v2 learnt to cut three times the noise of the first run's network but took 2.7 dB of
# speech where that one took 0.5, and through the plug-in it scored worse in every mode (the path
# applies the gains late and smoothed, which deep, fast cuts suffer from most); 4 is the step between,
# from run v2's step 2,854 on.
UNDER_WEIGHT = 4.0
# Where the asymmetry applies: "all" cells, or only "speech" cells (speech at least half the mixture's
# power there). In cells the noise dominates, lowering the output below the little speech they hold
# costs speech nobody hears, and a fourfold price on it kept the network from cutting the noise: forked
# from run v2's step 5,577 with "speech", the network alone gained 1.9 dB of SI-SDR, removed 1.7 dB more
# noise and took 0.4 dB less speech within 600 steps than the run went on to do with "all" (validation
# split). Run v2 continues that fork.
ASYM_WHERE = "speech"
COLD_HOPS = 20


def _c(x):
    return (x + 1e-6) ** COMPRESS


def _mag_loss(est, ref, w, mix=None):
    d = _c(est) - _c(ref)
    under = (d < 0).float()
    if mix is not None and ASYM_WHERE == "speech":
        under = under * (ref * ref >= 0.5 * mix * mix).float()
    asym = 1 + (UNDER_WEIGHT - 1) * under
    return (w * asym * d ** 2).sum() / w.sum().clamp(min=1)


def losses(out, b, fb_t, lag=0.0):
    """Loss of the gains scored `lag` hops after the hop they were computed from. A fractional lag
    mixes the two neighbouring whole lags: an offline bounce applies a hop's result half a hop after
    the next hop starts, so over a hop the gains in use are on average 1.5 hops old."""
    lo = int(math.floor(lag))
    frac = lag - lo
    y = features.deep_filter(out["coefs"], b["xa"][:, :, :K.DF_BINS])     # the same at every lag
    total, parts = _losses_at(out, b, fb_t, lo, y)
    if frac > 0:
        t2, p2 = _losses_at(out, b, fb_t, lo + 1, y)
        total = (1 - frac) * total + frac * t2
        parts = {k: (1 - frac) * v + frac * p2[k] for k, v in parts.items()}
    return total, parts


def _losses_at(out, b, fb_t, lag, y):
    """Magnitude losses on what the plug-in uses: deep-filter output power for bins 0-255 (as a gain,
    clamped like the audio thread does; y is that output), the 64-band mask on band magnitudes, VAD,
    speech presence.

    With lag L the gains of hop t are scored on the spectrum of hop t + L: the audio thread can only apply
    a result after the hop it was computed from, so at zero latency the network has to anticipate."""
    xa, sa = b["xa"], b["sa"]
    B, T, _ = xa.shape
    S = K.DF_BINS
    s = 1.0 / torch.sqrt((xa.abs() ** 2).mean(dim=(1, 2), keepdim=True) + 1e-20)
    vad = b["vad"][:, :, None]                                            # [B, T, 1]
    dev = xa.device
    bins = torch.arange(K.FREQ_BINS, device=dev)[None, None, :]
    in_band = (bins < b["bw"][:, None, None]).float()
    w_bin = torch.maximum(in_band, 1 - vad)                               # keep out-of-band bins in pauses
    # The first hops after a reset count double: a network that has just been reset (start of a take,
    # or after digital silence) must not take the first syllable away while its state builds up.
    tw = (1 + (torch.arange(T, device=dev) < COLD_HOPS).float())[None, :, None]

    my = torch.sqrt(y.real ** 2 + y.imag ** 2 + 1e-20) * s
    mx = xa[:, :, :S].abs() * s
    my = torch.minimum(my, 1.5 * mx)
    ms = sa[:, :, :S].abs() * s
    w = w_bin[:, :, :S] * tw
    if lag:
        g = my / mx.clamp(min=1e-6)
        my, ms, w, mxl = g[:, :-lag] * mx[:, lag:], ms[:, lag:], w[:, lag:], mx[:, lag:]
    else:
        mxl = mx
    l_df = _mag_loss(my, ms, w, mxl)

    px = torch.matmul(xa.abs() ** 2, fb_t)
    ps = torch.matmul(sa.abs() ** 2, fb_t)
    band_w = torch.matmul(w_bin, (fb_t > 0).float()) / (fb_t > 0).float().sum(0)   # share of usable bins
    band_w = (band_w > 0.999).float()
    start = torch.tensor(np.cumsum([0] + K.erb_widths(K.ERB_BANDS))[:-1], device=dev)
    top = (start >= S).float()[None, None, :]
    band_w = band_w * (1 + top * (1 + 2 * b["full"].float()[:, None, None])) * tw
    a = torch.sqrt(px) * s
    gains, ref = out["gains"], torch.sqrt(ps) * s
    if lag:
        gains, a, ref, band_w = gains[:, :-lag], a[:, lag:], ref[:, lag:], band_w[:, lag:]
    l_mask = _mag_loss(gains * a, ref, band_w, a)

    l_vad = F.binary_cross_entropy(out["vad"].clamp(1e-6, 1 - 1e-6), b["vad"])
    presence = (ps > 0.5 * px).float()
    l_ps = F.binary_cross_entropy(out["pspeech"].clamp(1e-6, 1 - 1e-6), presence)
    l_aux = (out["pfeedback"] ** 2).mean() + ((out["comp"] - 0.5) ** 2).mean()
    total = l_df + l_mask + 0.05 * l_vad + 0.02 * l_ps + 0.001 * l_aux
    return total, {"df": l_df.item(), "mask": l_mask.item(), "vad": l_vad.item(), "ps": l_ps.item()}




def validation_set(run, data, fb_t, count=24, seconds=3.0):
    path = os.path.join(run, "val.pt")
    if os.path.exists(path):
        return torch.load(path)
    sp, nz = batches.load_pools(data, "val")
    if len(sp) == 0 or len(nz) == 0:
        sp, nz = batches.load_pools(data, "train")
    rng = np.random.default_rng(12345)
    val = [batches.make_batch(rng, (sp, nz), 6, seconds, fb_t) for _ in range(count // 6)]
    torch.save(val, path)
    return val


def to_device(b, device):
    return {k: v.to(device) for k, v in b.items()}


def evaluate(net, val, fb_t, lag, device):
    net.eval()
    tot, parts = 0.0, {}
    with torch.no_grad():
        for b in val:
            b = to_device(b, device)
            out, _ = net(b["erb_feat"], b["lf_feat"], b["film"])
            l, p = losses(out, b, fb_t, lag)
            tot += l.item()
            for k, v in p.items():
                parts[k] = parts.get(k, 0) + float(v) / len(val)
    net.train()
    return tot / len(val), parts


def learning_rate(step, peak, warmup, total, floor):
    """Linear warm-up to the peak, then a cosine down to the floor at `total` steps (and the floor after)."""
    if step < warmup:
        return peak * (step + 1) / warmup
    t = min(1.0, (step - warmup) / max(1, total - warmup))
    return floor + (peak - floor) * 0.5 * (1 + math.cos(math.pi * t))


def cooled_rate(step, rate_at, start, steps, floor):
    """The rate of a cooled-down fork: from step `start` it falls in a straight line from the schedule's rate
    there to the floor over `steps` steps. A run held near its peak rate for long is noisy; a short decay
    at its end gives most of what the whole schedule would, so a fork that cools down is the candidate to
    ship while the run itself carries on at the peak."""
    if steps <= 0 or step < start:
        return rate_at(step)
    t = min(1.0, (step - start) / steps)
    return rate_at(start) + (floor - rate_at(start)) * t


def save(path, net, opt, step, seed, best, extra):
    tmp = path + ".tmp"
    torch.save(dict(extra, model=net.state_dict(), opt=opt.state_dict(), step=step, seed=seed, best=best,
                    torch_rng=torch.get_rng_state()), tmp)
    os.replace(tmp, path)


def cpu_seconds(pids):
    """User + system CPU time of this process and the given ones, from /proc."""
    tick = os.sysconf("SC_CLK_TCK")
    total = 0.0
    for pid in [os.getpid()] + list(pids):
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / tick
        except (OSError, IndexError, ValueError):
            pass
    return total


LOG_COLUMNS = ["step", "wall_s", "train", "df", "mask", "vad", "ps", "val", "val_df", "val_mask", "val_vad",
               "speech_h", "noise_h", "lr", "audio_s_per_s", "audio_s_per_cpu_s", "mix_h", "wait_s"]


def main():
    global UNDER_WEIGHT, ASYM_WHERE
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", default="data")
    ap.add_argument("--run", default="runs/v2")
    ap.add_argument("--init", default="", help="start a new run from this checkpoint's model weights")
    ap.add_argument("--device", default="cpu", help="torch device: cpu, cuda, cuda:1, mps, ...")
    ap.add_argument("--threads", type=int, default=1, help="torch threads of the training process")
    ap.add_argument("--workers", type=int, default=1, help="processes making batches (0: in the loop)")
    ap.add_argument("--batch", type=int, default=16)
    ap.add_argument("--seconds", type=float, default=2.0)
    ap.add_argument("--lr", type=float, default=6e-4, help="peak learning rate")
    ap.add_argument("--lr-floor", type=float, default=3e-5)
    ap.add_argument("--warmup", type=int, default=1000)
    ap.add_argument("--total", type=int, default=100000, help="steps of the cosine decay")
    ap.add_argument("--cooldown-from", type=int, default=0,
                    help="from this step the rate falls linearly to the floor (a fork to ship; 0: never)")
    ap.add_argument("--cooldown-steps", type=int, default=600, help="length of that fall")
    ap.add_argument("--bf16", action="store_true",
                    help="matrix products in bfloat16 (where the CPU has AMX, about 1.2x the audio trained "
                         "per CPU-second); weights, optimiser and validation stay in float32")
    ap.add_argument("--seed", type=int, default=0, help="batch seed of a new run (0: from the clock)")
    ap.add_argument("--hours", type=float, default=0, help="stop after this wall time (0 = no limit)")
    ap.add_argument("--steps", type=int, default=0, help="stop at this step (0 = no limit)")
    ap.add_argument("--val-every", type=int, default=100)
    ap.add_argument("--save-minutes", type=float, default=5)
    ap.add_argument("--reset-best", action="store_true", help="after a loss change: forget the best val loss")
    ap.add_argument("--lag", type=float, default=1.5, help="score gains on the spectrum this many hops later")
    ap.add_argument("--sing", type=float, default=mix.SING_SHARE, help="share of sung examples")
    ap.add_argument("--under-weight", type=float, default=UNDER_WEIGHT,
                    help="cost of under-estimating speech relative to leftover noise")
    ap.add_argument("--asym-where", choices=("all", "speech"), default=ASYM_WHERE,
                    help="cells where under-estimating speech costs --under-weight times more")
    a = ap.parse_args()
    UNDER_WEIGHT = a.under_weight
    ASYM_WHERE = a.asym_where
    mix.SING_SHARE = a.sing
    torch.set_num_threads(a.threads)
    device = torch.device(a.device)
    os.makedirs(a.run, exist_ok=True)

    step, best, mix_s = 0, float("inf"), 0.0
    last = os.path.join(a.run, "last.pt")
    ck = torch.load(last, map_location="cpu") if os.path.exists(last) else None
    seed = ck.get("seed", a.seed) if ck is not None else (a.seed or int(time.time()))
    torch.manual_seed(seed)                     # a new run's initial weights come from the seed too
    net = TsnNet()
    fb_t = net.erb_fe.fb_t
    if ck is None and a.init:
        net.load_state_dict(torch.load(a.init, map_location="cpu")["model"])
        print("new run from the weights of", a.init, flush=True)
    if ck is not None:
        net.load_state_dict(ck["model"])
    net.to(device)
    opt = torch.optim.AdamW(net.parameters(), lr=a.lr, weight_decay=1e-4)
    if ck is not None:
        opt.load_state_dict(ck["opt"])
        step, best = ck["step"], ck["best"]
        mix_s = ck.get("mix_s", 0.0)
        torch.set_rng_state(ck["torch_rng"])
        if a.reset_best:
            best = float("inf")
        print("resumed at step", step, flush=True)
    fb_dev = fb_t.to(device)

    stop = {"flag": False}

    def on_signal(signum, frame):
        stop["flag"] = True

    signal.signal(signal.SIGINT, on_signal)
    signal.signal(signal.SIGTERM, on_signal)

    val = validation_set(a.run, a.data, fb_t)
    stream = batches.BatchStream(a.data, seed, step, a.batch, a.seconds, a.sing, fb_t, a.workers)
    logp = os.path.join(a.run, "log.tsv")
    if not os.path.exists(logp):
        with open(logp, "w") as f:
            f.write("\t".join(LOG_COLUMNS) + "\n")
    t0 = time.time()
    last_save = t0
    window = (time.time(), cpu_seconds(stream.pids()), 0)
    acc, acc_parts, acc_n, waited = 0.0, {}, 0, 0.0
    net.train()
    try:
        while not stop["flag"]:
            if a.hours and time.time() - t0 > a.hours * 3600:
                break
            if a.steps and step >= a.steps:
                break
            if os.path.exists(os.path.join(a.run, "STOP")):
                break
            lr = cooled_rate(step, lambda k: learning_rate(k, a.lr, a.warmup, a.total, a.lr_floor),
                             a.cooldown_from, a.cooldown_steps if a.cooldown_from else 0, a.lr_floor)
            for g in opt.param_groups:
                g["lr"] = lr
            t_wait = time.time()
            b = to_device(stream.get(), device)
            waited += time.time() - t_wait
            with torch.autocast(device.type, dtype=torch.bfloat16, enabled=a.bf16):
                out, _ = net(b["erb_feat"], b["lf_feat"], b["film"])
            if a.bf16:
                out = {k: v.float() for k, v in out.items()}
            loss, parts = losses(out, b, fb_dev, a.lag)
            opt.zero_grad()
            loss.backward()
            torch.nn.utils.clip_grad_norm_(net.parameters(), 1.0)
            opt.step()
            step += 1
            mix_s += a.batch * a.seconds
            acc += loss.item()
            acc_n += 1
            for k, v in parts.items():
                acc_parts[k] = acc_parts.get(k, 0) + float(v)
            if step % 10 == 0:
                print("step %d loss %.4f lr %.2e (%.0f s)" % (step, loss.item(), lr, time.time() - t0), flush=True)
            if step % a.val_every == 0:
                vl, vp = evaluate(net, val, fb_dev, a.lag, device)
                now, cpu = time.time(), cpu_seconds(stream.pids())
                audio = (acc_n * a.batch * a.seconds)
                per_s = audio / max(1e-9, now - window[0])
                per_cpu = audio / max(1e-9, cpu - window[1])
                row = [step, int(now - t0), acc / acc_n] + [acc_parts[k] / acc_n for k in ("df", "mask", "vad", "ps")]
                row += [vl, vp["df"], vp["mask"], vp["vad"], stream.pool_hours[0], stream.pool_hours[1], lr, per_s,
                        per_cpu, mix_s / 3600, waited / acc_n]
                with open(logp, "a") as f:
                    f.write("\t".join(("%.6g" % v) if isinstance(v, float) else str(v) for v in row) + "\n")
                print("step %d train %.4f val %.4f (%.1f audio s/s, %.1f per CPU s)"
                      % (step, acc / acc_n, vl, per_s, per_cpu), flush=True)
                acc, acc_parts, acc_n, waited = 0.0, {}, 0, 0.0
                if vl < best:
                    best = vl
                    save(os.path.join(a.run, "best.pt"), net, opt, step, seed, best, {"mix_s": mix_s})
                window = (time.time(), cpu_seconds(stream.pids()), 0)     # throughput without validation
            if time.time() - last_save > a.save_minutes * 60:
                save(last, net, opt, step, seed, best, {"mix_s": mix_s})
                last_save = time.time()
    finally:
        stream.close()
    save(last, net, opt, step, seed, best, {"mix_s": mix_s})
    print("saved step", step, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
