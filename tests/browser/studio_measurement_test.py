#!/usr/bin/python3
"""The studio's measurement, target and Fit, in Debian's chromium, headless.

On a copy of the example, mode 0: picks a measurement file too large for a request and
finds the refusal naming the limit; picks examples/speaker.frd (the README's) and finds
the measured, target, predicted and residual curves drawn; sets a target in words and the
Fit's limits, presses Fit, and finds the fitted bands as edits, the curves redrawn and
the saved cascade drawn as a ghost beside the edited one; at 1,024 px scrolled to Fit, the
values still in view; saves, finds the signature state gone from verified to changed, and
checks with smartpa-tune decode that the file holds the fitted bands. Then a Fit that sets
both equaliser arrays, and Revert, are each one step of Undo, and Ctrl+Z in the target's
words is that field's own. Keeps screenshots.

Usage: studio_measurement_test.py SMARTPA-TUNE TUNING-FILE MEASUREMENT OUT-DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from headless import browser, fail
from studio_page_test import decode, field_value, start_studio

WINDOW = (1400, 1300)
CURVES = ("measured", "target", "predicted", "residual")


def check_values_in_view(driver, out):
    """On a small laptop, the values stay in view while the page is scrolled to Fit."""
    driver.set_window_size(1024, 768)
    driver.execute_script("document.getElementById('fit').scrollIntoView({block: 'end'})")
    top = driver.execute_script("return document.getElementById('values').getBoundingClientRect().top")
    driver.save_screenshot(os.path.join(out, "studio-measurement-1024.png"))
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
    wait.until(edited("1"))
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
    driver = browser(os.path.join(work, "profile"), WINDOW)
    try:
        wait = WebDriverWait(driver, 30, ignored_exceptions=[StaleElementReferenceException])
        body = lambda d: d.find_element(By.TAG_NAME, "body")
        driver.get(address)
        wait.until(lambda d: body(d).get_attribute("data-ready") == "yes")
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
        check_values_in_view(driver, out)

        driver.find_element(By.ID, "save").click()
        wait.until(lambda d: body(d).get_attribute("data-saved"))
        wait.until(lambda d: signature(d) == "changed", "after the save the page still says the file is as signed")
        saved = decode(tool, path, 0)["EQ_BIQUAD_COEFF_0"]
        fitted = report.split("band 2: ")[1].split("\n")[0]
        if fitted not in saved:
            fail(f"the saved EQ_BIQUAD_COEFF_0, {saved!r}, does not hold the fitted band 2, {fitted!r}")
        check_fit_and_revert_steps(driver, wait, out)
    finally:
        driver.quit()
        studio.terminate()
        studio.wait()
    shutil.rmtree(work)
    print(f"studio: measurement refused over the limit, four curves, Fit, ghost, saved; screenshot in {out}")


if __name__ == "__main__":
    main()
