#!/usr/bin/python3
"""The reference beside smartpa_fit_bench: SciPy's least_squares on the fit's problem.

Reads the problem that smartpa_fit_bench wrote (the error rows' inputs, the bounds, the
start of each band placed and refined alone, and our refinement's result and time),
refines from the same start with least_squares (trust-region reflective, the same
bounds, a 2-point numeric Jacobian as ours, the same relative tolerance on the cost),
and prints the rows of docs/benchmarks.md: ours, SciPy's, and the ratios. Both results
are judged by this one residual function.

Usage: fit_reference.py PROBLEM.json
"""
import json
import sys
import time

import numpy as np
from scipy.optimize import least_squares

FS = 48000.0


def coefficients(kind, hz, gain_db, q):
    """The cookbook peak and shelves (by Q), as filter_design.cpp writes them."""
    w = 2 * np.pi * hz / FS
    c, s = np.cos(w), np.sin(w)
    a = 10 ** (gain_db / 40)
    alpha = s / (2 * q)
    r = 2 * np.sqrt(a) * alpha
    if kind == "peak":
        b = [1 + alpha * a, -2 * c, 1 - alpha * a]
        d = [1 + alpha / a, -2 * c, 1 - alpha / a]
    elif kind == "lowshelf":
        b = [a * ((a + 1) - (a - 1) * c + r), 2 * a * ((a - 1) - (a + 1) * c), a * ((a + 1) - (a - 1) * c - r)]
        d = [(a + 1) + (a - 1) * c + r, -2 * ((a - 1) + (a + 1) * c), (a + 1) + (a - 1) * c - r]
    else:
        b = [a * ((a + 1) + (a - 1) * c + r), -2 * a * ((a - 1) + (a + 1) * c), a * ((a + 1) + (a - 1) * c - r)]
        d = [(a + 1) - (a - 1) * c + r, 2 * ((a - 1) - (a + 1) * c), (a + 1) - (a - 1) * c - r]
    return [x / d[0] for x in b] + [d[1] / d[0], d[2] / d[0]]


def response_db(section, cos_w, cos_2w):
    b0, b1, b2, a1, a2 = section
    num = b0 * b0 + b1 * b1 + b2 * b2 + 2 * (b0 * b1 + b1 * b2) * cos_w + 2 * b0 * b2 * cos_2w
    den = 1 + a1 * a1 + a2 * a2 + 2 * (a1 + a1 * a2) * cos_w + 2 * a2 * cos_2w
    return 10 * np.log10(num / den)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1]) as f:
        p = json.load(f)
    types = p["types"]
    f_range, f_boost = np.array(p["frequency"]), np.array(p["boost_frequency"])
    base = np.array(p["base"])
    grids = [(np.cos(2 * np.pi * f / FS), np.cos(4 * np.pi * f / FS)) for f in (f_range, f_boost)]
    base_level = base.mean()

    def residuals(x):
        x = x.reshape(-1, 3)
        in_range = base.copy()
        boost = np.zeros(len(f_boost))
        for kind, (log_hz, gain, log_q) in zip(types, x):
            section = coefficients(kind, 2 ** log_hz, gain, 2 ** log_q)
            in_range += response_db(section, *grids[0])
            boost += response_db(section, *grids[1])
        level = in_range.mean()
        return np.concatenate([in_range - level,
                               p["boost_weight"] * np.maximum(0, boost - p["max_boost_db"]),
                               [p["level_weight"] * np.sqrt(len(base)) * (level - base_level)]])

    def rms(x):
        return float(np.sqrt(np.mean(residuals(np.array(x).ravel())[:len(base)] ** 2)))

    start = np.array(p["start"]).ravel()
    lower = np.tile(p["lower"], len(types))
    upper = np.tile(p["upper"], len(types))
    best, result = float("inf"), None
    for _ in range(p["runs"]):
        began = time.perf_counter()
        result = least_squares(residuals, np.clip(start, lower, upper), bounds=(lower, upper), method="trf",
                               jac="2-point", ftol=1e-10, xtol=1e-12, gtol=1e-12)
        best = min(best, time.perf_counter() - began)

    ours_rms, scipy_rms = rms(p["refined"]), rms(result.x)
    ours_ms, scipy_ms = p["refine_seconds"] * 1e3, best * 1e3
    print(f"| the fit, 8 bands on 2,000 points: greedy start, joint refinements, rounding to words | "
          f"{p['fit_seconds'] * 1e3:.1f} ms, {p['fit_rms_db']:.3f} dB RMS | | | |")
    print(f"| joint refinement from the same start ({rms(p['start']):.3f} dB RMS): time | {ours_ms:.1f} ms | "
          f"SciPy least_squares (trf, 2-point Jacobian), {result.nfev} evaluations | {scipy_ms:.1f} ms | "
          f"{ours_ms / scipy_ms:.2f} |")
    print(f"| joint refinement from the same start: residual RMS over 100 Hz to 10 kHz | {ours_rms:.4f} dB | "
          f"SciPy least_squares | {scipy_rms:.4f} dB | {ours_rms / scipy_rms:.3f} |")


if __name__ == "__main__":
    main()
