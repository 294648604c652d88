"""Headless chromium for the browser tests, started the one way they all need.

chromium and chromedriver are looked up on PATH, or taken from SMARTPA_CHROMIUM and
SMARTPA_CHROMEDRIVER where a browser lives elsewhere.
"""
import os
import shutil
import sys

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def fail(message):
    print(f"FAILED: {message}", file=sys.stderr)
    sys.exit(1)


def program(setting, name):
    path = os.environ.get(setting) or shutil.which(name)
    if not path:
        fail(f"{name} not found on PATH (or set {setting})")
    return path


def browser(profile, window, console=False):
    """A driven chromium with a fresh profile and a fixed window; console: keep the page's
    console messages for the test to read."""
    options = webdriver.ChromeOptions()
    options.binary_location = program("SMARTPA_CHROMIUM", "chromium")
    # No background networking: this machine's closed network refuses it, many times over.
    for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                 f"--user-data-dir={profile}", f"--window-size={window[0]},{window[1]}"):
        options.add_argument(flag)
    if console:
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # chromium's sandbox refuses to run as root
    driver = webdriver.Chrome(service=Service(program("SMARTPA_CHROMEDRIVER", "chromedriver")),
                              options=options)
    driver.set_window_size(*window)
    return driver
