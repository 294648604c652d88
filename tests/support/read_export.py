#!/usr/bin/python3
"""Reads what smartpa-tune export wrote with its format's own convention, not through the
tools' reader, and prints what a program that reads the format would run.

usage: read_export.py FORMAT EXPORT FREQUENCIES

Prints the count of sections, then each section's b0 b1 b2 a1 a2 for the denominator
1 + a1 z^-1 + a2 z^-2, then the dB of their cascade at each frequency of FREQUENCIES
(one a line), at the rate the export is for.
"""
import sys

import numpy as np
import yaml


def camilladsp(path):
    config = yaml.safe_load(open(path))
    rate = config["devices"]["samplerate"]
    sections = []
    for step in config["pipeline"]:
        assert step["type"] == "Filter", step
        for name in step["names"]:
            filt = config["filters"][name]
            assert filt["type"] == "Biquad" and filt["parameters"]["type"] == "Free", filt
            p = filt["parameters"]
            sections.append([p["b0"], p["b1"], p["b2"], p["a1"], p["a2"]])
    return rate, sections


def minidsp(path):
    # miniDSP's app note: its a1 and a2 carry the opposite sign of the usual denominator's.
    sections = []
    for token in open(path).read().replace(",", " ").split():
        if token.startswith("biquad"):
            sections.append({})
            continue
        name, value = token.split("=")
        sections[-1][name] = float(value)
    return 48000, [[s["b0"], s["b1"], s["b2"], -s["a1"], -s["a2"]] for s in sections]


def sos(path):
    rows = np.loadtxt(path, delimiter=",", ndmin=2)
    assert rows.shape[1] == 6 and all(rows[:, 3] == 1), rows
    return 48000, [[r[0], r[1], r[2], r[4], r[5]] for r in rows.tolist()]


def main():
    form, path, frequencies = sys.argv[1:]
    rate, sections = {"camilladsp": camilladsp, "minidsp": minidsp, "sos": sos}[form](path)
    hz = np.loadtxt(frequencies, ndmin=1)
    z1 = np.exp(-2j * np.pi * hz / rate)
    response = np.ones_like(z1)
    for b0, b1, b2, a1, a2 in sections:
        response *= (b0 + b1 * z1 + b2 * z1 * z1) / (1 + a1 * z1 + a2 * z1 * z1)
    print(len(sections))
    for section in sections:
        print(" ".join(repr(float(c)) for c in section))
    for db in 20 * np.log10(np.abs(response)):
        print(repr(float(db)))


main()
