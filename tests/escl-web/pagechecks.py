"""What the page tests share: the browser, waits on the suite's time scale,
the page's controls, and checks of the files it downloads."""
import glob
import os
import re
import subprocess
import time
import zipfile

from webdriver import Browser, WebDriverError


class Failure(Exception):
    pass


def fail(what):
    raise Failure(what)


def _number(v):
    try:
        n = float(v)
        return n if 1 <= n <= 1000 else 1
    except (TypeError, ValueError):
        return 1


# The suite's one time scale (as tests/common/testtime.sh): a wait's ceiling grows on a slow machine.
SCALE = _number(os.environ.get("SAVRIN_TEST_TIME_SCALE")) * _number(os.environ.get("SAVRIN_TEST_SANITIZER_FACTOR"))


def wait_for(what, probe, base=30):
    """Calls probe until it returns something true; fails after base seconds times the scale."""
    end = time.monotonic() + base * SCALE
    last = None
    while True:
        try:
            last = probe()
        except WebDriverError as e:
            last = e
        if last and not isinstance(last, Exception):
            return last
        if time.monotonic() > end:
            fail(f"waited in vain for {what} (last seen: {last!r})")
        time.sleep(0.1)


class Env:
    def __init__(self, chromium, driver, scratch, out):
        self.chromium, self.driver, self.scratch, self.out = chromium, driver, scratch, out

    def browser(self, lang="zh-CN", width=1280, height=900):
        downloads = os.path.join(self.scratch, f"downloads-{lang}-{time.monotonic_ns()}")
        os.makedirs(downloads)
        b = Browser(self.driver, self.chromium, self.scratch, lang, downloads, width, height)
        b.downloads = downloads
        b.set_timeouts(int(60000 * SCALE))
        return b


class Page:
    """The scan page's controls, as a person uses them, and what it shows."""

    def __init__(self, browser, url):
        self.b = browser
        self.b.get(url)

    def phase(self):
        return self.b.run("return document.body.dataset.phase")

    def wait_idle(self, base=30):
        wait_for("the page to be idle", lambda: self.phase() == "idle", base)

    def choose(self, select, value):
        self.b.click(f'#{select} option[value="{value}"]')
        got = self.b.run(f"return document.getElementById('{select}').value")
        if got != value:
            fail(f"#{select} shows {got!r}, not {value!r}")

    def options(self, select):
        return self.b.run(f"return Array.from(document.querySelectorAll('#{select} option')).map(o => [o.value, o.text])")

    def text(self, css):
        return self.b.run("return document.querySelector(arguments[0]).textContent.trim()", css)

    def press_scan(self):
        self.b.keys("#scan", "\ue007")  # Enter on the focused button: the keyboard starts a scan

    def status(self):
        return self.b.run("return Object.assign({}, document.getElementById('status').dataset)")

    def message(self):
        return self.b.run("const m = document.getElementById('message');"
                          "return {kind: m.dataset.kind, code: m.dataset.code, text: m.textContent}")

    def last_job(self):
        return self.b.run("return document.body.dataset.lastJob || ''")

    def thumbnails(self):
        return self.b.run("return Array.from(document.querySelectorAll('#pages li')).map(li => ({"
                          "page: Number(li.dataset.page), side: li.dataset.side, caption: li.textContent.trim(),"
                          "shown: li.querySelector('canvas').dataset.drawn === 'yes'}))")

    def wait_thumbnails(self, count):
        """The job's thumbnails once all are drawn; fails if there are not count of them."""
        thumbs = wait_for("every thumbnail drawn", lambda: (lambda t: t if all(x["shown"] for x in t) else None)(self.thumbnails()))
        if len(thumbs) != count:
            fail(f"{len(thumbs)} thumbnails, expected {count}: {thumbs}")
        return thumbs

    def wait_job_end(self, base=120):
        wait_for("the job's end", lambda: self.phase() == "idle" and self.last_job(), base)
        return self.last_job()

    def tab_order(self, stops):
        """What Tab reaches, from the top of the page: ids, or "page N" for a thumbnail."""
        self.b.click("h1")  # a click on the title starts the walk at the top
        seen = []
        for _ in range(stops):
            self.b.press("\ue004")  # Tab
            seen.append(self.b.run("const e = document.activeElement;"
                                   "return e.closest('#pages li') ? 'page ' + e.closest('li').dataset.page : e.id"))
        return seen

    def phone_screen(self, screenshot):
        """The page on a phone's screen width: nothing wider than the screen."""
        self.b.command("Emulation.setDeviceMetricsOverride", {"width": 390, "height": 844, "deviceScaleFactor": 2, "mobile": True})
        try:
            wait_for("the phone layout", lambda: self.b.run("return window.innerWidth") == 390 or None)
            overflow = self.b.run("return Array.from(document.querySelectorAll('body *'))"
                                  ".filter(e => e.getBoundingClientRect().right > window.innerWidth + 0.5)"
                                  ".map(e => e.id || e.tagName)")
            self.b.screenshot(screenshot)
        finally:
            self.b.command("Emulation.clearDeviceMetricsOverride", {})
        if overflow:
            fail(f"wider than a phone's screen: {overflow}")

    def download(self, button, suffix):
        before = set(os.listdir(self.b.downloads))
        self.b.click(button)

        def done():
            new = [f for f in set(os.listdir(self.b.downloads)) - before if f.endswith(suffix)]
            return os.path.join(self.b.downloads, new[0]) if new else None
        return wait_for(f"a downloaded {suffix} file", done)


def check_zip(path, count):
    """A stored ZIP whose every entry's CRC-32 is right; its entries' bytes in order."""
    with zipfile.ZipFile(path) as z:
        bad = z.testzip()
        if bad:
            fail(f"{path}: wrong CRC-32 for {bad}")
        infos = z.infolist()
        if len(infos) != count:
            fail(f"{path}: {len(infos)} entries, not {count}")
        if any(i.compress_type != zipfile.ZIP_STORED for i in infos):
            fail(f"{path}: entries are not stored")
        return [(i.filename, z.read(i)) for i in infos]


def run(cmd):
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        fail(f"{' '.join(cmd)}: {r.stderr.strip()}")
    return r.stdout


def check_pdf(path, pages, dpi, scratch):
    """poppler reads the PDF: its page count, every page the image's size at
    dpi, and the images exactly the page files (JPEG kept as it came)."""
    info = run(["pdfinfo", path])
    found = re.search(r"^Pages:\s+(\d+)", info, re.M)
    if not found or int(found.group(1)) != len(pages):
        fail(f"pdfinfo: {found and found.group(1)} pages, not {len(pages)}\n{info}")
    sizes = re.findall(r"^Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts", run(["pdfinfo", "-f", "1", "-l", str(len(pages)), path]), re.M)
    listing = run(["pdfimages", "-list", path]).splitlines()[2:]
    if len(listing) != len(pages):
        fail(f"pdfimages: {len(listing)} images for {len(pages)} pages")
    for k, (line, (w, h)) in enumerate(zip(listing, sizes)):
        cols = line.split()
        iw, ih = int(cols[3]), int(cols[4])
        if abs(float(w) - iw * 72 / dpi) > 0.01 or abs(float(h) - ih * 72 / dpi) > 0.01:
            fail(f"page {k + 1}: {w} x {h} pt for a {iw} x {ih} image at {dpi} dpi")
    jpegs = [name for name, data in pages if data[:2] == b"\xff\xd8"]
    if jpegs:
        prefix = os.path.join(scratch, "pdfimage")
        run(["pdfimages", "-j", path, prefix])
        got = sorted(glob.glob(prefix + "-*.jpg"))
        if [open(f, "rb").read() for f in got] != [data for _, data in pages]:
            fail("the PDF's images are not the page files unchanged")
        for f in got:
            os.remove(f)
    return len(pages)
