#!/usr/bin/python3
"""The studio's measurement, target and Fit, in Debian's chromium, headless.

On a copy of the example, mode 0: picks a measurement file too large for a request and
finds the refusal naming the limit; picks examples/speaker.frd (the README's) and finds
the measured, target, predicted and residual curves drawn; sets a target in words and the
Fit's limits, presses Fit, and finds the fitted bands as edits, the curves redrawn and
the saved cascade drawn as a ghost beside the edited one, the legend grouped, the fit range
shaded where it lies and the palette's colours apart; at 1,024 px scrolled to Fit, the
values still in view; saves, finds the signature state gone from verified to changed, and
checks with smartpa-tune decode that the file holds the fitted bands. Then a Fit that sets
both equaliser arrays, and Revert, are each one step of Undo, and Ctrl+Z in the target's
words is that field's own; another mode drops the Fit's report. Keeps screenshots.

Usage: studio_measurement_test.py SMARTPA-TUNE TUNING-FILE MEASUREMENT OUT-DIR
"""
import itertools
import os
import shutil
import sys
import tempfile

import colorspacious

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import Select

from headless import browser, fail
from studio_page_test import decode, field_value, open_page, page_errors, start_studio

WINDOW = (1400, 1300)
CURVES = ("measured", "target", "predicted", "residual")
# The least distance in CAM02-UCS (about 1 is a difference just seen) between the colours
# of any two curves that can share a panel. Thin lines need far more than patches do; the
# pairs the eye took for one colour were 8 and 17 apart.
LEAST_COLOUR_DISTANCE = 25


def close_colours(named):
    """Each two of named's (name, "#rrggbb") pairs whose colours lie nearer than
    LEAST_COLOUR_DISTANCE, as (name, name, distance)."""
    rgb = lambda c: [int(c[i:i + 2], 16) for i in (1, 3, 5)]
    return [(a, b, round(d, 1)) for (a, ca), (b, cb) in itertools.combinations(named, 2)
            if (d := colorspacious.deltaE(rgb(ca), rgb(cb), input_space="sRGB255")) < LEAST_COLOUR_DISTANCE]


def check_colours(driver):
    """Every two colours of the palette, all of which can share the equaliser's panel, lie
    far apart; and every curve drawn takes its colour from it."""
    palette = driver.execute_script("return curves.COLOURS")
    colours = {f"band {i}": c for i, c in enumerate(palette.pop("bands"))}
    colours.update(palette)
    close = close_colours(colours.items())
    if close:
        fail(f"curves that can share a panel nearly share a colour: {close}")
    drawn = set(driver.execute_script(
        "return [...document.querySelectorAll('.plot path.curve')].map((p) => p.getAttribute('stroke'))"))
    if not drawn or drawn - set(colours.values()):
        fail(f"curves drawn in colours outside the palette: {drawn - set(colours.values())}")


# Where the fit range's shade lies on the frequency axis, read back in Hz through the axis'
# own labels (100 Hz and 1 kHz).
FIT_RANGE = """
const svg = document.getElementById('eq-plot');
const shade = svg.querySelector('rect.fit-range').getBBox();
const at = (label) => [...svg.querySelectorAll('text.xtick')].find((t) => t.textContent === label).getBBox();
const x100 = at('100').x + at('100').width / 2, x1k = at('1k').x + at('1k').width / 2;
const hz = (x) => 100 * 10 ** ((x - x100) / (x1k - x100));
return [hz(shade.x), hz(shade.x + shade.width)];
"""


def check_legends(driver, wait, low, high):
    """Beside a measurement the legend is grouped: the cascade, the bands folded (opened by
    a click, and kept open over a redraw), and the measurement's curves with the fit range in
    a group of their own; the range shaded over the frequencies it names."""
    group = lambda d, name: d.find_element(By.CSS_SELECTOR, f'#eq-legend .legend-group[data-group="{name}"]')
    keys = lambda d, name: [li.get_attribute("data-curve")
                            for li in group(d, name).find_elements(By.CSS_SELECTOR, "li[data-curve]")]
    if keys(driver, "measurement") != [*CURVES, "fit-range"] or keys(driver, "cascade")[0] != "cascade" or \
            not all(k.startswith("band-") for k in keys(driver, "bands")):
        fail(f"the legend is not grouped: {[keys(driver, n) for n in ('cascade', 'bands', 'measurement')]}")
    bands = group(driver, "bands")
    if bands.tag_name != "details" or bands.get_attribute("open") is not None:
        fail("beside a measurement the bands' legend is not folded")
    bands.find_element(By.TAG_NAME, "summary").click()
    wait.until(lambda d: group(d, "bands").get_attribute("open") is not None)
    shaded = driver.execute_script(FIT_RANGE)
    if abs(shaded[0] / low - 1) > 0.02 or abs(shaded[1] / high - 1) > 0.02:
        fail(f"the fit range {low}-{high} Hz is shaded over {shaded[0]:.0f}-{shaded[1]:.0f} Hz")
    named = group(driver, "measurement").find_element(By.CSS_SELECTOR, 'li[data-curve="fit-range"]').text
    if named != f"fit range: {low:g} Hz to {high / 1000:g} kHz":
        fail(f"the fit range's legend says {named!r}")


def check_mode_switch(driver, wait):
    """Another mode drops the Fit's report and message, which were of the mode fitted."""
    Select(driver.find_element(By.ID, "mode")).select_by_value("1")
    wait.until(EC.alert_is_present())
    driver.switch_to.alert.accept()  # the edits not saved are dropped
    wait.until(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-mode") == "1")
    left = driver.find_element(By.ID, "fit-report").get_attribute("textContent") + \
        driver.find_element(By.ID, "measure-message").text
    if left:
        fail(f"the Fit of mode 0 is still shown on mode 1: {left[:80]!r}")


def check_values_in_view(driver, out):
    """On a small laptop, the values stay in view while the page is scrolled to Fit."""
    driver.set_window_size(1024, 768)
    driver.execute_script("document.getElementById('fit').scrollIntoView({block: 'end'})")
    top = driver.execute_script("return document.getElementById('values').getBoundingClientRect().top")
    driver.save_screenshot(os.path.join(out, "studio-measurement-1024.png"))
    driver.set_window_size(390, 844)
    driver.execute_script("document.getElementById('eq-plot').scrollIntoView()")
    driver.save_screenshot(os.path.join(out, "studio-measurement-390.png"))
    driver.set_window_size(*WINDOW)
    if not 0 <= top <= 20:
        fail(f"scrolled to Fit at 1,024 px, the values are out of view (their top at {top:.0f} px)")


def check_fit_and_revert_steps(driver, wait, out):
    """A Fit that sets both equaliser arrays is one step of Undo; Revert is one too, so
    Undo brings the edits back."""
    body = driver.find_element(By.TAG_NAME, "body")
    edited = lambda count: lambda d: body.get_attribute("data-edits") == count
    bands = driver.find_element(By.CSS_SELECTOR, 'input[data-variable="EQ_NBANDS"]')
    bands.clear()
    bands.send_keys("7\n")
    # Once redrawn: the legend grows with the bands, and would move Fit under the click.
    wait.until(lambda d: edited("1")(d) and "cascade of 7 bands" in d.find_element(By.ID, "eq-legend").text)
    field = driver.find_element(By.ID, "fit-bands")
    field.clear()
    field.send_keys("4-6")
    driver.find_element(By.ID, "fit").click()
    wait.until(lambda d: body.get_attribute("data-fitted") == "2" and body.get_attribute("data-edits") == "3",
               "the Fit of bands 4 to 6 did not edit both equaliser arrays")
    fitted = driver.execute_script("return edits.all")
    driver.find_element(By.ID, "undo").click()
    wait.until(edited("1"), "one Undo did not take back the whole Fit")
    driver.find_element(By.ID, "redo").click()
    wait.until(edited("3"), "one Redo did not bring back the whole Fit")
    driver.find_element(By.ID, "revert").click()
    wait.until(lambda d: edited("0")(d) and field_value(d, "EQ_NBANDS") == "5", "Revert left edits")
    driver.find_element(By.ID, "undo").click()
    wait.until(lambda d: d.execute_script("return edits.all") == fitted and
               field_value(d, "EQ_NBANDS") == "7",
               "Undo after Revert did not bring back the edits")
    # Ctrl+Z in the target's words is that field's own, not a step of the edits.
    words = driver.find_element(By.ID, "target-words")
    words.send_keys(" x", Keys.CONTROL, "z")
    if body.get_attribute("data-edits") != "3":
        fail("Ctrl+Z in the target's words took back an edit of the values")
    driver.save_screenshot(os.path.join(out, "studio-undo-fit.png"))


def main():
    if len(sys.argv) != 5:
        fail(__doc__)
    tool, source, speaker, out = sys.argv[1:]
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="studio_measurement_test.")
    path = os.path.join(work, "tuning.txt")
    shutil.copyfile(source, path)
    shutil.copyfile(source + ".sig", path + ".sig")  # signed: verified until the save
    # 12,000 points, some 400 KB: more than a request body may hold.
    large = os.path.join(work, "large.frd")
    with open(large, "w") as f:
        for i in range(12000):
            f.write(f"{20 * 1000 ** (i / 11999):.9f} {80 + (i % 7) * 0.0123456789:.9f} {i * 0.001:.9f}\n")
    studio, address = start_studio(tool, path)
    driver = browser(os.path.join(work, "profile"), WINDOW, console=True)
    try:
        wait = open_page(driver, address, 30)
        body = lambda d: d.find_element(By.TAG_NAME, "body")
        signature = lambda d: d.find_element(By.ID, "signature").get_attribute("data-state")
        if signature(driver) != "verified":
            fail(f"a copy of the signed example shows the signature state {signature(driver)!r}")

        driver.find_element(By.ID, "measured-file").send_keys(large)
        wait.until(lambda d: body(d).get_attribute("data-measurement-refused") == "measured")
        refusal = driver.find_element(By.ID, "measure-message").text
        if "262144 bytes" not in refusal:
            fail(f"a file over the body limit: the page says {refusal!r}, not the limit")

        driver.find_element(By.ID, "measured-file").send_keys(os.path.abspath(speaker))
        wait.until(lambda d: body(d).get_attribute("data-measurement-curves") == "4")
        with open(speaker) as f:
            lines = len(f.read().splitlines())
        picked = driver.find_element(By.ID, "measure-message").text
        if picked != f"measured speaker.frd: {lines} lines":
            fail(f"picking speaker.frd ({lines} lines) says {picked!r}")
        for curve in CURVES:
            paths = driver.find_elements(By.CSS_SELECTOR, f"#eq-plot path.{curve}")
            if len(paths) != 1 or driver.execute_script("return arguments[0].getBBox().width", paths[0]) < 300:
                fail(f"the {curve} curve is not drawn across the plot")
        before = driver.find_element(By.CSS_SELECTOR, "#eq-plot path.predicted").get_attribute("d")

        words = driver.find_element(By.ID, "target-words")
        words.clear()
        words.send_keys("tilt -0.5 dB/oct\n")
        for field, value in (("fit-bands", "2-4"), ("fit-range", "300-10000")):
            element = driver.find_element(By.ID, field)
            element.clear()
            element.send_keys(value)
        driver.find_element(By.ID, "fit").click()
        wait.until(lambda d: body(d).get_attribute("data-fitted") == "1")
        report = driver.find_element(By.ID, "fit-report").text
        if "after:" not in report or "band 2: " not in report:
            fail(f"the fit's report: {report!r}")
        wait.until(lambda d: d.find_element(By.CSS_SELECTOR, "#eq-plot path.predicted").get_attribute("d") != before and
                   d.find_elements(By.CSS_SELECTOR, "#eq-plot path.ghost"))
        if not driver.find_elements(By.CSS_SELECTOR, 'tr.edited[data-variable="EQ_BIQUAD_COEFF_0"]'):
            fail("the fitted bands are not shown as an edit of EQ_BIQUAD_COEFF_0")
        legends = driver.find_element(By.ID, "eq-legend").text
        for label in ("saved cascade", "measured (median", "target: tilt -0.5 dB/oct", "predicted", "residual"):
            if label not in legends:
                fail(f"no legend names {label!r}: {legends!r}")
        driver.save_screenshot(os.path.join(out, "studio-measurement.png"))
        check_legends(driver, wait, 300, 10000)
        check_colours(driver)
        check_values_in_view(driver, out)

        driver.find_element(By.ID, "save").click()
        wait.until(lambda d: body(d).get_attribute("data-saved"))
        wait.until(lambda d: signature(d) == "changed", "after the save the page still says the file is as signed")
        saved = decode(tool, path, 0)["EQ_BIQUAD_COEFF_0"]
        fitted = report.split("band 2: ")[1].split("\n")[0]
        if fitted not in saved:
            fail(f"the saved EQ_BIQUAD_COEFF_0, {saved!r}, does not hold the fitted band 2, {fitted!r}")
        check_fit_and_revert_steps(driver, wait, out)
        if driver.find_element(By.CSS_SELECTOR, '#eq-legend details[data-group="bands"]').get_attribute("open") is None:
            fail("the bands' legend, opened, was folded again by the redraws since")
        check_mode_switch(driver, wait)
        # The request over the limit is refused as it should; nothing else is an error.
        errors = page_errors(driver, ("the server responded with a status of 413",))
        if errors:
            fail(f"the page's console holds errors: {errors}")
    finally:
        driver.quit()
        studio.terminate()
        studio.wait()
    shutil.rmtree(work)
    print(f"studio: measurement refused over the limit, four curves, Fit, ghost, saved; screenshot in {out}")


if __name__ == "__main__":
    main()
