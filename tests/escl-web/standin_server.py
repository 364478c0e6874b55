#!/usr/bin/env python3
"""A small stand-in for the eSCL server: serves the page's folder and answers
the eSCL resources with a tray of prepared page files, full again for every job
(each page is first answered 503, not there yet). It lets the page's own
code (XML reading, the job's course, the ZIP and PDF writers) be tested in the
browser without the scanner stack.

standin_server.py WEB_DIR PAGE_DIR PORT_FILE [--sheets N] [--delay S]
PAGE_DIR holds NNN.jpg / NNN.png files, one per page side in order. The port
the server listens on is written to PORT_FILE once it is ready.
"""
import argparse
import http.server
import os
import threading
import time
import uuid

CAPS = """<?xml version="1.0" encoding="UTF-8"?>
<s:ScannerCapabilities xmlns:s="http://schemas.hp.com/imaging/escl/2011/05/03" xmlns:p="http://www.pwg.org/schemas/2010/12/sm">
 <p:Version>2.63</p:Version><p:MakeAndModel>Stand-in</p:MakeAndModel>
 <s:Adf>
  <s:AdfSimplexInputCaps>{caps}</s:AdfSimplexInputCaps>
  <s:AdfDuplexInputCaps>{caps}</s:AdfDuplexInputCaps>
  <s:AdfOptions><s:AdfOption>DetectPaperLoaded</s:AdfOption><s:AdfOption>Duplex</s:AdfOption></s:AdfOptions>
 </s:Adf>
</s:ScannerCapabilities>"""
INPUT_CAPS = """<s:SettingProfiles><s:SettingProfile>
 <s:ColorModes><s:ColorMode>BlackAndWhite1</s:ColorMode><s:ColorMode>Grayscale8</s:ColorMode><s:ColorMode>RGB24</s:ColorMode></s:ColorModes>
 <s:DocumentFormats><p:DocumentFormat>image/jpeg</p:DocumentFormat><p:DocumentFormat>image/png</p:DocumentFormat>
  <s:DocumentFormatExt>image/jpeg</s:DocumentFormatExt><s:DocumentFormatExt>image/png</s:DocumentFormatExt></s:DocumentFormats>
 <s:SupportedResolutions><s:DiscreteResolutions>""" + "".join(
    f"<s:DiscreteResolution><s:XResolution>{r}</s:XResolution><s:YResolution>{r}</s:YResolution></s:DiscreteResolution>"
    for r in (200, 300, 600)) + """</s:DiscreteResolutions></s:SupportedResolutions>
</s:SettingProfile></s:SettingProfiles>"""
STATUS = """<?xml version="1.0" encoding="UTF-8"?>
<scan:ScannerStatus xmlns:scan="http://schemas.hp.com/imaging/escl/2011/05/03" xmlns:pwg="http://www.pwg.org/schemas/2010/12/sm">
 <pwg:Version>2.63</pwg:Version><pwg:State>{state}</pwg:State><scan:AdfState>{adf}</scan:AdfState>
 <scan:Jobs>{jobs}</scan:Jobs>
</scan:ScannerStatus>"""
JOB = """<scan:JobInfo><pwg:JobUri>/eSCL/ScanJobs/{id}</pwg:JobUri><pwg:JobUuid>{id}</pwg:JobUuid>
 <pwg:ImagesCompleted>{done}</pwg:ImagesCompleted><pwg:JobState>{state}</pwg:JobState></scan:JobInfo>"""


class Tray:
    def __init__(self, pages, sheets, delay):
        self.pages, self.sheets, self.delay = pages, sheets, delay
        self.lock = threading.Lock()
        self.jobs = {}  # id -> dict(state, duplex, ext, sent)
        self.fed = 0    # sheets taken from the tray


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, code, body=b"", ctype="text/xml", headers=()):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        tray = self.server.tray
        path = self.path.split("?")[0]
        if path == "/eSCL/ScannerCapabilities":
            return self.reply(200, CAPS.format(caps=INPUT_CAPS).encode())
        if path == "/eSCL/ScannerStatus":
            with tray.lock:
                busy = any(j["state"] == "Processing" for j in tray.jobs.values())
                jobs = "".join(JOB.format(id=k, done=j["sent"], state=j["state"]) for k, j in tray.jobs.items())
                adf = "ScannerAdfLoaded" if tray.fed < tray.sheets else "ScannerAdfEmpty"
            return self.reply(200, STATUS.format(state="Processing" if busy else "Idle", adf=adf, jobs=jobs).encode())
        if path.startswith("/eSCL/ScanJobs/") and path.endswith("/NextDocument"):
            return self.next_document(path.split("/")[3])
        name = "index.html" if path == "/" else path.lstrip("/")
        file = os.path.join(self.server.web, name)
        if "/" in name or not os.path.isfile(file):
            return self.reply(404, b"", "text/plain")
        ctype = {"html": "text/html; charset=utf-8", "js": "text/javascript", "css": "text/css",
                 "png": "image/png", "svg": "image/svg+xml"}.get(name.rsplit(".", 1)[-1], "application/octet-stream")
        with open(file, "rb") as f:
            self.reply(200, f.read(), ctype)

    def next_document(self, job_id):
        tray = self.server.tray
        with tray.lock:
            job = tray.jobs.get(job_id)
            if not job:
                return self.reply(404)
            sides = 2 if job["duplex"] else 1
            if job["state"] != "Processing" or job["sent"] >= (tray.sheets - job["start"]) * sides:
                if job["state"] == "Processing":
                    job["state"] = "Completed"
                return self.reply(404)
            # Every page is first "not there yet", as a scanner still feeding answers.
            job["asked"] = not job.get("asked")
            if job["asked"]:
                return self.reply(503)
            index = job["start"] * 2 + (job["sent"] if job["duplex"] else job["sent"] * 2)
            job["sent"] += 1
            tray.fed = job["start"] + -(-job["sent"] // sides)
        time.sleep(tray.delay)
        ext = job["ext"]
        with open(os.path.join(tray.pages, f"{index + 1:03d}.{ext}"), "rb") as f:
            self.reply(200, f.read(), "image/jpeg" if ext == "jpg" else "image/png")

    def do_POST(self):
        tray = self.server.tray
        body = self.rfile.read(int(self.headers.get("Content-Length", 0))).decode()
        if self.path != "/eSCL/ScanJobs":
            return self.reply(404)
        with tray.lock:
            if any(j["state"] == "Processing" for j in tray.jobs.values()):
                return self.reply(503)
            if tray.fed >= tray.sheets:
                tray.fed = 0  # every job finds the tray full again
            job_id = uuid.uuid4().hex
            tray.jobs[job_id] = {"state": "Processing", "duplex": "<scan:Duplex>true" in body,
                                 "ext": "png" if "image/png" in body else "jpg", "sent": 0, "start": tray.fed}
        host = self.headers.get("Host", "localhost")
        self.reply(201, headers=[("Location", f"http://{host}/eSCL/ScanJobs/{job_id}")])

    def do_DELETE(self):
        tray = self.server.tray
        with tray.lock:
            job = tray.jobs.get(self.path.rstrip("/").split("/")[-1])
            if not job:
                return self.reply(404)
            job["state"] = "Canceled"
        self.reply(200)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("web")
    ap.add_argument("pages")
    ap.add_argument("port_file")
    ap.add_argument("--sheets", type=int, default=3)
    ap.add_argument("--delay", type=float, default=0.0)
    a = ap.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.web, server.tray = a.web, Tray(a.pages, a.sheets, a.delay)
    tmp = a.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, a.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
