#!/usr/bin/python3
"""Unsaved edits across a restart, and signing from the studio, in Debian's chromium, headless.

On a copy of the example, with the journal in a scratch cache folder: an edit of VOLUME is
kept, the studio is stopped and the tab closed, the file is changed outside, and a new
studio (a new port, a new token) offers the edit back; taken, it is laid over the file as
it is now and listed in the conflict panel. Saved, the page shows the real sign command
with the development keys, the scope typed (product alpha, security version 2) goes into
the command, and Sign signs: the signature state turns verified and smartpa-sign show
reads the scope. Then an edit kept and declined after a restart is offered no more, and
a studio without keys shows the command's placeholders as such, with no Sign button.
Keeps screenshots studio-journal.png and studio-sign.png.

Usage: studio_journal_sign_test.py SMARTPA-TUNE TUNING-FILE KEYS-DIR OUT-DIR
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile

from selenium.webdriver.common.by import By

from headless import browser, fail
from studio_page_test import open_page, open_volume, start_studio

WINDOW = (1400, 1000)


def stop(studio):
    studio.send_signal(signal.SIGTERM)
    if studio.wait(timeout=20) != 0:
        fail(f"the studio ended with status {studio.returncode} on SIGTERM")


class Page:
    """One tab on one studio's address, in a browser of its own: closed, nothing of it stays."""

    def __init__(self, work, name, address):
        self.driver = browser(os.path.join(work, f"profile-{name}"), WINDOW)
        try:
            self.wait = open_page(self.driver, address, 30)
        except Exception:
            self.fail_with_state("the page did not load")

    def data(self, name):
        return self.driver.find_element(By.TAG_NAME, "body").get_attribute(f"data-{name}")

    def until(self, condition, message):
        try:
            self.wait.until(lambda d: condition())
        except Exception:
            self.fail_with_state(message)

    def fail_with_state(self, message):
        """Fails with message and the state of the page's journal and edits."""
        fail(f"{message} (journal {self.data('journal')!r}, edits {self.data('edits')!r})")

    def edit_volume(self, value):
        volume = open_volume(self.driver)
        volume.clear()
        volume.send_keys(value + "\n")
        self.until(lambda: self.data("edits") == "1" and self.data("journal") == "kept",
                   f"the edit VOLUME {value} was not kept")

    def save(self):
        before = self.data("saved")
        self.driver.find_element(By.ID, "save").click()
        self.until(lambda: self.data("saved") not in (None, before), "the save did not end")

    def text(self, element):
        return self.driver.find_element(By.ID, element).text

    def close(self):
        if self.driver:
            self.driver.quit()
            self.driver = None


def main():
    if len(sys.argv) != 5:
        fail(__doc__)
    tool, source, keys, out = sys.argv[1:]
    sign_tool = os.path.join(os.path.dirname(tool), "smartpa-sign")
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="studio_journal_sign_test.")
    path = os.path.join(work, "tuning.txt")
    shutil.copyfile(source, path)
    env = dict(os.environ, XDG_CACHE_HOME=os.path.join(work, "cache"))
    user_key, cert = os.path.join(keys, "user_private.pem"), os.path.join(keys, "user.cert")
    with_keys = ("--user-key", user_key, "--cert", cert)
    runs = []

    def run(name, *options):
        """A studio on the file, and a tab of a browser of its own on its address."""
        studio, address = start_studio(tool, path, *options, env=env)
        runs.append((studio, None))
        page = Page(work, name, address)
        runs[-1] = (studio, page)
        return studio, page

    def end(studio, page):
        stop(studio)
        page.close()

    try:
        studio, page = run("first", *with_keys)
        page.until(lambda: page.data("journal") == "none", "a first studio on the file offered edits")
        page.edit_volume("-3")
        end(studio, page)
        with open(path) as f:
            text = f.read()
        with open(path, "w") as f:  # another editor changes mode 2's volume
            f.write(text.replace("VOLUME,-33554432", "VOLUME,-16777216"))

        # A new studio: another port and token, so nothing the old page's origin kept is seen.
        studio, page = run("second", *with_keys)
        page.until(lambda: page.data("journal") == "offered", "the new studio did not offer the edit back")
        if "VOLUME" not in page.text("journal-message"):
            fail(f"the offer does not name VOLUME: {page.text('journal-message')!r}")
        page.driver.save_screenshot(os.path.join(out, "studio-journal.png"))
        page.driver.find_element(By.ID, "journal-take").click()
        page.until(lambda: page.data("edits") == "1" and page.data("conflict") == "yes",
                   "the edit taken back over the changed file is not in the conflict panel")
        rows = page.driver.find_elements(By.CSS_SELECTOR, '#conflict-edits tr[data-variable="VOLUME"]')
        if len(rows) != 1:
            fail("the conflict panel does not list VOLUME")
        if open_volume(page.driver).get_attribute("value") != "-3":
            fail("the edit taken back is not in its field")
        page.save()
        command = page.text("sign-command")
        if user_key not in command or cert not in command or page.driver.find_elements(By.CSS_SELECTOR, "#sign-command var"):
            fail(f"with keys, the sign command is not the real one: {command!r}")
        page.driver.find_element(By.ID, "sign-product").send_keys("alpha")
        page.driver.find_element(By.ID, "sign-version").send_keys("2")
        page.driver.find_element(By.ID, "sign-note").click()  # the field's change
        page.until(lambda: "--product alpha --security-version 2 " in page.text("sign-command"),
                   "the scope typed is not in the command")
        page.driver.find_element(By.ID, "sign").click()
        page.until(lambda: page.data("signed") is not None, "Sign did not end")
        if page.data("signed") != "yes":
            fail(f"Sign was refused: {page.text('sign-result')!r}")
        page.until(lambda: page.driver.find_element(By.ID, "signature").get_attribute("data-state") == "verified",
                   "the signature state is not verified after Sign")
        told = page.text("saved-message") + " " + page.text("sign-lead")
        if "until it is signed again" in told or "Sign it again" in told or "saved and signed " + path not in told:
            fail(f"after Sign the page still asks for a signature: {told!r}")
        page.driver.save_screenshot(os.path.join(out, "studio-sign.png"))
        shown = subprocess.run([sign_tool, "show", path + ".sig"], capture_output=True, text=True).stdout
        if "scope:           product alpha, security version 2" not in shown:
            fail(f"smartpa-sign show does not read the scope signed:\n{shown}")
        if page.data("journal") != "none":
            fail("the journal still holds the saved edits")
        end(studio, page)

        # An edit declined after a restart is offered no more; without keys, placeholders.
        for name, offered, answer in (("third", "none", None), ("fourth", "offered", "journal-drop"),
                                      ("fifth", "none", None)):
            studio, page = run(name)
            page.until(lambda: page.data("journal") == offered, f"the {name} studio: the journal is not {offered!r}")
            if answer:
                page.driver.find_element(By.ID, answer).click()
                page.until(lambda: page.data("journal") == "declined", "the offer was not declined")
                if page.data("edits") != "0":
                    fail("a declined edit was laid over the file")
            elif name == "third":
                page.edit_volume("-9")
            if name != "fifth":
                end(studio, page)
        page.edit_volume("-12")
        page.save()
        placeholders = [v.text for v in page.driver.find_elements(By.CSS_SELECTOR, "#sign-command var")]
        if placeholders != ["USER.pem", "USER.cert"] or "stand for your user key" not in page.text("sign-note"):
            fail(f"without keys, the placeholders are not shown as such: {placeholders}, {page.text('sign-note')!r}")
        if page.driver.find_element(By.ID, "sign").is_displayed():
            fail("a studio without keys shows a Sign button")
    finally:
        for studio, page in runs:
            if page:
                page.close()
            if studio.poll() is None:
                studio.kill()
    shutil.rmtree(work, ignore_errors=True)
    print("studio journal and signing: passed")


if __name__ == "__main__":
    main()
