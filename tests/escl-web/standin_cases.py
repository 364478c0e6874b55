"""The page's own code on the stand-in server."""
import base64
import io
import os
import subprocess
import sys
import zipfile

from pagechecks import Page, check_pdf, check_zip, fail, run, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))


def make_pages(folder):
    """Six sides in JPEG (colour) and PNG (grey), each a different size."""
    os.makedirs(folder)
    for k in range(1, 7):
        size = f"{300 + 20 * k}x{420 + 10 * k}"
        label = ["-gravity", "center", "-pointsize", "90", "-annotate", "+0+0", str(k)]
        run(["convert", "-size", size, "xc:#f0f4ff", "-fill", "#c03020", *label, "-quality", "85", os.path.join(folder, f"{k:03d}.jpg")])
        run(["convert", "-size", size, "xc:white", "-fill", "black", *label, "-colorspace", "Gray", "-type", "Grayscale",
             "-define", "png:color-type=0", os.path.join(folder, f"{k:03d}.png")])


class Standin:
    def __init__(self, web, scratch, sheets):
        pages = os.path.join(scratch, "pages")
        make_pages(pages)
        port_file = os.path.join(scratch, "standin.port")
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "standin_server.py"), web, pages, port_file,
                                      "--sheets", str(sheets), "--delay", "0.2"])
        port = wait_for("the stand-in server", lambda: os.path.exists(port_file) and open(port_file).read())
        self.url = f"http://127.0.0.1:{port}/"

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


# Small cases of the writers and the XML reading, each run in the page.
WRITER_CASES = [
    ("CRC-32 of the check string", "return Savrin.crc32(new TextEncoder().encode('123456789'))", 0xCBF43926),
    ("CRC-32 of nothing", "return Savrin.crc32(new Uint8Array(0))", 0),
    ("a JPEG cut before its frame header is none",
     "return Savrin.jpegInfo(new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a]))", None),
    ("a file that is no image is none", "return Savrin.pdfCanHold(new TextEncoder().encode('<html>'))", False),
    ("a PNG with a palette is none", "const b = new Uint8Array([137,80,78,71,13,10,26,10, 0,0,0,13, 73,72,68,82,"
     " 0,0,0,1, 0,0,0,1, 8,3,0,0,0, 0,0,0,0, 0,0,0,0, 73,69,78,68, 0,0,0,0]); return Savrin.pngInfo(b)", None),
    ("capabilities in the default namespace, duplex from the feeder's options",
     "const c = Savrin.parseCapabilities('<ScannerCapabilities xmlns=\"http://schemas.hp.com/imaging/escl/2011/05/03\">"
     "<Adf><AdfSimplexInputCaps><ColorMode>RGB24</ColorMode><DocumentFormatExt>IMAGE/JPEG</DocumentFormatExt>"
     "<DiscreteResolution><XResolution>600</XResolution></DiscreteResolution>"
     "<DiscreteResolution><XResolution>200</XResolution></DiscreteResolution></AdfSimplexInputCaps>"
     "<AdfOptions><AdfOption>Duplex</AdfOption></AdfOptions></Adf></ScannerCapabilities>');"
     "return [c.duplex.resolutions, c.duplex.formats, c.duplex.colorModes]", [[200, 600], ["image/jpeg"], ["RGB24"]]),
    ("a job's state is not the scanner's",
     "const s = Savrin.parseStatus('<a:ScannerStatus xmlns:a=\"x\" xmlns:b=\"y\"><b:State>Idle</b:State>"
     "<a:Jobs><a:JobInfo><b:JobUri>/eSCL/ScanJobs/7</b:JobUri><b:JobState>Processing</b:JobState></a:JobInfo></a:Jobs>"
     "<a:AdfState>ScannerAdfJam</a:AdfState></a:ScannerStatus>'); return [s.state, s.adfState, s.jobs[0].state]",
     ["Idle", "ScannerAdfJam", "Processing"]),
    ("malformed XML is refused", "try { Savrin.parseStatus('<a><b></a>'); return 'read'; } catch (e) { return 'refused'; }",
     "refused"),
    ("more entries than a ZIP without its large-archive extension counts are refused, not wrapped",
     "const e = Array.from({length: 65536}, (_, i) => ({name: 'f' + i, bytes: new Uint8Array(0)}));"
     "try { Savrin.makeZip(e); return 'written'; } catch (x) { return x.name; }", "RangeError"),
    ("a job's path from an absolute Location",
     "return Savrin.jobPath('http://scanner.local:8080/eSCL/ScanJobs/42/')", "/eSCL/ScanJobs/42"),
    ("settings XML escapes what it carries",
     "return Savrin.scanSettingsXml({version: '2.0', colorMode: 'a<b', resolution: 300, format: 'image/jpeg', duplex: true})"
     ".includes('<scan:ColorMode>a&lt;b</scan:ColorMode>')", True),
]


def same_pixels(pdf, png, scratch):
    """The PDF's first image, decoded by poppler, is the PNG pixel for pixel."""
    prefix = os.path.join(scratch, "decoded")
    run(["pdfimages", "-png", "-f", "1", "-l", "1", pdf, prefix])
    source = os.path.join(scratch, "source.png")
    with open(source, "wb") as f:
        f.write(png)
    r = subprocess.run(["compare", "-metric", "AE", prefix + "-000.png", source, "null:"], capture_output=True, text=True)
    if r.returncode != 0:
        fail(f"the PDF's image differs from its PNG: {r.stderr.strip()} pixels")


def check_writers(b):
    for what, script, expected in WRITER_CASES:
        got = b.run(script)
        if got != expected:
            fail(f"{what}: {got!r}, expected {expected!r}")
    # A ZIP with an empty entry and one of every byte value; and one with no entry at all.
    for entries in ("[{name: 'empty', bytes: new Uint8Array(0)}, {name: 'bytes.bin', bytes: all}]", "[]"):
        data = b.run_async("const done = arguments[0]; const all = new Uint8Array(256).map((_, i) => i);"
                           f"Savrin.makeZip({entries}).arrayBuffer().then(a => {{"
                           "let s = ''; new Uint8Array(a).forEach(v => s += String.fromCharCode(v)); done(btoa(s)); })")
        with zipfile.ZipFile(io.BytesIO(base64.b64decode(data))) as z:
            if z.testzip() is not None:
                fail("ZIP: wrong CRC-32")
            if entries != "[]" and (z.read("empty") != b"" or z.read("bytes.bin") != bytes(range(256))):
                fail("ZIP: entries do not read back")


def scan(page, source, mode, fmt, resolution, count):
    page.choose("source", source)
    page.choose("mode", mode)
    page.choose("resolution", str(resolution))
    page.choose("format", fmt)
    page.press_scan()
    if page.wait_job_end() != "done":
        fail(f"the job ended as {page.last_job()}: {page.message()}")
    return page.wait_thumbnails(count)


def standin_checks(env, web):
    standin = Standin(web, env.scratch, sheets=3)
    b = env.browser()
    try:
        page = Page(b, standin.url)
        page.wait_idle()
        check_writers(b)

        thumbs = scan(page, "duplex", "RGB24", "pdf", 200, 6)
        if [t["side"] for t in thumbs] != ["front", "back"] * 3 or "第 3 张 反面" not in thumbs[5]["caption"]:
            fail(f"sides and captions: {thumbs}")
        # A new scan asks before it drops pages no download has taken; declined, they stay.
        page.press_scan()
        asked = wait_for("the question before pages are dropped", b.alert_text)
        if "6 页尚未下载" not in asked:
            fail(f"the question reads {asked!r}")
        b.dismiss_alert()
        if page.phase() != "idle" or len(page.thumbnails()) != 6:
            fail("declining should keep the scan's pages")
        files = check_zip(page.download("#download-zip", ".zip"), 6)
        check_pdf(page.download("#download-pdf", ".pdf"), files, 200, env.scratch)
        page.phone_screen(os.path.join(env.scratch, "phone.png"))
        # Every control and every page is reached with the keyboard, in reading order.
        order = page.tab_order(12)
        want = ["source", "mode", "resolution", "format", "scan", "download-pdf", "download-zip"] + \
               [f"page {n}" for n in range(1, 6)]
        if order != want:
            fail(f"Tab reaches {order}, expected {want}")

        # PNG pages go into the PDF as they came, through the PNG predictors.
        scan(page, "simplex", "Grayscale8", "png", 300, 3)
        files = check_zip(page.download("#download-zip", ".zip"), 3)
        if not all(data[:4] == b"\x89PNG" for _, data in files):
            fail("PNG pages expected")
        pdf = page.download("#download-pdf", ".pdf")
        check_pdf(pdf, files, 300, env.scratch)
        same_pixels(pdf, files[0][1], env.scratch)
    finally:
        b.close()
        standin.stop()
