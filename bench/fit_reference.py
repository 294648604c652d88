#!/usr/bin/python3
"""The reference beside the equaliser's fit: SciPy's least_squares on the fit's problem.

Reads a problem as the fit's library writes it (fit_stages_json in tools/tuning/fit.h:
the error rows' inputs, the ceiling, the bounds, the bands' types and a start) and
refines from its start with least_squares: trust-region reflective, the same bounds, a
2-point numeric Jacobian of the same relative step as ours (diff_step: h = step *
max(1, |x|)). Both results are judged by this one residual function.

Usage:
  fit_reference.py PROBLEM.json
      PROBLEM.json as smartpa_fit_bench writes it (with our refinement's result, times,
      and under "fitted" the problem whose start is the whole fit's result): prints the
      rows of docs/benchmarks.md, ours, SciPy's and the ratios.
  fit_reference.py --restart PROBLEM.json...
      each start is the fit's own result: prints, a line for each, the file's name, the
      objective (the square root of the mean square of every row) at the start and at
      least_squares's end (after at most 300 evaluations), and their ratio, start / end.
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


class Problem:
    def __init__(self, p):
        self.p = p
        self.types = p["types"]
        f_range, f_boost = np.array(p["frequency"]), np.array(p["boost_frequency"])
        self.base = np.array(p["base"])
        self.ceiling = np.array(p["ceiling_db"])
        self.grids = [(np.cos(2 * np.pi * f / FS), np.cos(4 * np.pi * f / FS)) for f in (f_range, f_boost)]
        self.lower = np.tile(p["lower"], len(self.types))
        self.upper = np.tile(p["upper"], len(self.types))

    def residuals(self, x):
        in_range = self.base.copy()
        boost = np.zeros(len(self.ceiling))
        for kind, (log_hz, gain, log_q) in zip(self.types, x.reshape(-1, 3)):
            section = coefficients(kind, 2 ** log_hz, gain, 2 ** log_q)
            in_range += response_db(section, *self.grids[0])
            boost += response_db(section, *self.grids[1])
        return np.concatenate([in_range, self.p["boost_weight"] * np.maximum(0, boost - self.ceiling)])

    def rms(self, x):
        return float(np.sqrt(np.mean(self.residuals(np.array(x).ravel())[:len(self.base)] ** 2)))

    def objective(self, x):
        return float(np.sqrt(np.mean(self.residuals(np.array(x).ravel()) ** 2)))

    def refine(self, start, max_nfev=None):
        return least_squares(self.residuals, np.clip(np.array(start).ravel(), self.lower, self.upper),
                             bounds=(self.lower, self.upper), method="trf", jac="2-point",
                             diff_step=self.p["step"], ftol=1e-12, xtol=1e-12, gtol=1e-12, max_nfev=max_nfev)


# A restart from a minimum gains what it gains within a hundred evaluations; with bands
# pressed against their bounds the trust region then creeps on for a thousand more.
RESTART_EVALUATIONS = 300


def restart(paths):
    for path in paths:
        with open(path) as f:
            problem = Problem(json.load(f))
        start = problem.p["start"]
        end = problem.refine(start, RESTART_EVALUATIONS).x
        ours, theirs = problem.objective(start), problem.objective(end)
        print(f"{path} {ours:.6f} {theirs:.6f} {ours / theirs:.6f}")


def bench(path):
    with open(path) as f:
        problem = Problem(json.load(f))
    p = problem.p
    best, result = float("inf"), None
    for _ in range(p["runs"]):
        began = time.perf_counter()
        result = problem.refine(p["start"])
        best = min(best, time.perf_counter() - began)

    ours_rms, scipy_rms = problem.rms(p["refined"]), problem.rms(result.x)
    ours_ms, scipy_ms = p["refine_seconds"] * 1e3, best * 1e3
    print(f"| the fit, 8 bands on 2,000 points: greedy start, joint refinements, rounding to words | "
          f"{p['fit_seconds'] * 1e3:.1f} ms, {p['fit_rms_db']:.3f} dB RMS | | | |")
    print(f"| joint refinement from the same start ({problem.rms(p['start']):.3f} dB RMS): time | {ours_ms:.1f} ms | "
          f"SciPy least_squares (trf, 2-point Jacobian), {result.nfev} evaluations | {scipy_ms:.1f} ms | "
          f"{ours_ms / scipy_ms:.2f} |")
    print(f"| joint refinement from the same start: residual RMS over 100 Hz to 10 kHz | {ours_rms:.4f} dB | "
          f"SciPy least_squares | {scipy_rms:.4f} dB | {ours_rms / scipy_rms:.3f} |")
    fitted = Problem(p["fitted"])
    again = fitted.refine(fitted.p["start"])
    ours, theirs = fitted.objective(fitted.p["start"]), fitted.objective(again.x)
    print(f"| the whole fit's result: objective (every row) | {ours:.4f} dB | "
          f"SciPy least_squares restarted from it, {again.nfev} evaluations | {theirs:.4f} dB | {ours / theirs:.3f} |")


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "--restart":
        restart(sys.argv[2:])
    elif len(sys.argv) == 2 and not sys.argv[1].startswith("-"):
        bench(sys.argv[1])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
