#!/usr/bin/python3
"""One file's table of scripts/bench-tools: each command's time from hyperfine's JSON
export, as a ratio to the plug-in's own parse of the same bytes (the command named
"inspectBuffer") and to the one named "wc -l", and its peak resident set over the file's
size.

Usage: tools_table.py FILE_SIZE HYPERFINE_JSON PEAKS

PEAKS has a line per command: its peak in KiB, the same program's peak on the example
(its code, its libraries, the plug-in), a tab, and the command's name in the export.
"""
import json
import sys


def milliseconds(seconds):
    return f"{seconds * 1000:.1f} ms"


def main():
    file_size, export, peaks_path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    with open(export) as f:
        results = json.load(f)["results"]
    peaks = {}
    with open(peaks_path) as f:
        for line in f:
            sizes, command = line.rstrip("\n").split("\t", 1)
            peak, base = (int(n) for n in sizes.split())
            peaks[command] = (peak, base)
    mean = {r["command"]: r["mean"] for r in results}
    anchor, floor = mean["inspectBuffer"], mean["wc -l"]
    file_kib = file_size / 1024
    print("| command | mean time | user, system | ratio to `inspectBuffer` | ratio to `wc -l` "
          "| peak resident | peak over the file | above the example's peak, over the file |")
    print("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
    for r in results:
        command = r["command"]
        peak, base = peaks[command]
        spread = f" ± {milliseconds(r['stddev'])}" if r["stddev"] is not None else ""  # none of one run
        print(f"| {command} | {milliseconds(r['mean'])}{spread} "
              f"| {milliseconds(r['user'])}, {milliseconds(r['system'])} "
              f"| {r['mean'] / anchor:.2f} | {r['mean'] / floor:.0f} "
              f"| {peak / 1024:.1f} MiB | {peak / file_kib:.2f} | {(peak - base) / file_kib:.2f} |")


if __name__ == "__main__":
    main()
