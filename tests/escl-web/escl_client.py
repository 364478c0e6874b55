"""The test's own eSCL requests: another client beside the page, and a look
at the scanner's state as the server reports it."""
import urllib.error
import urllib.request
import xml.etree.ElementTree as ET

# Everything here is on this machine: no proxy of the environment in between.
DIRECT = urllib.request.build_opener(urllib.request.ProxyHandler({}))

SCAN = "{http://schemas.hp.com/imaging/escl/2011/05/03}"
PWG = "{http://www.pwg.org/schemas/2010/12/sm}"

SETTINGS = """<?xml version="1.0" encoding="UTF-8"?>
<scan:ScanSettings xmlns:scan="http://schemas.hp.com/imaging/escl/2011/05/03" xmlns:pwg="http://www.pwg.org/schemas/2010/12/sm">
 <pwg:Version>2.0</pwg:Version><scan:Intent>Document</scan:Intent><pwg:InputSource>Feeder</pwg:InputSource>
 <scan:ColorMode>Grayscale8</scan:ColorMode><scan:XResolution>200</scan:XResolution><scan:YResolution>200</scan:YResolution>
 <pwg:DocumentFormat>image/jpeg</pwg:DocumentFormat><scan:DocumentFormatExt>image/jpeg</scan:DocumentFormatExt>
 <scan:Duplex>false</scan:Duplex>
</scan:ScanSettings>"""


def job_key(uri):
    """A job's path without host and slashes, from an absolute URL or a path."""
    return uri.strip().split("://", 1)[-1].split("/", 1)[-1].strip("/") if "://" in uri else uri.strip().strip("/")


def request(url, method="GET", body=None):
    """(status, headers, body) of one request; HTTP errors are answers too."""
    req = urllib.request.Request(url, data=body.encode() if body else None, method=method,
                                 headers={"Content-Type": "text/xml"} if body else {})
    try:
        with DIRECT.open(req, timeout=60) as r:
            return r.status, r.headers, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.headers, e.read()


def status(base):
    """The scanner's state, its feeder's, and every job's (state, reasons) by its path."""
    code, _, body = request(base + "eSCL/ScannerStatus")
    if code != 200:
        return None
    root = ET.fromstring(body)
    jobs = {}
    for info in root.iter(SCAN + "JobInfo"):
        reasons = [r.text.strip() for r in info.iter(PWG + "JobStateReason") if r.text]
        jobs[job_key(info.findtext(PWG + "JobUri") or "")] = ((info.findtext(PWG + "JobState") or "").strip(), reasons)
    return {"state": (root.findtext(PWG + "State") or "").strip(),
            "adf": (root.findtext(SCAN + "AdfState") or "").strip(), "jobs": jobs}


def start_job(base):
    """Starts a job as another client would; returns its path without the leading slash, or None."""
    code, headers, _ = request(base + "eSCL/ScanJobs", "POST", SETTINGS)
    if code != 201:
        return None
    return job_key(headers.get("Location", ""))


def cancel_job(base, job):
    return request(base + job, "DELETE")[0]
