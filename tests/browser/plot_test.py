#!/usr/bin/python3
"""smartpa-tune plot's SVG as a person sees it, in Debian's chromium, headless.

Plots mode 1 of the example (each panel's range follows its curves) and a block whose
curves leave a fixed range, opens each SVG, and checks what the eye relies on: every
text stays inside the picture, the clip marks are drawn filled where curves leave the
range, the flat sections' dotted line is drawn, and no curve is filled. Then modes 1
and 2 overlaid with a measurement: the measured, target, predicted and residual curves
drawn, and the legends naming each mode. Last modes 0 and 2 overlaid with the example's
speaker profile beside the example: each mode's excursion and power drawn, the flat
cascade's once, Xmax and the rating. Keeps a screenshot of each.

Usage: plot_test.py SMARTPA-TUNE TUNING-FILE OUT-DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

from headless import browser, fail
from studio_measurement_test import close_colours


WINDOW = (1120, 1180)  # the whole picture, 1100 by 1030, inside the window
# Bands that are designs, flat, coefficients and all zeros, and curves that leave -3 to 1 dB.
UNITS = """[0]
EQ_NBANDS = 4
EQ_BIQUAD_COEFF_0 = peak 1 kHz +2 dB Q 1.4; notch 100 Hz Q 4; flat; 0.5, 0.25, 0, 0, 0; 0, 0, 0, 0, 0
EQ_BIQUAD_COEFF_5 = flat; flat; flat; flat; lowshelf 200 Hz +12 dB slope 1
[END]
"""

# What the page shows, read through the browser's own layout and style.
MEASURE = """
const svg = document.querySelector('svg');
const width = svg.viewBox.baseVal.width;
const outside = [...svg.querySelectorAll('text')]
    .filter(t => { const b = t.getBBox(); return b.x < 0 || b.x + b.width > width; })
    .map(t => t.textContent);
const marks = [...svg.querySelectorAll('path.clip-mark')];
const flat = [...svg.querySelectorAll('path.flat')];
const curves = [...svg.querySelectorAll('path.section, path.cascade')];
return {
  outside: outside,
  marks: marks.length,
  unfilled_marks: marks.filter(m => getComputedStyle(m).fill === 'none' ||
                                    m.getBBox().width * m.getBBox().height === 0).length,
  flat: flat.length,
  undotted_flat: flat.filter(f => getComputedStyle(f).strokeDasharray === 'none' ||
                                  f.getBBox().width === 0).length,
  filled_curves: curves.filter(c => getComputedStyle(c).fill !== 'none').length,
};
"""



# The four curves of a measurement beside two tunings, and the names in the legends.
MEASURED = """
const svg = document.querySelector('svg');
const drawn = c => [...svg.querySelectorAll('path.' + c)].filter(p => p.getBBox().width > 100).length;
const legends = [...svg.querySelectorAll('text.legend')].map(t => t.textContent);
return {
  measured: drawn('measured'), target: drawn('target'), predicted: drawn('predicted'),
  residual: drawn('residual'), cascade: drawn('cascade'),
  named: ['mode 1: cascade', 'mode 2: cascade', 'mode 1: predicted', 'mode 2: residual']
      .filter(n => !legends.some(l => l.startsWith(n))),
};
"""


# The speaker's panels of two tunings overlaid.
SPEAKER = """
const svg = document.querySelector('svg');
const drawn = c => [...svg.querySelectorAll('path.' + c)].filter(p => p.getBBox().width > 100).length;
return {excursion: drawn('excursion'), flat_excursion: drawn('flat-excursion'), power: drawn('power'),
        flat_power: drawn('flat-power'), limit: drawn('limit')};
"""


def measurement(path):
    """A measured response: a broad dip at 1 kHz and falling highs, 500 points."""
    import math
    with open(path, "w") as f:
        f.write("* Freq(Hz) SPL(dB) Phase(degrees)\n")
        for i in range(500):
            hz = 20 * 1000 ** (i / 499)
            db = 85 - 5 * math.exp(-math.log2(hz / 1000) ** 2) - 3 * max(0.0, math.log2(hz / 5000))
            f.write(f"{hz:.3f} {db:.3f} 0\n")


def run(*command):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"{' '.join(command)}: {result.stderr}")



# The strokes of the curves in the equaliser's panel, where bands, cascades and the
# measurement's curves meet.
EQUALISER_COLOURS = """
const panel = document.querySelector('g.panel');
return [...new Set([...panel.querySelectorAll('path.section, path.cascade, path.measured, path.target, '
                    + 'path.predicted, path.residual')].map((p) => p.getAttribute('stroke')))];
"""


def check_colours(colours):
    """Every two colours the equaliser's panel draws lie as far apart as the studio's do."""
    close = close_colours((c, c) for c in colours)
    if len(colours) < 6 or close:
        fail(f"plot with a measurement: curves that share the equaliser's panel nearly share a colour: {close}")


def main():
    if len(sys.argv) != 4:
        fail(__doc__)
    tool, example, out = sys.argv[1:]
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="plot_test.")
    units, clipped = os.path.join(work, "clipped.units"), os.path.join(work, "clipped.txt")
    with open(units, "w") as f:
        f.write(UNITS)
    run(tool, "encode", units, "-o", clipped)
    plots = {"plot.png": [example, "--mode", "1"],
             "plot-clipped.png": [clipped, "--mode", "0", "--db-range", "-3:1"]}
    driver = browser(os.path.join(work, "profile"), WINDOW)
    try:
        for screenshot, arguments in plots.items():
            svg = os.path.join(work, screenshot.replace(".png", ".svg"))
            run(tool, "plot", *arguments, "-o", svg)
            driver.get("file://" + svg)
            seen = driver.execute_script(MEASURE)
            driver.save_screenshot(os.path.join(out, screenshot))
            name = f"plot {' '.join(arguments[1:])}"
            if seen["outside"]:
                fail(f"{name}: texts run out of the picture: {seen['outside']}")
            if seen["marks"] == 0 or seen["unfilled_marks"]:
                fail(f"{name}: {seen['marks']} clip marks, {seen['unfilled_marks']} of them not drawn")
            if seen["flat"] == 0 or seen["undotted_flat"]:
                fail(f"{name}: {seen['flat']} flat lines, {seen['undotted_flat']} of them not drawn dotted")
            if seen["filled_curves"]:
                fail(f"{name}: {seen['filled_curves']} curves are filled")
        frd = os.path.join(work, "measured.frd")
        measurement(frd)
        svg = os.path.join(work, "plot-measured.svg")
        run(tool, "plot", example, "--mode", "1", "--against-mode", "2", "--measured", frd,
            "--target", "tilt -0.5 dB/oct, bass +3 dB below 150 Hz", "-o", svg)
        driver.get("file://" + svg)
        seen = driver.execute_script(MEASURE)
        curves = driver.execute_script(MEASURED)
        driver.save_screenshot(os.path.join(out, "plot-measured.png"))
        if seen["outside"]:
            fail(f"plot with a measurement: texts run out of the picture: {seen['outside']}")
        check_colours(driver.execute_script(EQUALISER_COLOURS))
        wanted = {"measured": 1, "target": 2, "predicted": 2, "residual": 2, "cascade": 2}
        if any(curves[k] != n for k, n in wanted.items()):
            fail(f"plot with a measurement: curves drawn {curves}, wanted {wanted}")
        if curves["named"]:
            fail(f"plot with a measurement: no legend names {curves['named']}")
        svg = os.path.join(work, "plot-speaker.svg")
        profile = os.path.join(os.path.dirname(example), "speaker.toml")
        run(tool, "plot", example, "--mode", "0", "--against-mode", "2", "--speaker", profile, "-o", svg)
        driver.set_window_size(1120, 2000)  # two panels more
        driver.get("file://" + svg)
        seen = driver.execute_script(MEASURE)
        speaker = driver.execute_script(SPEAKER)
        driver.save_screenshot(os.path.join(out, "plot-speaker.png"))
        if seen["outside"] or seen["filled_curves"]:
            fail(f"plot with a speaker: texts outside {seen['outside']}, {seen['filled_curves']} curves filled")
        wanted = {"excursion": 2, "flat_excursion": 1, "power": 2, "flat_power": 1, "limit": 2}
        if speaker != wanted:
            fail(f"plot with a speaker: curves drawn {speaker}, wanted {wanted}")
    finally:
        driver.quit()
    shutil.rmtree(work)
    print(f"plots: legends inside, clip marks and flat lines drawn, a measurement's curves beside two modes, "
          f"a speaker's excursion and power; "
          f"screenshots in {out}")


if __name__ == "__main__":
    main()
