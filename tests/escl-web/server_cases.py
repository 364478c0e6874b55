"""The page as savrin-escl serves it, on the simulated scanner."""
import os
import shutil
import subprocess

import escl_client
from pagechecks import SCALE, Page, check_pdf, check_zip, fail, wait_for
from webdriver import free_port


class Server:
    """savrin-escl on 127.0.0.1 and a free port, its tray set by the simulator's variables."""

    def __init__(self, program, scratch, name, **sim):
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}/"
        env = dict(os.environ)
        env.update({f"SCANSIM_{k.upper()}": str(v) for k, v in sim.items()})
        self.log_path = os.path.join(scratch, f"server-{name}.log")
        self.log = open(self.log_path, "w")
        # A configuration file of its own (empty): nothing of the machine's own set-up counts.
        self.proc = subprocess.Popen([program, "--listen", f"127.0.0.1:{self.port}", "--no-dnssd", "--config", os.devnull],
                                     env=env, stdout=self.log, stderr=subprocess.STDOUT)
        wait_for(f"savrin-escl to answer on port {self.port}", self.answers, 60)

    def answers(self):
        if self.proc.poll() is not None:
            fail(f"savrin-escl ended with status {self.proc.returncode}:\n{self.output()}")
        try:
            return escl_client.request(self.base + "eSCL/ScannerCapabilities")[0] == 200
        except OSError:
            return False

    def output(self):
        self.log.flush()
        with open(self.log_path, errors="replace") as f:
            return f.read()[-4000:]

    def stop(self):
        """Ends the server; under a sanitizer its report fails the test."""
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(60 * SCALE)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                fail(f"savrin-escl did not end when asked:\n{self.output()}")
        self.log.close()
        if self.proc.returncode not in (0, -15):
            fail(f"savrin-escl ended with status {self.proc.returncode}:\n{self.output()}")


def with_server(env, program, name, body, lang="zh-CN", **sim):
    server = Server(program, env.scratch, name, **sim)
    b = None
    try:
        b = env.browser(lang)
        page = Page(b, server.base)
        page.wait_idle(60)
        body(env, server, page)
    except Exception:
        print(f"--- savrin-escl ({name}):\n{server.output()}")
        raise
    finally:
        if b:
            b.close()
        server.stop()


def wait_status(page, key, value, base=60):
    wait_for(f"the page's status {key}={value}", lambda: page.status().get(key) == value, base)


def scan_three_duplex_sheets(env, server, page):
    wait_status(page, "adf", "loaded")
    if page.text("#status-adf") != "纸张就绪":
        fail(f"paper loaded reads {page.text('#status-adf')!r}")
    labels = {"#scan": "扫描", "#cancel": "取消"}
    for css, want in labels.items():
        if page.text(css) != want:
            fail(f"{css} reads {page.text(css)!r}, not {want!r}")
    modes = dict(page.options("mode"))
    if modes.get("RGB24") != "彩色" or modes.get("Grayscale8") != "灰度" or modes.get("BlackAndWhite1") != "黑白":
        fail(f"image types: {modes}")
    for select, value in (("source", "duplex"), ("mode", "RGB24"), ("resolution", "200"), ("format", "pdf")):
        page.choose(select, value)
    page.press_scan()
    wait_for("the first thumbnail while the tray runs", lambda: page.thumbnails() or None, 120)
    if page.wait_job_end(300) != "done":
        fail(f"the job ended as {page.last_job()}: {page.message()}")
    thumbs = page.wait_thumbnails(6)
    if [t["side"] for t in thumbs] != ["front", "back"] * 3 or "第 3 张 反面" not in thumbs[5]["caption"]:
        fail(f"sides and captions: {thumbs}")
    wait_status(page, "adf", "empty")
    if page.text("#status-adf") != "进纸器中没有纸":
        fail(f"an empty feeder reads {page.text('#status-adf')!r}")
    page.b.screenshot(os.path.join(env.out, "escl-page.png"))
    files = check_zip(page.download("#download-zip", ".zip"), 6)
    pdf = page.download("#download-pdf", ".pdf")
    check_pdf(pdf, files, 200, env.scratch)
    shutil.copy(pdf, os.path.join(env.out, "escl-page.pdf"))
    page.phone_screen(os.path.join(env.out, "escl-page-phone.png"))


def busy_then_cancel(env, server, page):
    wait_status(page, "adf", "loaded")
    other = escl_client.start_job(server.base)
    if not other:
        fail("another client's job did not start")
    wait_status(page, "busy", "other")
    page.press_scan()
    wait_for("the page to refuse while another client scans",
             lambda: page.phase() == "idle" and page.message()["code"] == "busy")
    # The other client cancels before it took a page: the scanner is free again.
    if escl_client.cancel_job(server.base, other) not in (200, 204):
        fail("the other client's job could not be cancelled")
    wait_status(page, "busy", "")

    # The page's own job, cancelled after its first page.
    for select, value in (("source", "simplex"), ("mode", "Grayscale8"), ("resolution", "200")):
        page.choose(select, value)
    page.press_scan()
    wait_for("the first page", lambda: page.thumbnails() or page.phase() == "idle" and page.message(), 120)
    if not page.thumbnails():
        fail(f"the job ended before its first page: {page.message()}")
    page.b.click("#cancel")
    if page.wait_job_end(120) != "cancelled":
        fail(f"the job ended as {page.last_job()}: {page.message()}")
    job = page.b.run("return Savrin.app.job")
    # Idle, and the sheets the cancel spared wait in the tray (the feeder may
    # read empty for a moment as the scanner stops).
    st = wait_for("the scanner idle with paper after the cancel",
                  lambda: (lambda st: st if st and st["state"] == "Idle" and st["adf"] == "ScannerAdfLoaded" else None)(
                      escl_client.status(server.base)), 60)
    # Cancelled by its client, not ended by the server for a client that went quiet.
    state = st["jobs"].get(escl_client.job_key(job))
    if not state or state[0] != "Canceled" or "JobCanceledByUser" not in state[1]:
        fail(f"the cancelled job is {state!r} in the scanner's status: {st}")
    shown = len(page.thumbnails())
    if shown >= 40:
        fail(f"{shown} pages of a cancelled job")
    # A cancel leaves the scanner free for the next job.
    again = escl_client.start_job(server.base)
    if not again:
        fail("no job could start after a cancel")
    escl_client.cancel_job(server.base, again)


# A fault of the scanner at the second sheet: what the page says when the job
# stops, and what its live state shows afterwards (the feeder's, where it has one).
# A fault of the scanner itself reads as stopped while the server still
# finds the scanner in error, else as an error it reported.
FAULTS = [("jam@2", ("jam",), "卡纸！", ("adf", "jam")), ("cover@2", ("door",), "上盖开启！", ("adf", "door")),
          ("fpga@2", ("stopped", "scanner-error"), "扫描仪", None)]


def stopped_by(fault):
    _, codes, words, live = fault

    def case(env, server, page):
        page.choose("source", "simplex")
        page.press_scan()
        if page.wait_job_end(120) != "error" or page.message()["code"] not in codes or words not in page.message()["text"]:
            fail(f"{codes[0]} should be said in words: {page.last_job()}: {page.message()}")
        if len(page.thumbnails()) < 1:
            fail("the sheet before the fault should be shown")
        if live:
            wait_status(page, *live)
            if page.text("#status-adf") != words:
                fail(f"the live state reads {page.text('#status-adf')!r}, not {words!r}")
    return case


def empty_then_lost(env, server, page):
    """In English: an empty feeder, then the server gone."""
    wait_status(page, "adf", "empty")
    if page.text("#scan") != "Scan" or page.text("#status-adf") != "The feeder is empty":
        fail(f"English texts: {page.text('#scan')!r}, {page.text('#status-adf')!r}")
    page.press_scan()
    wait_for("the refusal for an empty feeder", lambda: page.phase() == "idle" and page.message()["code"] == "empty")
    server.stop()
    wait_status(page, "connection", "lost")
    if "lost" not in page.text("#status-state"):
        fail(f"a lost connection reads {page.text('#status-state')!r}")


def lost_while_scanning(env, server, page):
    """The server gone in the middle of a job: said in words, the pages received kept."""
    for select, value in (("source", "simplex"), ("mode", "Grayscale8"), ("resolution", "200")):
        page.choose(select, value)
    page.press_scan()
    wait_for("the first page", lambda: page.thumbnails() or page.phase() == "idle" and page.message(), 120)
    server.stop()
    if page.wait_job_end(120) != "error" or page.message()["code"] != "connection" or "连接中断" not in page.message()["text"]:
        fail(f"a lost connection should be said in words: {page.last_job()}: {page.message()}")
    kept = len(page.thumbnails())
    if kept < 1:
        fail("the pages received before the loss should stay")
    check_zip(page.download("#download-zip", ".zip"), kept)


def server_checks(env, program):
    with_server(env, program, "three-sheets", scan_three_duplex_sheets, sheets=3)
    with_server(env, program, "cancel", busy_then_cancel, sheets=30, rate=8)
    for fault in FAULTS:
        with_server(env, program, fault[1][0], stopped_by(fault), sheets=3, faults=fault[0])
    with_server(env, program, "empty", empty_then_lost, lang="en-US", sheets=0)
    with_server(env, program, "lost", lost_while_scanning, sheets=30, rate=8)
