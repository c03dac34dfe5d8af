"""The whole plug-in on held-out material, next to the peers that run here.

    /usr/bin/python3 -m tsn.plugin_report --render ../build/tools/render/tessaly-render --out report.json
    /usr/bin/python3 -m tsn.plugin_report --table report.json

Mixtures come from the evaluation-only sources (alsa-utils and ktuberling talkers, openttd-opensfx
sounds), talker files at -26 dBFS active level (each within +-3 dB, as one talker's level varies) after a
0.3 s noise-only lead-in. Each is 3 s of warm-up followed
by the 6 s that are measured: a plug-in (or peer) runs for a while in a session before the speech that
matters, and the idle gate learns the speech level only from the first loud speech it hears. Every mixture is
rendered by `tessaly-render` (the real processor, offline) at program 0 and strength 100 in three modes
(LOW CPU, HIGH CPU, LOW latency), and run through the peers (speexdsp, WebRTC NS, sox noisered, ffmpeg
afftdn; delays removed by cross-correlation).

Per SNR: SI-SDR, STOI, ESTOI and

- speech attenuation: level lost in the time-frequency cells where speech dominates (clean at least 5 dB
  above the noise, 20 ms frames): 10 log10(sum |X|^2 / sum |Y|^2) over those cells, X the input, Y the
  output; positive means speech got quieter.
- noise reduction: the same ratio over the cells where noise dominates by 5 dB or more.
- onset attenuation: the same ratio over speech-dominated cells of the first 40 ms of each utterance.

Clean inputs (no noise): active-level change of speech and of synthetic singing (sustained vowels with
vibrato and glides), and the level change of the first 40 ms of each utterance (onsets).
"""

import argparse
import json
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np

from . import stoi
from .evaluate import PEERS, Material, active_level, align, si_sdr

SR = 48000
FRAME = 960
MODES = {
    "tessaly_low_cpu": ["--set", "engine_type=0", "--set", "latency_mode=0"],
    "tessaly_high_cpu": ["--set", "engine_type=1", "--set", "latency_mode=0"],
    "tessaly_low_latency": ["--set", "engine_type=0", "--set", "latency_mode=1"],
}
ONSET = int(0.04 * SR)
DEREVERB = (0, 60, 100)   # the plug-in's dereverb amount for the reverberant set (program 0 has 60)


# The rate the renderer runs at: the material is made at 48 kHz and, for another host rate, resampled to
# it before the render and back after it, so every score is taken at 48 kHz against the same clean parts.
HOST_RATE = [SR]


def write_wav(path, x, rate=SR):
    """32-bit float mono WAV."""
    data = np.asarray(x, "<f4").tobytes()
    fmt = struct.pack("<HHIIHH", 3, 1, rate, rate * 4, 4, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)


def read_wav(path):
    """First channel of a 32-bit float WAV (what tessaly-render writes)."""
    d = open(path, "rb").read()
    pos, channels = 12, 1
    while pos + 8 <= len(d):
        tag, size = d[pos:pos + 4], struct.unpack("<I", d[pos + 4:pos + 8])[0]
        if tag == b"fmt ":
            fmt, channels = struct.unpack("<HH", d[pos + 8:pos + 12])
            bits = struct.unpack("<H", d[pos + 22:pos + 24])[0]
            if not (fmt in (3, 0xFFFE) and bits == 32):
                raise ValueError("%s: not 32-bit float" % path)
        elif tag == b"data":
            return np.frombuffer(d[pos + 8:pos + 8 + size], "<f4").reshape(-1, channels)[:, 0].copy()
        pos += 8 + size + (size & 1)
    raise ValueError("%s: no data chunk" % path)


def to_host_rate(x, back=False):
    from math import gcd
    from scipy.signal import resample_poly
    rate = HOST_RATE[0]
    if rate == SR:
        return x
    g = gcd(rate, SR)
    up, down = (SR // g, rate // g) if back else (rate // g, SR // g)
    return resample_poly(np.asarray(x, np.float64), up, down).astype(np.float32)


def render(exe, x, mode_args, tmp):
    src, dst = os.path.join(tmp, "in.wav"), os.path.join(tmp, "out.wav")
    write_wav(src, to_host_rate(x), HOST_RATE[0])
    subprocess.run([exe, src, dst, "--program", "0", "--set", "strength=100", "--quiet"] + mode_args,
                   check=True, capture_output=True)
    y = to_host_rate(read_wav(dst), back=True)
    os.remove(dst)
    if len(y) < len(x):
        y = np.concatenate([y, np.zeros(len(x) - len(y), np.float32)])
    return y[:len(x)]


def render_oracle(exe, x, clean, noise, mode_args, lag, tmp):
    """The real signal path with ideal gains from the clean and noise parts instead of the network."""
    paths = [os.path.join(tmp, n) for n in ("oracle_clean.wav", "oracle_noise.wav")]
    write_wav(paths[0], clean)
    write_wav(paths[1], noise)
    return render(exe, x, mode_args + ["--oracle"] + paths + ["--oracle-lag", str(lag)], tmp)


def _power(x):
    n = len(x) // FRAME
    w = np.hanning(FRAME)
    return np.abs(np.fft.rfft(x[:n * FRAME].reshape(n, FRAME) * w, axis=1)) ** 2


def dominance_levels(clean, noise, x, y, onset_frames):
    """(speech attenuation, noise reduction, onset attenuation) in dB, see the module text."""
    s, nz, px, py = _power(clean), _power(noise), _power(x), _power(y)
    speech_cells = s > nz * 10 ** 0.5
    noise_cells = nz > s * 10 ** 0.5
    onset_cells = speech_cells & onset_frames[:len(s), None]

    def ratio(cells):
        return float(10 * np.log10((px[cells].sum() + 1e-20) / (py[cells].sum() + 1e-20))) if cells.any() else 0.0
    return ratio(speech_cells), ratio(noise_cells), ratio(onset_cells)


def onset_mask(starts, n):
    frames = np.zeros(n // FRAME + 1, bool)
    for p in starts:
        frames[p // FRAME:(p + ONSET) // FRAME + 1] = True
    return frames


def network_only(ckpt):
    """The network's own gains applied in the STFT domain one hop late (as the audio thread can apply
    them), without the audio thread's policy: idle gate, tonal bands, dereverberation, filter banks."""
    import torch
    from .evaluate import apply_gains, plugin_gains
    from .model import TsnNet
    net = TsnNet()
    net.load_state_dict(torch.load(ckpt, map_location="cpu")["model"])
    net.eval()

    def run(x, tmp):
        g, _ = plugin_gains(net, x)
        return apply_gains(x, np.concatenate([g[:1], g[:-1]]))
    return run


def systems(exe, peers, ckpt=None):
    out = {name: (lambda x, tmp, a=args: render(exe, x, a, tmp)) for name, args in MODES.items()}
    if ckpt:
        out["network_only"] = network_only(ckpt)
    if peers:
        out.update({name: (lambda x, tmp, f=fn: align(f(x), x)) for name, fn in PEERS.items()})
    return out


def oracles(exe, lags):
    """Ideal gains through each mode's real path, published `lag` hops later than the network's."""
    return {"oracle_%s_lag%d" % (name[len("tessaly_"):], lag):
            (lambda x, tmp, c, nz, a=args, l=lag: render_oracle(exe, x, c, nz, a, l, tmp))
            for name, args in MODES.items() for lag in lags}


def live_modes(exe, block=256):
    """Each mode as a host plays it live: blocks at the pace of the clock, the worker beside them."""
    return {name + "_live": (lambda x, tmp, c, nz, a=args: render(exe, x, a + ["--live", "--block", str(block)], tmp))
            for name, args in MODES.items()}


def run(exe, snrs=(-5, 0, 5, 10, 20), per_snr=6, peers=True, ckpt=None, validation=None, log=print,
        oracle_lags=(), network=True, live=False):
    mat = Material(validation=validation)
    runs = systems(exe, peers, ckpt) if network else {}
    # Systems scored on the noisy mixtures only (they need the parts, or real time).
    ideal = oracles(exe, oracle_lags)
    if live:
        ideal.update(live_modes(exe))
    res = {"render": os.path.abspath(exe), "host_rate": HOST_RATE[0], "speech_items": len(mat.speech), "noise_items": len(mat.noise),
           "per_snr": per_snr, "snr": {}, "clean": {}}
    w = mat.warm
    with tempfile.TemporaryDirectory() as tmp:
        for snr in snrs:
            rows = {name: [] for name in ["input"] + list(runs) + list(ideal)}
            for _ in range(per_snr):
                c_all, starts = mat.clean()
                nz_all = mat.noise_like(c_all, snr)
                x = c_all + nz_all + mat.dither()
                c, nz, xm = c_all[w:], nz_all[w:], x[w:]
                onsets = onset_mask(starts, len(xm))
                for name in rows:
                    if name == "input":
                        y = xm
                    elif name in ideal:
                        y = ideal[name](x, tmp, c_all, nz_all)[w:len(x)]
                    else:
                        y = runs[name](x, tmp)[w:len(x)]
                    rows[name].append([si_sdr(c, y), stoi.stoi(c, y), stoi.estoi(c, y)]
                                      + list(dominance_levels(c, nz, xm, y, onsets)))
            entry = {}
            for name, r in rows.items():
                r = np.array(r, np.float64)
                entry[name] = dict(zip(["si_sdr", "stoi", "estoi", "speech_atten_db", "noise_red_db", "onset_atten_db"],
                                       [float(v) for v in np.nanmean(r, 0)]))
            res["snr"][str(snr)] = entry
            log("SNR %+d dB done" % snr)
        for kind in ("speech", "singing"):
            changes = {name: [] for name in runs}
            onset_changes = {name: [] for name in runs}
            for _ in range(per_snr):
                if kind == "speech":
                    c, starts = mat.clean()
                else:
                    c, starts = mat.singing(), []
                x = c + mat.dither()
                for name, fn in runs.items():
                    y = fn(x, tmp)[w:len(x)]
                    changes[name].append(active_level(y) - active_level(x[w:]))
                    for p in starts:
                        if p + ONSET > len(y) - SR // 10:    # peers' alignment pads the last samples
                            continue
                        e_in = np.sum(x[w + p:w + p + ONSET].astype(np.float64) ** 2) + 1e-20
                        e_out = np.sum(y[p:p + ONSET].astype(np.float64) ** 2) + 1e-20
                        onset_changes[name].append(10 * np.log10(e_out / e_in))
            res["clean"][kind] = {name: {"level_change_db": float(np.mean(v)), "worst_db": float(np.min(v)),
                                         **({"onset_change_db": float(np.mean(onset_changes[name])),
                                             "onset_worst_db": float(np.min(onset_changes[name]))}
                                            if onset_changes[name] else {})}
                                  for name, v in changes.items()}
            log("clean %s done" % kind)
        res["reverb"] = {}
        rooms = [mat.reverberant() for _ in range(per_snr)]
        for amount in DEREVERB:
            rows = {name: [] for name in ["input"] + list(runs)}
            for early, late in rooms:
                x = early + late + mat.dither()
                for name in rows:
                    if name == "input":
                        y = x[w:]
                    elif name in MODES:
                        y = render(exe, x, MODES[name] + ["--set", "dereverb_amount=%d" % amount], tmp)[w:len(x)]
                    else:
                        y = runs[name](x, tmp)[w:len(x)]
                    keep, tail = dominance_levels(early[w:], late[w:], x[w:], y, np.zeros(1, bool))[:2]
                    rows[name].append([si_sdr(early[w:], y), keep, tail])
            res["reverb"][str(amount)] = {name: dict(zip(["si_sdr", "early_atten_db", "tail_red_db"],
                                                         [float(v) for v in np.mean(np.array(r), 0)]))
                                          for name, r in rows.items()}
            log("reverberant speech at dereverb %d done" % amount)
    return res


def table(res):
    lines = []
    snrs = list(res["snr"])
    names = [k for k in res["snr"][snrs[0]] if k != "input"]
    clean_names = [n for n in names if n in res["clean"]["speech"]]
    lines.append("Held-out material: %d talker files, %d noise files, %d mixtures per SNR (6 s measured after 3 s of warm-up)."
                 % (res["speech_items"], res["noise_items"], res["per_snr"]))
    for title, key, fmt in [("ΔSI-SDR (dB)", "si_sdr", "%+.2f"), ("ΔESTOI", "estoi", "%+.3f"),
                            ("ΔSTOI", "stoi", "%+.3f")]:
        lines += ["", "**%s**, input value in brackets" % title, "",
                  "| system | " + " | ".join("%s dB (%s)" % (s, fmt.replace("+", "") % res["snr"][s]["input"][key])
                                             for s in snrs) + " |",
                  "|---" * (len(snrs) + 1) + "|"]
        for n in names:
            lines.append("| %s | " % n + " | ".join(fmt % (res["snr"][s][n][key] - res["snr"][s]["input"][key])
                                                    for s in snrs) + " |")
    for title, key in [("Speech attenuation on speech-dominated cells (dB, lower is better)", "speech_atten_db"),
                       ("Noise reduction on noise-dominated cells (dB, higher is better)", "noise_red_db"),
                       ("Onset attenuation, first 40 ms of each utterance (dB, lower is better)", "onset_atten_db")]:
        lines += ["", "**%s**" % title, "", "| system | " + " | ".join("%s dB" % s for s in snrs) + " |",
                  "|---" * (len(snrs) + 1) + "|"]
        for n in names:
            lines.append("| %s | " % n + " | ".join("%.2f" % res["snr"][s][n][key] for s in snrs) + " |")
    lines += ["", "**Clean input, nothing to remove** (mean / worst level change in dB)", "",
              "| system | speech | speech onsets | singing |", "|---|---|---|---|"]
    for n in clean_names:
        sp, sg = res["clean"]["speech"][n], res["clean"]["singing"][n]
        lines.append("| %s | %+.2f / %+.2f | %+.2f / %+.2f | %+.2f / %+.2f |"
                     % (n, sp["level_change_db"], sp["worst_db"], sp["onset_change_db"], sp["onset_worst_db"],
                        sg["level_change_db"], sg["worst_db"]))
    if "reverb" in res:
        amounts = list(res["reverb"])
        lines += ["", "**Reverberant speech, no noise** (RT60 0.3-1.0 s): ΔSI-SDR against the direct sound with its first "
                  "50 ms of reflections / attenuation where that early part dominates / reduction where the late "
                  "tail dominates, in dB, by the plug-in's dereverb amount (peers have no such control)", "",
                  "| system | " + " | ".join("dereverb %s" % d for d in amounts) + " |", "|---" * (len(amounts) + 1) + "|"]
        for n in clean_names:
            lines.append("| %s | " % n + " | ".join(
                "%+.2f / %.2f / %.2f" % (res["reverb"][d][n]["si_sdr"] - res["reverb"][d]["input"]["si_sdr"],
                                         res["reverb"][d][n]["early_atten_db"], res["reverb"][d][n]["tail_red_db"])
                for d in amounts) + " |")
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--render", default=os.path.join(os.path.dirname(__file__), "..", "..", "build", "tools",
                                                     "render", "tessaly-render"))
    ap.add_argument("--out", default=None)
    ap.add_argument("--per-snr", type=int, default=6)
    ap.add_argument("--no-peers", action="store_true")
    ap.add_argument("--ckpt", default=None, help="also score this checkpoint's gains without the audio thread")
    ap.add_argument("--select", metavar="DATA", default=None,
                    help="score on the validation split of the training pools in DATA (for choosing a "
                         "checkpoint) instead of the held-out material")
    ap.add_argument("--table", default=None, help="print the markdown tables of an earlier --out file")
    ap.add_argument("--oracle-lags", default="", help="also ideal gains through the real path at these lags, "
                    "in hops after the network's timing (e.g. 0,1)")
    ap.add_argument("--only-oracle", action="store_true", help="skip the offline network modes and peers")
    ap.add_argument("--live", action="store_true", help="also each mode played live at 256-sample blocks")
    ap.add_argument("--host-rate", type=int, default=SR,
                    help="render at this rate (material resampled to it and back; scores at 48 kHz)")
    a = ap.parse_args()
    HOST_RATE[0] = a.host_rate
    if a.host_rate != SR and (a.oracle_lags or a.live):
        ap.error("--host-rate applies to the offline modes only")
    if a.table:
        print(table(json.load(open(a.table))))
        return 0
    lags = [int(v) for v in a.oracle_lags.split(",") if v.strip()]
    res = run(a.render, per_snr=a.per_snr, peers=not a.no_peers, ckpt=a.ckpt, validation=a.select,
              log=lambda m: print(m, file=sys.stderr), oracle_lags=lags, network=not a.only_oracle, live=a.live)
    if a.out:
        with open(a.out, "w") as f:
            json.dump(res, f, indent=1)
    print(table(res))
    return 0


if __name__ == "__main__":
    sys.exit(main())
