"""Markdown tables from evaluate.py's JSON output: /usr/bin/python3 -m tsn.report_table EVAL.json"""

import json
import sys


def main():
    r = json.load(open(sys.argv[1]))
    systems = [k for k in next(iter(r["snr"].values())) if k != "delta_si_sdr"]
    print("Source: %s; %d held-out talker files, %d noise files." % (r["source"], r["speech_items"],
                                                                     r["noise_items"]))
    print()
    print("| SNR dB | " + " | ".join("%s SI-SDR / STOI / ESTOI" % s for s in systems) + " | ΔSI-SDR |")
    print("|---" * (len(systems) + 2) + "|")
    for snr, e in r["snr"].items():
        cells = ["%.2f / %.3f / %.3f" % (e[s]["si_sdr"], e[s]["stoi"], e[s]["estoi"]) for s in systems]
        print("| %s | %s | %+.2f |" % (snr, " | ".join(cells), e["delta_si_sdr"]))
    print()
    print("Clean speech alone: mean active-level change %+.2f dB (worst %+.2f dB)."
          % (r["clean_level_change_db"], r["clean_level_change_worst_db"]))


if __name__ == "__main__":
    main()
