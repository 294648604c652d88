#!/usr/bin/python3
"""The reference beside smartpa_impedance_bench: SciPy's least_squares on the same fit.

Reads the problem smartpa_impedance_bench wrote (the curve, the start, our result and
time), fits the same model from the same start with least_squares (Levenberg-Marquardt,
method "lm", a 2-point Jacobian with diff_step the same relative step as ours, h = step *
max(1, |x|), and the same relative tolerance on the cost), and prints ours, SciPy's and
the ratios. Both results are judged by this one residual function.

Usage: impedance_reference.py PROBLEM.json
"""
import json
import sys
import time

import numpy as np
from scipy.optimize import least_squares


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1]) as f:
        p = json.load(f)
    f_hz, ohm, phase = (np.array(p[k]) for k in ("frequency", "ohm", "phase"))
    s = 2j * np.pi * f_hz

    def residuals(x):
        re, fs, qms, qes, le, l2, r2 = np.exp(x)
        ws = 2 * np.pi * fs
        z = re + s * le + s * l2 * r2 / (r2 + s * l2) + (ws * re / qes) * s / (s * s + ws / qms * s + ws * ws)
        return np.concatenate([np.log(np.abs(z) / ohm), np.remainder(np.angle(z) - np.radians(phase) + np.pi,
                                                                     2 * np.pi) - np.pi])

    def cost(x):
        return 0.5 * float(np.sum(residuals(np.array(x)) ** 2))

    best, result = float("inf"), None
    for _ in range(p["runs"]):
        started = time.perf_counter()
        result = least_squares(residuals, np.array(p["start"]), method="lm", diff_step=p["relative_step"],
                               ftol=p["cost_tolerance"], xtol=1e-15, gtol=1e-15, max_nfev=20000)
        best = min(best, time.perf_counter() - started)
    ours, theirs = cost(p["x"]), cost(result.x)
    print(f"from the start of cost {cost(p['start']):.4g}:")
    print(f"  ours:  cost {ours:.6g} in {p['seconds'] * 1e3:.2f} ms, {p['evaluations']} evaluations")
    print(f"  SciPy: cost {theirs:.6g} in {best * 1e3:.2f} ms, {result.nfev} evaluations ({result.message})")
    print(f"  ratio: cost {ours / theirs:.4f}, time {p['seconds'] / best:.3f}")


main()
