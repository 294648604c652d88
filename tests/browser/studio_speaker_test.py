#!/usr/bin/python3
"""The studio's speaker panel, in Debian's chromium, headless.

smartpa-tune studio --speaker with the example's profile, on a copy of the example:
mode 2 shows the panel with the excursion and power curves, flat and with the
equaliser, Xmax and the rating, the excursion finding of band 2 and MAX_TEMPERATURE in
degrees C; lowering band 2's gain in its design's field redraws the curve and the
finding goes; mode 1, which the profile does not play, hides the panel. Keeps a
screenshot.

Usage: studio_speaker_test.py SMARTPA-TUNE TUNING-FILE PROFILE OUT-DIR
"""
import os
import shutil
import sys
import tempfile

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from headless import browser, fail
from studio_page_test import open_page, resize, start_studio

WINDOW = (1400, 1800)


def main():
    if len(sys.argv) != 5:
        fail(__doc__)
    tool, source, profile, out = sys.argv[1:]
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="studio_speaker_test.")
    path = os.path.join(work, "tuning.txt")
    shutil.copyfile(source, path)
    studio, address = start_studio(tool, path, "--speaker", os.path.abspath(profile))
    driver = browser(os.path.join(work, "profile"), WINDOW)
    try:
        wait = open_page(driver, address, 30)
        body = lambda d: d.find_element(By.TAG_NAME, "body")
        Select(driver.find_element(By.ID, "mode")).select_by_value("2")
        wait.until(lambda d: body(d).get_attribute("data-mode") == "2")
        panel = wait.until(lambda d: d.find_element(By.ID, "speaker-panel"))
        wait.until(lambda d: panel.is_displayed())
        for plot, curves in (("speaker-excursion", ("excursion", "flat-excursion", "xmax")),
                             ("speaker-power", ("power", "flat-power", "rating"))):
            for curve in curves:
                paths = driver.find_elements(By.CSS_SELECTOR, f'#{plot} path[data-curve="{curve}"]')
                if len(paths) != 1 or driver.execute_script("return arguments[0].getBBox().width", paths[0]) < 300:
                    fail(f"{plot}: the {curve} curve is not drawn across the plot")
        findings = driver.find_element(By.ID, "speaker-findings").text
        if "excursion" not in findings or "EQ_BIQUAD_COEFF_0[2]" not in findings:
            fail(f"mode 2's speaker findings: {findings!r}")
        if "MAX_TEMPERATURE = 90 C" not in findings:
            fail(f"mode 2's declared temperature is not shown in C: {findings!r}")
        before = driver.find_element(By.CSS_SELECTOR, '#speaker-excursion path[data-curve="excursion"]').get_attribute("d")
        band = driver.find_element(By.CSS_SELECTOR, 'tr[data-variable="EQ_BIQUAD_COEFF_0"] .part[data-section="2"]')
        gain = band.find_element(By.CSS_SELECTOR, 'input[data-field="gain"]')
        # Typed over, as a person does: a field emptied and left shows its number again.
        gain.send_keys(Keys.CONTROL, "a")
        gain.send_keys("1\n")
        wait.until(lambda d: d.find_element(By.CSS_SELECTOR, '#speaker-excursion path[data-curve="excursion"]')
                   .get_attribute("d") != before, "the excursion is not redrawn after an edit of band 2")
        wait.until(lambda d: "excursion" not in d.find_element(By.ID, "speaker-findings").text,
                   "the excursion finding stays with band 2 at +1 dB")
        driver.save_screenshot(os.path.join(out, "studio-speaker.png"))
        # On a phone the panel's plots are drawn at their size: their text stays readable.
        resize(driver, wait, (390, 844))
        smallest = driver.execute_script("""
          const texts = [...document.querySelectorAll('#speaker-panel .plot text')].filter((t) => t.getClientRects().length);
          return Math.min(...texts.map((t) => parseFloat(getComputedStyle(t).fontSize) * t.getScreenCTM().a));""")
        if smallest < 10:
            fail(f"at 390 px the speaker plots' text is {smallest:.1f} px at the smallest")
        driver.find_element(By.ID, "speaker-panel").screenshot(os.path.join(out, "studio-speaker-390.png"))
        driver.set_window_size(*WINDOW)
        driver.find_element(By.ID, "revert").click()
        wait.until(lambda d: body(d).get_attribute("data-edits") == "0")
        Select(driver.find_element(By.ID, "mode")).select_by_value("1")
        wait.until(lambda d: body(d).get_attribute("data-mode") == "1" and not panel.is_displayed(),
                   "mode 1, which the profile does not play, still shows the speaker panel")
    finally:
        driver.quit()
        studio.terminate()
        studio.wait()
    shutil.rmtree(work)
    print(f"studio speaker panel: curves, findings and declared units drawn, redrawn on an edit; screenshot in {out}")


if __name__ == "__main__":
    main()
