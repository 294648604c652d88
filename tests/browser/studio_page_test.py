#!/usr/bin/python3
"""The studio as an engineer meets it, in Debian's chromium, headless, through chromedriver.

On a copy of the example with one faulty line added, opens the printed address, picks mode
1, finds lint's finding beside its line and beside the variable it sets and the diff of
modes 0 and 1, empties and types anew each number of a band's design (the others kept),
sets the gain of an equaliser band in its design's dB field and types an
MBDRC section as coefficients (unstable ones first, whose error the page shows beside the
section and beside Save until they are mended), waits for their curves to be redrawn, saves, and checks
with `smartpa-tune decode` that the saved file holds the new band (as its new design) and
section, and every other word as before. Then the layout and the plots' text at three
widths, undo and redo, a conflict (with a finding on a variable in it, and undo over it),
consent to an error, a cross-origin form and a studio stopped under the page. Keeps
screenshots.

Usage: studio_page_test.py SMARTPA-TUNE TUNING-FILE OUT-DIR
"""
import http.server
import os
import re
import shutil
import threading
import signal
import subprocess
import sys
import tempfile
import time

from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import Select, WebDriverWait

from headless import browser, fail

WINDOW = (1400, 1000)
# The engineer's edit: the gain of a peak band of mode 1, in its dB field.
BAND, OLD_GAIN, NEW_GAIN = 3, "-1.5", "2.5"
# And a section typed as coefficients: MBDRC section 4, all zeros in the example.
MBDRC_SECTION, MBDRC_COEFFICIENTS = 4, "0.5, 0.25, 0, 0, 0"
# Typed on the way there: poles outside the unit circle (a2 = 1.5), an error of the rules.
UNSTABLE_COEFFICIENTS = "1, 0, 0, 0, 1.5"
# A line lint finds fault with, added to section 1 of the copy: read as 256.
FAULTY_LINE = "TONE_DET_MU,256.5"
# Each number of band 3's design (peak 2.5 kHz -1.5 dB Q 1.4) emptied and typed anew: the
# text the section then holds, the others' numbers kept.
DESIGN_RETYPED = (("frequency", "900", "peak 900 Hz -1.5 dB Q 1.4"),
                  ("gain", "4.32", "peak 2500 Hz +4.32 dB Q 1.4"),
                  ("q", "2.53", "peak 2500 Hz -1.5 dB Q 2.53"))
# Refusals the page shows as it should, which the browser's console lists as errors: a
# value half typed ("0.5, 0,"), the 409 of a conflict, the 422 of a save that brings an
# error before the person confirmed it, and the 403s of the cross-origin form (its post
# and the favicon its page asks of the studio).
EXPECTED_REFUSALS = ("/api/preview - Failed to load resource: the server responded with a status of 400",
                     "/api/save - Failed to load resource: the server responded with a status of 409",
                     "/api/save - Failed to load resource: the server responded with a status of 422",
                     "Failed to load resource: the server responded with a status of 403")


def page_errors(driver, expected=EXPECTED_REFUSALS):
    """The console's errors since it was last read, less the refusals expected."""
    return [entry["message"] for entry in driver.get_log("browser")
            if entry["level"] == "SEVERE" and not any(e in entry["message"] for e in expected)]



def start_studio(tool, path, *options, env=None):
    studio = subprocess.Popen([tool, "studio", path, *options], stdout=subprocess.PIPE, text=True, env=env)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        line = studio.stdout.readline()
        if not line:
            break
        if line.startswith("open "):
            return studio, line.split()[1]
    studio.kill()
    fail("the studio printed no address to open")


def open_page(driver, address, timeout):
    """The studio's page opened at address and ready; returns the wait of timeout seconds
    to go on with. The curves are drawn anew for every answer: an element read may be gone
    already, which the wait lets pass."""
    wait = WebDriverWait(driver, timeout, ignored_exceptions=[StaleElementReferenceException])
    driver.get(address)
    wait.until(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-ready") == "yes")
    return wait


def decode(tool, path, mode):
    """Each variable's value in the block of mode, as decode prints it. Where decode
    writes the block as section [mode] ... [END] after those of the modes below, that
    section."""
    run = subprocess.run([tool, "decode", path, "--mode", str(mode)], capture_output=True, text=True)
    if run.returncode != 0:
        fail(f"decode {path} --mode {mode}: {run.stderr}")
    lines = run.stdout.splitlines()
    if f"[{mode}]" in lines:
        start = lines.index(f"[{mode}]") + 1
        lines = lines[start:lines.index("[END]", start)]
    return {line.split(" = ")[0].strip(): line.split(" = ", 1)[1].split("  #")[0]
            for line in lines if " = " in line and not line.startswith("#")}



# The widths a person works at: a desktop, a small laptop, a phone.
LAYOUTS = ((1400, 1000), (1024, 768), (390, 844))
CONFLICT_VOLUME = "-4"


# Each plot's text as the person sees it: its size on the screen, and the frequency labels
# that overlap their neighbour.
PLOT_TEXT = """
const texts = [...document.querySelectorAll('.plot text')].filter((t) => t.getClientRects().length);
const crowded = [];
for (const svg of document.querySelectorAll('.plot')) {
  const ticks = [...svg.querySelectorAll('text.xtick')].map((t) => t.getBoundingClientRect());
  ticks.forEach((b, i) => { if (i && b.left < ticks[i - 1].right) crowded.push(svg.id); });
}
return {smallest: Math.min(...texts.map((t) => parseFloat(getComputedStyle(t).fontSize) * t.getScreenCTM().a)),
        count: texts.length, crowded};
"""


def resize(driver, wait, window):
    """The window at a new size, once the page is laid out for it and has drawn two frames
    (what is drawn anew for a new size is then drawn)."""
    driver.set_window_size(*window)
    wait.until(lambda d: d.execute_script("return window.innerWidth") <= window[0])
    driver.execute_async_script("requestAnimationFrame(() => requestAnimationFrame(arguments[0]))")


def check_layouts(driver, wait, out):
    """At each width: a screenshot kept, no section's text (its design) cut, the values at least 400 px
    wide (or the whole width on a phone, the plots below them), the plots' text at least 10 px and
    their frequency labels apart, the edited group open."""
    if not driver.find_elements(By.CSS_SELECTOR, 'meta[name="viewport"]'):
        fail("the page has no viewport tag")
    for width, height in LAYOUTS:
        resize(driver, wait, (width, height))
        cut = driver.execute_script("""
            return [...document.querySelectorAll('#values details[open] .part input.value')]
              .filter((i) => i.offsetParent && i.scrollWidth > i.clientWidth + 1).map((i) => i.value);""")
        if cut and width >= 1024:
            fail(f"at {width} px these texts are cut: {cut[:5]}")
        box = driver.execute_script("""
            const v = document.getElementById('values').getBoundingClientRect();
            const s = document.getElementById('side').getBoundingClientRect();
            return {values: v.width, valuesBottom: v.bottom, sideTop: s.top, sideWidth: s.width,
                    page: document.documentElement.scrollWidth};""")
        if box["page"] > width:
            fail(f"at {width} px the page is {box['page']} px wide")
        broken = driver.execute_script(
            "return [...document.querySelectorAll('#sign-command .option')].filter((o) => o.getClientRects().length > 1)"
            ".map((o) => o.textContent)")
        if broken:
            fail(f"at {width} px the sign command breaks its options {broken} across lines")
        if width < 900:
            if box["sideTop"] < box["valuesBottom"] - 1 or box["values"] < width - 40:
                fail(f"at {width} px the columns do not stack: {box}")
        elif box["values"] < 400:
            fail(f"at {width} px the values are only {box['values']:.0f} px wide")
        for group in ("Equaliser", "MBDRC"):
            if driver.find_element(By.CSS_SELECTOR, f'details[data-group="{group}"]').get_attribute("open") is None:
                fail(f"the {group} group, edited and saved, was folded")
        text = driver.execute_script(PLOT_TEXT)
        if text["count"] < 20 or text["smallest"] < 10:
            fail(f"at {width} px the plots' text is {text['smallest']:.1f} px at the smallest ({text['count']} texts)")
        if text["crowded"]:
            fail(f"at {width} px frequency labels overlap in {text['crowded']}")
        driver.save_screenshot(os.path.join(out, f"studio-{width}.png"))
        if width < 900:  # below the values: the plots as the phone shows them
            driver.execute_script("document.getElementById('side').scrollIntoView()")
            driver.save_screenshot(os.path.join(out, f"studio-{width}-plots.png"))
    driver.set_window_size(*WINDOW)


def open_volume(driver):
    group = driver.find_element(By.CSS_SELECTOR, 'details[data-group="Gain and volume"]')
    if group.get_attribute("open") is None:
        group.find_element(By.TAG_NAME, "summary").click()
    volume = group.find_element(By.CSS_SELECTOR, 'input[data-variable="VOLUME"]')
    driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", volume)
    return volume


def field_value(driver, name):
    return driver.find_element(By.CSS_SELECTOR, f'input[data-variable="{name}"]').get_attribute("value")


def check_undo_redo_and_keys(driver, wait):
    """Typing, Enter, Ctrl+Z and Ctrl+Shift+Z on VOLUME; the buttons follow."""
    body = driver.find_element(By.TAG_NAME, "body")
    volume = open_volume(driver)
    unit = driver.find_element(By.CSS_SELECTOR, 'tr[data-variable="VOLUME"] .unit').text
    if unit != "fraction":
        fail(f"VOLUME, a fraction, shows the unit {unit!r}")
    original = volume.get_attribute("value")
    volume.send_keys(Keys.CONTROL, "a")
    volume.send_keys("-2", Keys.ENTER)
    wait.until(lambda d: body.get_attribute("data-edits") == "1")
    volume.send_keys(Keys.CONTROL, "a")
    volume.send_keys("-3", Keys.ENTER)
    wait.until(lambda d: field_value(d, "VOLUME") == "-3" and d.find_element(By.ID, "status").text.startswith("unsaved"))
    volume.send_keys(Keys.CONTROL, "z")
    wait.until(lambda d: field_value(d, "VOLUME") == "-2", "Ctrl+Z did not bring back the step before")
    driver.find_element(By.ID, "undo").click()
    wait.until(lambda d: field_value(d, "VOLUME") == original and body.get_attribute("data-edits") == "0",
               "Undo did not bring back the file's value")
    volume.send_keys(Keys.CONTROL, Keys.SHIFT, "z")
    wait.until(lambda d: field_value(d, "VOLUME") == "-2", "Ctrl+Shift+Z did not redo")
    driver.find_element(By.ID, "redo").click()
    wait.until(lambda d: field_value(d, "VOLUME") == "-3" and body.get_attribute("data-edits") == "1")


def mbdrc_section(driver):
    return driver.find_element(
        By.CSS_SELECTOR, f'input[data-variable="MBDRC_BIQUAD_COEFF_0"][data-section="{MBDRC_SECTION}"]')


def check_conflict(driver, wait, path, out):
    """Another editor changes the file; Ctrl+S answers 409, the edits stay over the file as it
    now is and are shown against it, with their undo history. With the panel open, an edit of
    a variable that is both in the conflict and has a finding of the rules: no script error,
    the finding and the curve follow it. On a phone the panel's names stay whole. Undo steps
    back past the 409; Ctrl+S again saves what is left over the new file."""
    body = driver.find_element(By.TAG_NAME, "body")
    with open(path) as current:
        outside = current.read() + "# another editor's line\n"
    with open(path, "w") as changed:
        changed.write(outside)
    volume = open_volume(driver)
    volume.send_keys(Keys.CONTROL, "a")
    volume.send_keys(CONFLICT_VOLUME, Keys.ENTER)
    section = mbdrc_section(driver)
    section.clear()
    section.send_keys(UNSTABLE_COEFFICIENTS, Keys.ENTER)
    wait.until(lambda d: d.find_element(By.ID, "rules").text.startswith("1 error"))
    body.send_keys(Keys.CONTROL, "s")
    wait.until(lambda d: d.find_element(By.ID, "conflict").is_displayed())
    with open(path) as after:
        if after.read() != outside:
            fail("a save over another editor's change wrote the file")
    row = driver.find_element(By.CSS_SELECTOR, '#conflict-edits tr[data-variable="VOLUME"]')
    if CONFLICT_VOLUME not in row.find_element(By.CSS_SELECTOR, "td.yours").text:
        fail(f"the conflict panel does not show the edit: {row.text!r}")
    if field_value(driver, "VOLUME") != CONFLICT_VOLUME:
        fail("after a 409 the edit is no longer in its field")
    if not driver.find_element(By.ID, "undo").is_enabled():
        fail("after a 409 the undo history is dropped")

    curve = f'#mbdrc-plot path[data-curve="section-{MBDRC_SECTION}"]'
    drawn = driver.find_element(By.CSS_SELECTOR, curve).get_attribute("d")
    section = mbdrc_section(driver)
    section.clear()
    section.send_keys("1, 0, 0, 0, 2")
    wait.until(lambda d: d.find_element(By.CSS_SELECTOR, curve).get_attribute("d") != drawn and any(
        "poles are not strictly inside" in note.get_attribute("textContent") for note in d.find_elements(
            By.CSS_SELECTOR, '#values tr[data-variable="MBDRC_BIQUAD_COEFF_0"] .rule-finding.error')),
        "an edit with the conflict panel open: the section's curve or its finding did not follow")
    errors = page_errors(driver)
    if errors:
        fail(f"an edit with the conflict panel open: the console holds errors: {errors}")

    resize(driver, wait, (390, 844))
    driver.execute_script("document.getElementById('conflict').scrollIntoView()")
    broken, page = driver.execute_script("""return [[...document.querySelectorAll('#conflict-edits td.name')]
        .filter((td) => { const r = document.createRange(); r.selectNodeContents(td); return r.getClientRects().length > 1; })
        .map((td) => td.textContent), document.documentElement.scrollWidth]""")
    driver.save_screenshot(os.path.join(out, "studio-conflict-390.png"))
    driver.set_window_size(*WINDOW)
    if broken or page > 390:
        fail(f"on a phone, with the conflict panel open, the names {broken} break, or the page is {page} px wide")

    # Back through the edit made with the panel open, then the one made before the 409.
    body.send_keys(Keys.CONTROL, "z")
    wait.until(lambda d: mbdrc_section(d).get_attribute("value") == UNSTABLE_COEFFICIENTS,
               "Undo after a 409 did not bring back the edit before")
    body.send_keys(Keys.CONTROL, "z")
    wait.until(lambda d: mbdrc_section(d).get_attribute("value") == MBDRC_COEFFICIENTS and
               body.get_attribute("data-edits") == "1", "Undo did not step back past the 409")
    body.send_keys(Keys.CONTROL, "s")
    wait.until(lambda d: d.find_element(By.ID, "status").text == "saved")
    # Closed by default, opened to edit VOLUME: the save keeps it open.
    if driver.find_element(By.CSS_SELECTOR, 'details[data-group="Gain and volume"]').get_attribute("open") is None:
        fail("the group just edited was folded by the save")
    with open(path) as saved:
        if "# another editor's line" not in saved.read():
            fail("the save after the conflict dropped the other editor's line")


def check_design_fields(driver, wait, band):
    """Each number of a design emptied (an edit not yet made: the section keeps its design,
    and the number shows again once the field is left) and typed anew: the others are kept.
    A type picked for a section written as coefficients starts from a neutral design."""
    body = driver.find_element(By.TAG_NAME, "body")
    part = f'tr[data-variable="EQ_BIQUAD_COEFF_0"] .part[data-section="{band}"]'
    number = lambda d, name: d.find_element(By.CSS_SELECTOR, f'{part} input[data-field="{name}"]')
    text = lambda d: d.find_element(By.CSS_SELECTOR, f"{part} input.value").get_attribute("value")
    legend = lambda d: d.find_element(By.CSS_SELECTOR, f'#eq-legend li[data-curve="band-{band}"]').text
    saved = legend(driver)
    for name, typed, expected in DESIGN_RETYPED:
        before = {n: number(driver, n).get_attribute("value") for n, _, _ in DESIGN_RETYPED}
        section, edits = text(driver), body.get_attribute("data-edits")
        field = number(driver, name)
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys(Keys.BACKSPACE)
        if text(driver) != section or body.get_attribute("data-edits") != edits or \
                "incomplete" not in field.get_attribute("class"):
            fail(f"emptying band {band}'s {name} changed its design to {text(driver)!r}")
        field.send_keys(Keys.TAB)
        if field.get_attribute("value") != before[name]:
            fail(f"band {band}'s {name}, emptied and left, shows {field.get_attribute('value')!r}")
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys(Keys.BACKSPACE, typed)
        wait.until(lambda d: text(d) == expected and f"band {band}: {expected.replace('2500 Hz', '2.5 kHz')}" in
                   legend(d), f"band {band}'s {name} typed anew: {text(driver)!r}, drawn as {legend(driver)!r}")
        kept = {n: number(driver, n).get_attribute("value") for n, _, _ in DESIGN_RETYPED if n != name}
        if any(kept[n] != before[n] for n in kept):
            fail(f"band {band}'s {name} typed anew changed the other numbers: {before} to {kept}")
        driver.find_element(By.ID, "revert").click()
        wait.until(lambda d: body.get_attribute("data-edits") == "0" and legend(d) == saved)
    coefficients = driver.find_element(
        By.CSS_SELECTOR, 'tr[data-variable="MBDRC_BIQUAD_COEFF_5"] .part[data-section="5"]')
    Select(coefficients.find_element(By.CSS_SELECTOR, "select.design-type")).select_by_value("peak")
    picked = coefficients.find_element(By.CSS_SELECTOR, "input.value").get_attribute("value")
    if picked != "peak 1000 Hz +0 dB Q 0.7071":
        fail(f"peak picked for a section of coefficients gives {picked!r}")
    drawn = lambda d: d.find_elements(By.CSS_SELECTOR, '#mbdrc-plot path[data-curve="section-5"]')
    wait.until(lambda d: body.get_attribute("data-edits") == "1" and drawn(d), "the section picked is not drawn")
    driver.find_element(By.ID, "revert").click()
    wait.until(lambda d: body.get_attribute("data-edits") == "0" and not drawn(d))


def check_consent(driver, wait, path):
    """An edit that brings an error (an unstable MBDRC section) is saved only once the person
    says so, in a dialog that names the error: dismissed, nothing written; accepted, written.
    Then mended again by an ordinary save."""
    section = driver.find_element(
        By.CSS_SELECTOR, f'input[data-variable="MBDRC_BIQUAD_COEFF_0"][data-section="{MBDRC_SECTION}"]')
    with open(path) as current:
        text = current.read()
    section.clear()
    section.send_keys(UNSTABLE_COEFFICIENTS)
    wait.until(lambda d: d.find_element(By.ID, "rules").text.startswith("1 error"))
    for accept in (False, True):
        driver.find_element(By.ID, "save").click()
        wait.until(EC.alert_is_present(), "a save of an unstable section asked nothing")
        alert = driver.switch_to.alert
        asked = alert.text
        if f"{path}:" not in asked or f"MBDRC_BIQUAD_COEFF_0[{MBDRC_SECTION}]" not in asked or \
                "poles are not strictly inside" not in asked:
            fail(f"the question before saving an error does not name it: {asked!r}")
        if accept:
            alert.accept()
            wait.until(lambda d: d.find_element(By.ID, "status").text == "saved")
        else:
            alert.dismiss()
            wait.until(lambda d: d.find_element(By.ID, "status").text.startswith("not saved"))
            with open(path) as after:
                if after.read() != text:
                    fail("a save whose error the person did not confirm wrote the file")
    with open(path) as saved:
        if "16777216,0,0,0,25165824" not in saved.read():
            fail("the unstable section, confirmed, was not saved")
    section = driver.find_element(
        By.CSS_SELECTOR, f'input[data-variable="MBDRC_BIQUAD_COEFF_0"][data-section="{MBDRC_SECTION}"]')
    section.clear()
    section.send_keys(MBDRC_COEFFICIENTS)
    wait.until(lambda d: d.find_element(By.ID, "rules").text == "")
    driver.find_element(By.ID, "save").click()
    wait.until(lambda d: d.find_element(By.ID, "status").text == "saved")


def check_gain_design(driver, wait):
    """A band made a plain gain in its design's type: only the gain field stays, the text
    and the legend say the gain, and Undo takes it back."""
    body = driver.find_element(By.TAG_NAME, "body")
    edits = body.get_attribute("data-edits")
    band = driver.find_element(
        By.CSS_SELECTOR, f'tr[data-variable="EQ_BIQUAD_COEFF_0"] .part[data-section="{BAND}"]')
    Select(band.find_element(By.CSS_SELECTOR, "select.design-type")).select_by_visible_text("gain")
    text = driver.find_element(By.CSS_SELECTOR, f'input[data-variable="EQ_BIQUAD_COEFF_0"][data-section="{BAND}"]')
    want = f"gain +{NEW_GAIN} dB"
    legend = f'#eq-legend li[data-curve="band-{BAND}"]'
    wait.until(lambda d: text.get_attribute("value") == want and want in d.find_element(By.CSS_SELECTOR, legend).text,
               f"a band made a gain does not read {want!r}")
    shown = {name: band.find_element(By.CSS_SELECTOR, f".design-field.{name}").is_displayed()
             for name in ("frequency", "gain", "q")}
    if shown != {"frequency": False, "gain": True, "q": False}:
        fail(f"a gain design shows the fields {shown}, where it has a gain alone")
    driver.find_element(By.ID, "undo").click()
    wait.until(lambda d: body.get_attribute("data-edits") == edits, "Undo did not take the gain design back")


def check_cross_origin_form(driver, url, path):
    """A page of another origin posts a text/plain form holding valid JSON to the save
    address (token and revision known): refused, nothing written."""
    with open(path) as current:
        text = current.read()
    revision = driver.execute_script("return state.revision")
    body = '{"mode": 1, "revision": "%s", "edits": {"VOLUME": "-12"}, "x": "' % revision
    page = (f'<form id="f" method="POST" action="{url}api/save" enctype="text/plain">'
            f'<input name=\'{body}\' value=\'"}}\'></form><script>f.submit()</script>').encode()

    class Evil(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.end_headers()
            self.wfile.write(page)

        def log_message(self, *args):
            pass

    # A thread a connection: chromium opens one ahead that sends nothing, which would hold a
    # single-threaded server, and its shutdown, until the browser gives it up a minute later.
    evil = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Evil)
    evil.daemon_threads = True
    threading.Thread(target=evil.serve_forever, daemon=True).start()
    try:
        driver.get(f"http://127.0.0.1:{evil.server_address[1]}/")
        WebDriverWait(driver, 20).until(lambda d: "refused" in d.find_element(By.TAG_NAME, "body").text)
    finally:
        evil.shutdown()
    with open(path) as after:
        if after.read() != text:
            fail("a cross-origin form changed the file")


def main():
    if len(sys.argv) != 4:
        fail(__doc__)
    tool, source, out = sys.argv[1:]
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="studio_page_test.")
    path = os.path.join(work, "tuning.txt")
    with open(source) as original:
        text = original.read()
    end_of_1 = text.index("[END]", text.index("[1]"))
    text = text[:end_of_1] + FAULTY_LINE + "\n" + text[end_of_1:]
    faulty_line_number = text[:end_of_1].count("\n") + 1
    with open(path, "w") as copy:
        copy.write(text)
    shutil.copy(source + ".sig", path + ".sig")  # the line added: changed since signed
    before = {mode: decode(tool, path, mode) for mode in (0, 1, 2)}
    studio, url = start_studio(tool, path)
    driver = None
    try:
        driver = browser(os.path.join(work, "profile"), WINDOW, console=True)
        wait = open_page(driver, url, 20)

        Select(driver.find_element(By.ID, "mode")).select_by_value("1")
        wait.until(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-mode") == "1")

        # The finding beside its line in the lint panel, and beside the variable it sets.
        rows = [[td.text for td in row.find_elements(By.TAG_NAME, "td")]
                for row in driver.find_elements(By.CSS_SELECTOR, "#lint tr")]
        if not any(r[0] == str(faulty_line_number) and r[1] == FAULTY_LINE and "read as 256" in r[2] for r in rows):
            fail(f"the lint panel shows no finding at line {faulty_line_number}: {rows}")
        variable = driver.find_element(By.CSS_SELECTOR, 'tr[data-variable="TONE_DET_MU"]')
        if "has-finding" not in variable.get_attribute("class") or \
                "read as 256" not in variable.find_element(By.CSS_SELECTOR, ".finding").get_attribute("textContent"):
            fail("TONE_DET_MU's row does not carry the finding of the line that sets it")
        diff = driver.find_element(By.ID, "diff").get_attribute("textContent")
        if "VOLUME" not in diff or "MAX_TEMPERATURE" not in diff:
            fail(f"the diff of modes 0 and 1 misses what mode 1 changes: {diff[:200]!r}")
        # A unit stays on the line of its number, and the frequency axis says Hz.
        split = re.findall(r"\d (?:k?Hz|dB)\b", diff)
        if split or "\u00a0kHz" not in diff:
            fail(f"the diff may part a number from its unit: {split[:3]}")
        if driver.find_element(By.CSS_SELECTOR, "#eq-plot text.xtick-unit").text != "Hz":
            fail("the equaliser's frequency axis has no Hz")

        band = driver.find_element(
            By.CSS_SELECTOR, f'tr[data-variable="EQ_BIQUAD_COEFF_0"] .part[data-section="{BAND}"]')
        if Select(band.find_element(By.CSS_SELECTOR, "select.design-type")).first_selected_option.text != "peak":
            fail(f"band {BAND} of mode 1 is not shown as a peak design")
        gain = band.find_element(By.CSS_SELECTOR, 'input[data-field="gain"]')
        if gain.get_attribute("value") != OLD_GAIN:
            fail(f"band {BAND}'s gain field shows {gain.get_attribute('value')!r}, not {OLD_GAIN}")
        check_design_fields(driver, wait, BAND)
        curve = f'#eq-plot path[data-curve="band-{BAND}"]'
        cascade = '#eq-plot path[data-curve="cascade"]'
        old_curve = driver.find_element(By.CSS_SELECTOR, curve).get_attribute("d")
        old_cascade = driver.find_element(By.CSS_SELECTOR, cascade).get_attribute("d")
        gain.send_keys(Keys.CONTROL, "a")
        gain.send_keys(NEW_GAIN)
        legend = f'#eq-legend li[data-curve="band-{BAND}"]'
        wait.until(lambda d: d.find_element(By.CSS_SELECTOR, curve).get_attribute("d") != old_curve and
                   f"+{NEW_GAIN} dB" in d.find_element(By.CSS_SELECTOR, legend).text)
        wait.until(lambda d: d.find_element(By.CSS_SELECTOR, cascade).get_attribute("d") != old_cascade,
                   "the band's curve was redrawn but the cascade was not")

        mbdrc_curve = f'#mbdrc-plot path[data-curve="section-{MBDRC_SECTION}"]'
        if driver.find_elements(By.CSS_SELECTOR, mbdrc_curve):
            fail(f"MBDRC section {MBDRC_SECTION} is drawn although it is all zeros")
        section = driver.find_element(
            By.CSS_SELECTOR, f'input[data-variable="MBDRC_BIQUAD_COEFF_0"][data-section="{MBDRC_SECTION}"]')
        # Unstable first: the rules' error beside the section's variable and beside Save,
        # live with the preview; then gone again with the coefficients meant.
        section.clear()
        section.send_keys(UNSTABLE_COEFFICIENTS)
        row = 'tr[data-variable="MBDRC_BIQUAD_COEFF_0"]'
        wait.until(lambda d: any("poles are not strictly inside" in note.get_attribute("textContent")
                                 for note in d.find_elements(By.CSS_SELECTOR, f"{row} .rule-finding.error")) and
                   d.find_element(By.ID, "rules").text.startswith("1 error"),
                   "no error of the rules beside the unstable section and beside Save")
        section.clear()
        section.send_keys(MBDRC_COEFFICIENTS)
        wait.until(lambda d: not d.find_elements(By.CSS_SELECTOR, ".rule-finding") and
                   d.find_element(By.ID, "rules").text == "",
                   "the error stays after the section was mended")
        wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, mbdrc_curve) and
                   d.find_element(By.ID, "status").text.startswith("unsaved"))

        driver.find_element(By.ID, "save").click()
        wait.until(lambda d: d.find_element(By.ID, "saved").is_displayed() and
                   d.find_element(By.TAG_NAME, "body").get_attribute("data-saved"))
        sign = driver.find_element(By.ID, "sign-command").text
        if not sign.startswith("smartpa-sign sign ") or not sign.endswith(path):
            fail(f"the reminder to sign names no command for {path}: {sign!r}")
        with open(path + "~") as kept:
            if kept.read() != text:
                fail("FILE~ does not hold the file as it was before the save")
        with open(path) as saved:
            saved_text = saved.read()
        driver.save_screenshot(os.path.join(out, "studio.png"))
        if driver.find_element(By.ID, "signature").get_attribute("data-state") != "changed":
            fail("the signature state does not say the copy changed since it was signed")
        check_layouts(driver, wait, out)
        check_undo_redo_and_keys(driver, wait)
        check_conflict(driver, wait, path, out)
        check_consent(driver, wait, path)
        check_gain_design(driver, wait)
        check_cross_origin_form(driver, url, path)
        # No script error and no refused resource but those the page shows as it should.
        errors = page_errors(driver)
        if errors:
            fail(f"the page's console holds errors: {errors}")
        # Last: the studio stops under the page, which says so and keeps the edit.
        open_page(driver, url, 20)
        Select(driver.find_element(By.ID, "mode")).select_by_value("1")
        wait.until(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-mode") == "1")
        # The page holds a keep-alive connection; SIGTERM does not wait for it.
        studio.send_signal(signal.SIGTERM)
        if studio.wait(timeout=20) != 0:
            fail(f"the studio ended with {studio.returncode} on SIGTERM")
        open_volume(driver).send_keys(Keys.END, "5")
        wait.until(lambda d: d.find_element(By.ID, "problem").is_displayed())
        problem = driver.find_element(By.ID, "problem").text
        if "does not answer" not in problem or "edits are kept" not in problem:
            fail(f"a stopped studio is not told on the page: {problem!r}")
        driver.find_element(By.ID, "save").click()
        wait.until(lambda d: d.find_element(By.ID, "problem").text.startswith("Not saved"))
        if not driver.execute_script(
                "const e = new Event('beforeunload', {cancelable: true}); window.dispatchEvent(e);"
                "return e.defaultPrevented;"):
            fail("leaving the page with an unsaved edit does not ask first")
    finally:
        if driver is not None:
            driver.quit()
        if studio.poll() is None:
            studio.send_signal(signal.SIGTERM)
            studio.wait(timeout=20)

    after = {mode: decode(tool, path, mode) for mode in (0, 1, 2)}
    for mode in (0, 2):
        if after[mode] != before[mode]:
            fail(f"mode {mode} changed")
    changed = sorted(name for name in before[1] if before[1][name] != after[1][name])
    # VOLUME: set by Ctrl+S after the conflict (check_conflict).
    if changed != ["EQ_BIQUAD_COEFF_0", "MBDRC_BIQUAD_COEFF_0", "VOLUME"] or after[1]["VOLUME"] != CONFLICT_VOLUME:
        fail(f"mode 1: expected only EQ_BIQUAD_COEFF_0 and MBDRC_BIQUAD_COEFF_0 to change, got {changed}")
    # Both arrays hold sections 0 to 4; decode writes a section as its design where it is one.
    for name, number, edited in (
            ("EQ_BIQUAD_COEFF_0", BAND, lambda old: old.replace(f"{OLD_GAIN} dB", f"+{NEW_GAIN} dB")),
            ("MBDRC_BIQUAD_COEFF_0", MBDRC_SECTION, lambda old: MBDRC_COEFFICIENTS)):
        for k, (old, new) in enumerate(zip(before[1][name].split("; "), after[1][name].split("; "))):
            want = edited(old) if k == number else old
            if new != want:
                fail(f"mode 1 {name} section {k}: expected {want!r}, decode shows {new!r}")
    shutil.rmtree(work)
    print(f"studio page: mode 1 band {BAND} set to {NEW_GAIN} dB in its design and MBDRC section "
          f"{MBDRC_SECTION} typed as coefficients, saved, decoded; screenshot {os.path.join(out, 'studio.png')}")


if __name__ == "__main__":
    main()
