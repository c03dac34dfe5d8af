"""Hours of material per source group and split in a data folder (speech and noise pools).

    /usr/bin/python3 -m tsn.data_hours data
"""

import glob
import json
import os
import sys

SR = 48000


def source(item):
    """The package a recorded noise came from (its group is only the folder above it)."""
    parts = item.get("file", "").split("/")
    if len(parts) > 4 and parts[1:4] == ["usr", "share", "games"]:
        return parts[4]
    return item.get("group", "?")


def hours(folder):
    out = {}
    for js in sorted(glob.glob(os.path.join(folder, "*.json"))):
        with open(js) as f:
            for it in json.load(f):
                key = (source(it), it.get("split", "train"))
                out[key] = out.get(key, 0.0) + it["length"] / SR / 3600
    return out


def main():
    data = sys.argv[1] if len(sys.argv) > 1 else "data"
    for kind in ("speech", "noise"):
        h = hours(os.path.join(data, kind))
        groups = sorted({g for g, _ in h})
        print("| %s source | train h | validation h |" % kind)
        print("|---|---|---|")
        for g in groups:
            print("| %s | %.2f | %.2f |" % (g, h.get((g, "train"), 0.0), h.get((g, "val"), 0.0)))
        print("| **total** | %.2f | %.2f |\n" % (sum(v for (g, s), v in h.items() if s == "train"),
                                                 sum(v for (g, s), v in h.items() if s == "val")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
