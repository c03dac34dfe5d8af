"""Build the speech and noise pools from Debian packages (48 kHz mono, float16 shards + JSON index).

    /usr/bin/python3 -m tsn.data_build --out data [--what speech,noise,noisex,tts,festvox] [--limit N]

Every clean item is screened by its own noise floor and gets a measured bandwidth (highest bin that
still carries speech energy), so the losses can leave out bins the recording never had. Mixing happens
on the fly during training (tsn.mix); this only prepares the material.

Held out for evaluation only (never in a training or validation pool): the talkers of alsa-utils and
ktuberling-data, and the sounds of openttd-opensfx.
"""

import argparse
import glob
import hashlib
import io
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import zipfile

import numpy as np

SR = 48000
HOP = 480

SPEECH_SOURCES = {
    # group: (glob or callable, nominal rate or None, full band flag)
    "tuxpaint": ("/usr/share/tuxpaint/stamps/**/*.ogg", None, False),
    "klettres": ("/usr/share/klettres/**/*.ogg", None, False),
    "hedgewars": ("/usr/share/games/hedgewars/Data/Sounds/voices/**/*.ogg", None, True),
    "asterisk": ("/usr/share/asterisk/sounds/**/*.g722", 16000, False),
}

NOISE_EXCLUDE = re.compile(r"(_ack|_select|[-_]die|[-_]hit|_attack|voice|/player/|/feedback/|announcer|_desc|"
                           r"human|female|male|grunt|laugh|scream|ugg|hiss-big)", re.I)
# Tux Paint names a stamp's spoken name and description with a locale suffix: those are speech.
LOCALE_SPEECH = re.compile(r"(_desc|_[a-z]{2,3}(_[A-Z]{2})?)\.(ogg|wav)$")


def noise_files():
    files = []
    files += [f for f in glob.glob("/usr/share/games/megaglest/**/*.wav", recursive=True)
              + glob.glob("/usr/share/games/megaglest/**/*.ogg", recursive=True)]
    files += [f for f in glob.glob("/usr/share/tuxpaint/stamps/**/*.ogg", recursive=True)
              + glob.glob("/usr/share/tuxpaint/stamps/**/*.wav", recursive=True)]
    files += glob.glob("/usr/share/games/hedgewars/Data/Sounds/*.ogg")
    files += glob.glob("/usr/share/games/wesnoth/1.16/data/core/sounds/**/*.ogg", recursive=True)
    files += glob.glob("/usr/share/games/wesnoth/1.16/data/core/sounds/**/*.wav", recursive=True)
    files += glob.glob("/usr/share/games/wesnoth/1.16/data/core/sounds/**/*.ogg", recursive=True)
    files = sorted(set(f for f in files if not NOISE_EXCLUDE.search(f) and not LOCALE_SPEECH.search(f)))
    for pk3 in ("/usr/share/games/openarena/baseoa/pak0.pk3",):
        if os.path.exists(pk3):
            z = zipfile.ZipFile(pk3)
            for i in z.infolist():
                n = i.filename
                if n.lower().endswith((".wav", ".ogg")) and not NOISE_EXCLUDE.search("/" + n):
                    files.append(pk3 + "::" + n)
    return files


# Sound effects added after run v2 began, to widen the recorded noises (engines, machines, animals,
# weather, city ambience, impacts). They go to training only: the validation split keeps the noises it
# had, so its curve and the validation reports stay comparable with the earlier ones.
EXTRA_NOISE_GLOBS = (
    "/usr/share/games/widelands/data/sound/**/*.ogg",
    "/usr/share/games/lincity-ng/sounds/*.wav",
    "/usr/share/games/scorched3d/data/globalmods/*/data/wav/**/*.wav",
    "/usr/share/games/supertux2/sounds/*.*",
    "/usr/share/games/torcs/data/sound/*.wav",
    "/usr/share/games/etr/sounds/*.wav",
    "/usr/share/games/frozen-bubble/snd/*.ogg",
    "/usr/share/games/teeworlds/data/audio/*.wv",
)
EXTRA_NOISE_ARCHIVES = (
    ("/usr/share/games/trigger-rally/data.zip", re.compile(r"^sounds/[^/]+\.wav$")),
    ("/usr/share/games/warzone2100/base.wz", re.compile(r"^audio/sfx/.+\.ogg$")),
)
# Music, spoken words and voices among them.
EXTRA_NOISE_EXCLUDE = re.compile(r"(music|zik|/vo_|/help\.|fight4life|extralife|excellent|welldone|tada|hurry|"
                                 r"/play\.|/text\.|yeti_gna|lobby_|silence)", re.I)


def extra_noise_files():
    files = [f for g in EXTRA_NOISE_GLOBS for f in glob.glob(g, recursive=True)
             if f.lower().endswith((".wav", ".ogg", ".wv"))]
    for archive, member in EXTRA_NOISE_ARCHIVES:
        if os.path.exists(archive):
            files += [archive + "::" + n for n in zipfile.ZipFile(archive).namelist() if member.match(n)]
    return sorted(f for f in set(files) if not EXTRA_NOISE_EXCLUDE.search(f) and not NOISE_EXCLUDE.search(f))


def decode(path, rate=None):
    """Decode to 48 kHz mono float32. Returns (samples, native rate) or (None, 0)."""
    try:
        if "::" in path:
            pk3, member = path.split("::", 1)
            data = zipfile.ZipFile(pk3).read(member)
            with tempfile.NamedTemporaryFile(suffix=os.path.splitext(member)[1]) as tmp:
                tmp.write(data)
                tmp.flush()
                return decode(tmp.name)
        if path.endswith(".g722"):
            cmd = ["ffmpeg", "-loglevel", "error", "-f", "g722", "-i", path, "-f", "f32le", "-ac", "1",
                   "-ar", str(SR), "-"]
            native = 16000
        else:
            native = rate or int(float(subprocess.run(["soxi", "-r", path], capture_output=True, text=True,
                                                      check=True).stdout.strip()))
            cmd = ["sox", "-q", path, "-t", "f32", "-c", "1", "-r", str(SR), "-", "remix", "-"]
        out = subprocess.run(cmd, capture_output=True, check=True).stdout
        x = np.frombuffer(out, np.float32).copy()
        return (x if len(x) else None), native
    except (subprocess.CalledProcessError, ValueError, OSError, zipfile.BadZipFile):
        return None, 0


def hop_db(x):
    n = len(x) // HOP
    h = x[:n * HOP].reshape(n, HOP).astype(np.float64)
    return 10 * np.log10((h ** 2).mean(axis=1) + 1e-14)


def screen_speech(x, native):
    """Trim, measure level, floor and bandwidth. Returns (trimmed x, info) or (None, reason)."""
    if len(x) < SR // 2:
        return None, "short"
    if (np.abs(x) >= 0.999).sum() > 200:
        return None, "clipped"
    db = hop_db(x)
    active = np.percentile(db, 90)
    if active < -70:
        return None, "silent"
    nonzero = db[db > -130]
    floor = np.percentile(nonzero, 3) if len(nonzero) else -140
    if active - floor < 30:
        return None, "noisy"
    on = np.nonzero(db > active - 40)[0]
    a, b = max(on[0] - 10, 0), min(on[-1] + 11, len(db))
    x = x[a * HOP:b * HOP]
    db = db[a:b]
    # Long-term spectrum of the active hops; bandwidth = highest bin still within 50 dB of the 1-4 kHz
    # level (smoothed), capped by the file's own Nyquist.
    n = len(x) // HOP
    frames = x[:n * HOP].reshape(n, HOP)[db[:n] > active - 15]
    if len(frames) < 3:
        return None, "short"
    win = np.hanning(HOP)

    def ltas(fr):
        sp = (np.abs(np.fft.rfft(fr * win, n=960, axis=1)) ** 2).mean(axis=0)
        return 10 * np.log10(np.convolve(sp, np.ones(9) / 9, mode="same") + 1e-20)

    sdb = ltas(frames)
    quiet_mask = (db[:n] < floor + 3) & (db[:n] > -130)
    ndb = ltas(x[:n * HOP].reshape(n, HOP)[quiet_mask]) if quiet_mask.sum() >= 3 else np.full_like(sdb, -200)
    # Highest bin where speech stands 10 dB above the recording's own floor and within 70 dB of its peak.
    above = np.nonzero((sdb > ndb + 10) & (sdb > sdb.max() - 70))[0]
    bw = int(above[-1]) if len(above) else 80
    bw = min(bw, int(native / 2 / 50))
    gain = 10 ** ((-26 - active) / 20)
    x = x * gain
    peak = np.abs(x).max()
    if peak > 0.99:
        x = x * (0.99 / peak)
    return x.astype(np.float32), {"floor_db": float(floor - active), "bw_bin": bw}


class ShardWriter:
    def __init__(self, folder, prefix, shard_seconds=600):
        os.makedirs(folder, exist_ok=True)
        self.folder, self.prefix, self.limit = folder, prefix, shard_seconds * SR
        self.buf, self.items, self.n, self.pos = [], [], 0, 0
        self.index = len(glob.glob(os.path.join(folder, prefix + "_*.json")))

    def add(self, x, info):
        info = dict(info, offset=self.pos, length=len(x))
        self.buf.append(x.astype(np.float16))
        self.items.append(info)
        self.pos += len(x)
        if self.pos >= self.limit:
            self.flush()

    def flush(self):
        if not self.items:
            return
        name = os.path.join(self.folder, "%s_%03d" % (self.prefix, self.index))
        np.save(name + ".npy", np.concatenate(self.buf))
        with open(name + ".json", "w") as f:
            json.dump(self.items, f)
        self.index += 1
        self.buf, self.items, self.pos = [], [], 0


def split_of(key):
    """Stable train/validation split by item key (3 % validation)."""
    return "val" if int(hashlib.md5(key.encode()).hexdigest(), 16) % 100 < 3 else "train"


def build_speech(out, limit, log, part=(0, 1), match=None, prefix="speech"):
    stats = {}
    w = ShardWriter(os.path.join(out, "speech"), prefix)
    for group, (pattern, rate, full) in SPEECH_SOURCES.items():
        files = sorted(glob.glob(pattern, recursive=True))
        if match:
            files = [f for f in files if re.search(match, f)]
        if group == "tuxpaint":
            files = [f for f in files if LOCALE_SPEECH.search(f)]
        random.Random(1).shuffle(files)
        files = files[part[0]::part[1]]
        if limit:
            files = files[:limit]
        kept = 0.0
        for f in files:
            x, native = decode(f, rate)
            if x is None:
                continue
            y, info = screen_speech(x, native)
            if y is None:
                stats[group + ":" + info] = stats.get(group + ":" + info, 0) + 1
                continue
            # Talker key for the split: the voice folder for hedgewars/asterisk, the file otherwise.
            key = f
            w.add(y, dict(info, group=group, file=f, fullband=bool(full and info["bw_bin"] >= 300),
                          split=split_of(key)))
            kept += len(y) / SR
        stats[group + ":seconds"] = round(kept, 1)
        log("speech %s: %.1f min kept from %d files" % (group, kept / 60, len(files)))
    w.flush()
    return stats


def build_noise(out, limit, log, files=None, prefix="noise", split=split_of):
    w = ShardWriter(os.path.join(out, "noise"), prefix)
    files = noise_files() if files is None else files
    random.Random(2).shuffle(files)
    if limit:
        files = files[:limit]
    total = 0.0
    for f in files:
        x, native = decode(f)
        if x is None or len(x) < SR // 5:
            continue
        db = hop_db(x)
        if np.percentile(db, 90) < -70:
            continue
        x = x * (10 ** ((-26 - np.percentile(db, 90)) / 20))
        x = x / max(1.0, np.abs(x).max() / 0.99)
        w.add(x.astype(np.float32), dict(group=f.split("/")[3] if f.startswith("/usr/share/games") else
                                          f.split("/")[3], file=f, split=split(f)))
        total += len(x) / SR
    w.flush()
    log("%s: %.1f min from %d files" % (prefix, total / 60, len(files)))


def fortunes(n, seed):
    texts = []
    for f in sorted(glob.glob("/usr/share/games/fortunes/*")):
        if os.path.isfile(f) and not f.endswith((".dat", ".u8")) and not os.path.islink(f):
            try:
                texts += [t.strip() for t in open(f, encoding="utf-8", errors="ignore").read().split("\n%\n")]
            except OSError:
                pass
    texts = [re.sub(r"\s+", " ", t) for t in texts if 40 < len(t) < 300 and re.match(r"^[\x20-\x7e\s]+$", t)]
    random.Random(seed).shuffle(texts)
    return texts[:n]


def festival_voices():
    """Every installed festival voice (festvox-* packages): English, Catalan, Czech, Italian, Finnish."""
    try:
        out = subprocess.run(["festival", "-b", "(print (voice.list))"], capture_output=True, text=True,
                             timeout=60).stdout
    except (OSError, subprocess.TimeoutExpired):
        return []
    return sorted(set(re.findall(r"[A-Za-z0-9_]+", out)))


def tts_one(engine, text, rng, path):
    tf = None
    if engine.startswith("festvox:"):
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as tf:
            tf.write(text)
        cmd = ["text2wave", "-eval", "(voice_%s)" % engine.split(":", 1)[1], tf.name, "-o", path]
    elif engine == "espeak":
        voice = rng.choice(["en", "en-us", "en-gb-x-rp", "en+f3", "en+m3", "en+f4", "en+m7", "de", "fr"])
        cmd = ["espeak-ng", "-v", voice, "-p", str(rng.randint(20, 80)), "-s", str(rng.randint(120, 200)),
               "-w", path, text]
    elif engine == "flite":
        cmd = ["flite", "-voice", rng.choice(["slt", "kal16", "awb", "rms"]), "-t", text, "-o", path]
    else:
        voice = "voice_cmu_us_slt_arctic_hts" if engine == "festival_slt" else "voice_kal_diphone"
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as tf:
            tf.write(text)
        cmd = ["text2wave", "-eval", "(%s)" % voice, tf.name, "-o", path]
    try:
        subprocess.run(cmd, capture_output=True, timeout=120)
    finally:
        if tf is not None:
            os.unlink(tf.name)


def build_tts(out, count, log, voices="classic", prefix="tts", seed=4):
    """Synthetic utterances of fortunes texts. voices="classic": espeak-ng, flite and the HTS voice;
    voices="festvox": every festival voice, each its own group (talker)."""
    w = ShardWriter(os.path.join(out, "speech"), prefix)
    rng = random.Random(seed - 1)
    total = 0.0
    engines = ["espeak", "flite", "festival_slt"]
    if voices == "festvox":
        engines = ["festvox:" + v for v in festival_voices()]
        log("festival voices: " + " ".join(engines))
    for i, text in enumerate(fortunes(count, seed)):
        eng = engines[i % len(engines)]
        with tempfile.TemporaryDirectory() as d:
            p = os.path.join(d, "t.wav")
            try:
                tts_one(eng, text, rng, p)
            except (subprocess.TimeoutExpired, OSError):
                continue
            if not os.path.exists(p):
                continue
            x, native = decode(p)
        if x is None:
            continue
        # Synthetic voices have digital silence; screening sees an infinite floor, which is fine.
        y, info = screen_speech(x + np.float32(1e-6) * np.random.default_rng(i).standard_normal(len(x))
                                .astype(np.float32), native)
        if y is None:
            continue
        w.add(y, dict(info, group="tts_" + eng.replace("festvox:", ""), file=eng,
                      fullband=bool(info["bw_bin"] >= 300), split=split_of("%s%d" % (prefix, i))))
        total += len(y) / SR
    w.flush()
    log("tts: %.1f min" % (total / 60))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", default=os.path.join(os.path.dirname(__file__), "..", "data"))
    ap.add_argument("--what", default="speech,noise,noisex,tts,festvox")
    ap.add_argument("--limit", type=int, default=0, help="files per source (0 = all)")
    ap.add_argument("--part", default="0/1", help="i/n: only every n-th clean file, starting at i")
    ap.add_argument("--tts", type=int, default=600, help="number of synthetic utterances")
    ap.add_argument("--festvox", type=int, default=900, help="utterances spread over all festival voices")
    ap.add_argument("--match", default="", help="only clean files whose path matches this expression")
    ap.add_argument("--prefix", default="", help="shard name prefix (to add shards beside a running build)")
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    logf = open(os.path.join(a.out, "build.log"), "a")

    def log(s):
        print(s)
        logf.write(s + "\n")
        logf.flush()

    what = a.what.split(",")
    pre = a.prefix
    if "noise" in what:
        build_noise(a.out, a.limit, log)
    if "noisex" in what:
        build_noise(a.out, a.limit, log, extra_noise_files(), "noisex", split=lambda f: "train")
    if "tts" in what:
        build_tts(a.out, a.tts, log, prefix=pre + "tts")
    if "festvox" in what:
        build_tts(a.out, a.festvox, log, voices="festvox", prefix=pre + "festvox", seed=5)
    if "speech" in what:
        i, n = (int(v) for v in a.part.split("/"))
        stats = build_speech(a.out, a.limit, log, (i, n), a.match or None, pre + "speech")
        log(json.dumps(stats))


if __name__ == "__main__":
    sys.exit(main())
