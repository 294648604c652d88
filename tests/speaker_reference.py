#!/usr/bin/python3
"""The excursion and power curves of smartpa-tune speaker --report against SciPy.

The same model of the driver, written here apart from the tools' code as polynomials
in s (scipy.signal.freqs), and the equaliser's sections as z-domain filters
(scipy.signal.freqz): every point of the curves within 0.001 dB, for a plain and a
lossy coil, flat and through a cascade of two sections.

Usage: speaker_reference.py SCRATCH_DIR [EMULATOR...] SMARTPA_TUNE
"""
import csv
import io
import math
import subprocess
import sys

import numpy as np
from scipy import signal

scratch, tool = sys.argv[1], sys.argv[2:]
FS = 48000.0
ONE = 1 << 24


def peak_words(f0, gain_db, q):
    """The cookbook peak, each coefficient rounded to 24 fraction bits."""
    a = 10 ** (gain_db / 40)
    w = 2 * math.pi * f0 / FS
    alpha = math.sin(w) / (2 * q)
    b = [1 + alpha * a, -2 * math.cos(w), 1 - alpha * a]
    den = [1 + alpha / a, -2 * math.cos(w), 1 - alpha / a]
    return [round(x / den[0] * ONE) for x in b + den[1:]]


SECTIONS = [peak_words(300, 6, 1.5), peak_words(2500, -4, 2)]
DRIVERS = {
    "plain": {"re": 6.8, "le": 0.06e-3, "fs": 750.0, "qms": 2.2, "qes": 1.3, "bl": 0.9},
    "lossy": {"re": 7.2, "le": 0.03e-3, "l2": 0.06e-3, "r2": 4.0, "fs": 820.0, "qms": 2.6, "qes": 1.2, "bl": 0.96},
}
PEAK_V, LEVEL_DBFS = 8.5, -3.0


def profile_text(d):
    lines = ["[driver]", f"re_ohm = {d['re']!r}", f"le_mh = {d['le'] * 1000!r}", f"fs_hz = {d['fs']!r}",
             f"qms = {d['qms']!r}", f"qes = {d['qes']!r}", f"bl_tm = {d['bl']!r}"]
    if "l2" in d:
        lines += [f"l2_mh = {d['l2'] * 1000!r}", f"r2_ohm = {d['r2']!r}"]
    lines += ["[limits]", "xmax_mm = 0.35", "power_w = 1", "[amplifier]", f"peak_v = {PEAK_V!r}", "[drive]",
              f"level_dbfs = {LEVEL_DBFS!r}"]
    return "\n".join(lines) + "\n"


def driver_responses(d, f):
    """Excursion (m) and current (A) per volt of the model, by freqs."""
    ws = 2 * math.pi * d["fs"]
    mms = d["bl"] ** 2 * d["qes"] / (ws * d["re"])
    k = [mms, ws * mms / d["qms"], ws * ws * mms]
    bl2 = d["bl"] ** 2
    if "l2" in d:
        branch = [d["l2"], d["r2"]]
        coil = np.polyadd(np.polymul([d["le"], d["re"]], branch), [d["l2"] * d["r2"], 0])
        den = np.polyadd(np.polymul(coil, k), np.polymul([bl2, 0], branch))
        x_num, i_num = np.multiply(d["bl"], branch), np.polymul(k, branch)
    else:
        den = np.polyadd(np.polymul([d["le"], d["re"]], k), [bl2, 0])
        x_num, i_num = [d["bl"]], k
    w = 2 * math.pi * f
    return signal.freqs(x_num, den, worN=w)[1], signal.freqs(i_num, den, worN=w)[1]


def cascade_gain(sections, f):
    h = np.ones(len(f), dtype=complex)
    for words in sections:
        b = [x / ONE for x in words[:3]]
        a = [1.0] + [x / ONE for x in words[3:]]
        h *= signal.freqz(b, a, worN=f, fs=FS)[1]
    return np.abs(h)


def run(args):
    done = subprocess.run(tool + args, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{' '.join(args)}: exit status {done.returncode}: {done.stderr}")
    return done.stdout


def main():
    flat = ["1", "0", "0", "0", "0"]
    units = "[0]\nEQ_NBANDS = 2\nEQ_BIQUAD_COEFF_0 = " + "; ".join(
        ", ".join(repr(w / ONE) for w in words) for words in SECTIONS) + "; " + "; ".join(
        ", ".join(flat) for _ in range(3)) + "\n[END]\n"
    with open(f"{scratch}/eq.units", "w") as out:
        out.write(units)
    run(["encode", f"{scratch}/eq.units", "-o", f"{scratch}/eq.txt"])
    volts = PEAK_V * 10 ** (LEVEL_DBFS / 20)
    worst = 0.0
    for name, d in DRIVERS.items():
        profile = f"{scratch}/{name}.toml"
        with open(profile, "w") as out:
            out.write(profile_text(d))
        rows = list(csv.DictReader(io.StringIO(run(
            ["speaker", "--report", f"{scratch}/eq.txt", "--mode", "0", "--speaker", profile, "--csv"]))))
        f = np.array([float(r["frequency_hz"]) for r in rows])
        x, i = driver_responses(d, f)
        h = cascade_gain(SECTIONS, f)
        expected = {
            "flat_excursion_mm": 1000 * volts * np.abs(x),
            "excursion_mm": 1000 * volts * h * np.abs(x),
            "flat_power_w": d["re"] * (volts * np.abs(i)) ** 2 / 2,
            "power_w": d["re"] * (volts * h * np.abs(i)) ** 2 / 2,
        }
        for column, want in expected.items():
            got = np.array([float(r[column]) for r in rows])
            db = (10 if "power" in column else 20) * np.abs(np.log10(got / want))
            at = int(np.argmax(db))
            worst = max(worst, db[at])
            if db[at] > 0.001:
                sys.exit(f"{name} {column}: {got[at]} against {want[at]} at {f[at]} Hz, {db[at]:.5f} dB apart")
    print(f"excursion and power within {worst:.2e} dB of SciPy at every point, plain and lossy coils")


main()
