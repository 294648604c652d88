#!/usr/bin/env python3
"""Designs the default equaliser and MBDRC filter sections of the parameter block.

Second-order low-pass, high-pass and peaking sections after the well-known audio
cookbook formulas, for 48 kHz audio, quantised to 24 fraction bits. Each section is
b0, b1, b2, a1, a2 for (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).

Prints the C++ initialisers of EQ_BIQUAD_COEFF_0/5 and MBDRC_BIQUAD_COEFF_0/5 as they
stand in src/smartpa_param.h, so the numbers can be reviewed and regenerated:
    python3 tools/design_filters.py
"""
import math

FS = 48000
ONE = 1 << 24


def _normalise(b, a):
    return [c / a[0] for c in b] + [a[1] / a[0], a[2] / a[0]]


def low_pass(f0, q):
    w = 2 * math.pi * f0 / FS
    alpha = math.sin(w) / (2 * q)
    c = math.cos(w)
    return _normalise([(1 - c) / 2, 1 - c, (1 - c) / 2], [1 + alpha, -2 * c, 1 - alpha])


def high_pass(f0, q):
    w = 2 * math.pi * f0 / FS
    alpha = math.sin(w) / (2 * q)
    c = math.cos(w)
    return _normalise([(1 + c) / 2, -(1 + c), (1 + c) / 2], [1 + alpha, -2 * c, 1 - alpha])


def peaking(f0, q, gain_db):
    w = 2 * math.pi * f0 / FS
    alpha = math.sin(w) / (2 * q)
    c = math.cos(w)
    a = 10 ** (gain_db / 40)
    return _normalise([1 + alpha * a, -2 * c, 1 - alpha * a],
                      [1 + alpha / a, -2 * c, 1 - alpha / a])


def quantise(section):
    return [int(round(x * ONE)) for x in section]


IDENTITY = [ONE, 0, 0, 0, 0]
ZERO = [0, 0, 0, 0, 0]

# Section 0 of each array is fixed by the block's documented defaults (a 15 kHz
# low-pass for the equaliser, a 300 Hz crossover low-pass for the MBDRC).
EQ_SECTIONS = [
    ("fixed: low-pass 15 kHz, Q 0.7", [6987584, 13975169, 6987584, 7735777, 3437345]),
    ("high-pass 100 Hz, Q 0.7", quantise(high_pass(100, 0.7))),
    ("peaking 250 Hz, Q 1.0, -3 dB", quantise(peaking(250, 1.0, -3.0))),
    ("peaking 1 kHz, Q 1.4, +2 dB", quantise(peaking(1000, 1.4, 2.0))),
    ("peaking 3.5 kHz, Q 2.0, -2 dB", quantise(peaking(3500, 2.0, -2.0))),
    ("peaking 6 kHz, Q 1.0, +1.5 dB", quantise(peaking(6000, 1.0, 1.5))),
    ("peaking 8 kHz, Q 2.0, -2 dB", quantise(peaking(8000, 2.0, -2.0))),
    ("peaking 10 kHz, Q 1.4, +1 dB", quantise(peaking(10000, 1.4, 1.0))),
    ("peaking 12.5 kHz, Q 1.4, -1.5 dB", quantise(peaking(12500, 1.4, -1.5))),
    ("pass-through", IDENTITY),
]

MBDRC_SECTIONS = [
    ("fixed: crossover low-pass 300 Hz", [6292, 12584, 6292, -32619899, 15867851]),
    ("crossover high-pass 300 Hz, Q 0.7071", quantise(high_pass(300, 1 / math.sqrt(2)))),
    ("crossover low-pass 2 kHz, Q 0.7071", quantise(low_pass(2000, 1 / math.sqrt(2)))),
    ("crossover high-pass 2 kHz, Q 0.7071", quantise(high_pass(2000, 1 / math.sqrt(2)))),
    ("unused", ZERO),
] + [("unused", ZERO)] * 5


def check(kind, s):
    b0, b1, b2, a1, a2 = s
    dc = (b0 + b1 + b2) - (ONE + a1 + a2)
    nyquist = (b0 - b1 + b2) - (ONE - a1 + a2)
    if kind.startswith(("fixed: low", "low", "crossover low")):
        assert abs(dc) <= 3, (kind, dc)
    if kind.startswith(("high", "crossover high")):
        assert abs(nyquist) <= 3, (kind, nyquist)
    if kind.startswith("peaking"):
        assert b1 == a1 and abs(dc) <= 3 and abs(nyquist) <= 3, (kind, dc, nyquist)


def emit(name, sections):
    for half in (0, 5):
        print(f"    // {name}_{half}")
        for index, (kind, s) in enumerate(sections[half:half + 5], start=half):
            check(kind, s)
            print("    " + ", ".join(str(v) for v in s) + f",  // {index}: {kind}")


if __name__ == "__main__":
    emit("EQ_BIQUAD_COEFF", EQ_SECTIONS)
    emit("MBDRC_BIQUAD_COEFF", MBDRC_SECTIONS)
