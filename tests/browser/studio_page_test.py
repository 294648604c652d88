#!/usr/bin/python3
"""The studio as an engineer meets it, in Debian's chromium, headless, through chromedriver.

Opens the printed address, picks mode 1, raises the gain of an equaliser band, waits for
its curve to be redrawn, saves, and checks with `smartpa-tune decode` that the saved file
holds the new band and every other word as before. Keeps a screenshot of the page.

Usage: studio_page_test.py SMARTPA-TUNE TUNING-FILE OUT-DIR
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

WINDOW = (1400, 1000)
BAND = 2          # the band edited, in EQ_BIQUAD_COEFF_0
GAIN_DB = 4.0     # how much it is raised


def fail(message):
    print(f"FAILED: {message}", file=sys.stderr)
    sys.exit(1)


def start_studio(tool, path):
    studio = subprocess.Popen([tool, "studio", path], stdout=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        line = studio.stdout.readline()
        if not line:
            break
        if line.startswith("open "):
            return studio, line.split()[1]
    studio.kill()
    fail("the studio printed no address to open")


def decode(tool, path, mode):
    run = subprocess.run([tool, "decode", path, "--mode", str(mode)], capture_output=True, text=True)
    if run.returncode != 0:
        fail(f"decode {path} --mode {mode}: {run.stderr}")
    # The first line names the file; the values follow, one variable a line.
    return {line.split(" = ")[0].strip(): line.split(" = ", 1)[1].split("  #")[0]
            for line in run.stdout.splitlines()[1:]}


def browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                 f"--user-data-dir={profile}", f"--window-size={WINDOW[0]},{WINDOW[1]}"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # chromium's sandbox refuses to run as root
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_window_size(*WINDOW)
    return driver


def raised(section, gain_db):
    """The band's coefficients with b0, b1 and b2 scaled: its response up by gain_db."""
    words = [float(v) for v in section.split(",")]
    scale = 10 ** (gain_db / 20)
    return ", ".join(f"{v * scale:.8f}" if i < 3 else f"{v:.8f}" for i, v in enumerate(words))


def main():
    if len(sys.argv) != 4:
        fail(__doc__)
    tool, source, out = sys.argv[1:]
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="studio_page_test.")
    path = os.path.join(work, "tuning.txt")
    shutil.copyfile(source, path)
    before = {mode: decode(tool, path, mode) for mode in (0, 1, 2)}
    studio, url = start_studio(tool, path)
    driver = None
    try:
        driver = browser(os.path.join(work, "profile"))
        wait = WebDriverWait(driver, 20)
        driver.get(url)
        wait.until(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-ready") == "yes")

        Select(driver.find_element(By.ID, "mode")).select_by_value("1")
        wait.until(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-mode") == "1")

        band_input = driver.find_element(
            By.CSS_SELECTOR, f'input[data-variable="EQ_BIQUAD_COEFF_0"][data-section="{BAND}"]')
        curve = f'#eq-plot path[data-curve="band-{BAND}"]'
        old_curve = driver.find_element(By.CSS_SELECTOR, curve).get_attribute("d")
        old_cascade = driver.find_element(By.CSS_SELECTOR, '#eq-plot path[data-curve="cascade"]').get_attribute("d")
        new_section = raised(band_input.get_attribute("value"), GAIN_DB)
        band_input.clear()
        band_input.send_keys(new_section)
        wait.until(lambda d: d.find_element(By.CSS_SELECTOR, curve).get_attribute("d") != old_curve and
                   d.find_element(By.ID, "status").text.startswith("unsaved"))
        new_cascade = driver.find_element(By.CSS_SELECTOR, '#eq-plot path[data-curve="cascade"]').get_attribute("d")
        if new_cascade == old_cascade:
            fail("the band's curve was redrawn but the cascade was not")

        driver.find_element(By.ID, "save").click()
        wait.until(lambda d: d.find_element(By.ID, "saved").is_displayed() and
                   d.find_element(By.TAG_NAME, "body").get_attribute("data-saved"))
        sign = driver.find_element(By.ID, "sign-command").text
        if not sign.startswith("smartpa-sign sign ") or not sign.endswith(path):
            fail(f"the reminder to sign names no command for {path}: {sign!r}")
        driver.save_screenshot(os.path.join(out, "studio.png"))
    finally:
        if driver is not None:
            driver.quit()
        studio.send_signal(signal.SIGTERM)
        if studio.wait(timeout=10) != 0:
            fail(f"the studio ended with {studio.returncode} on SIGTERM")

    with open(source, "rb") as original, open(path + "~", "rb") as kept:
        if original.read() != kept.read():
            fail("FILE~ does not hold the file as it was before the save")
    after = {mode: decode(tool, path, mode) for mode in (0, 1, 2)}
    for mode in (0, 2):
        if after[mode] != before[mode]:
            fail(f"mode {mode} changed")
    changed = sorted(name for name in before[1] if before[1][name] != after[1][name])
    if changed != ["EQ_BIQUAD_COEFF_0"]:
        fail(f"mode 1: expected only EQ_BIQUAD_COEFF_0 to change, got {changed}")
    old_sections = before[1]["EQ_BIQUAD_COEFF_0"].split("; ")
    new_sections = after[1]["EQ_BIQUAD_COEFF_0"].split("; ")
    for k, (old, new) in enumerate(zip(old_sections, new_sections)):
        expected = new_section if k == BAND else old
        got = [float(v) for v in new.split(",")]
        want = [float(v) for v in expected.split(",")]
        # The page's value is rounded to whole words of 2^-24 on the way in.
        if any(abs(g - w) > 2 ** -24 for g, w in zip(got, want)):
            fail(f"mode 1 band {k}: expected {expected}, decode shows {new}")
    shutil.rmtree(work)
    print(f"studio page: band {BAND} of mode 1 raised by {GAIN_DB} dB, saved, decoded; "
          f"screenshot {os.path.join(out, 'studio.png')}")


if __name__ == "__main__":
    main()
