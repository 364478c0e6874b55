#!/usr/bin/env python3
"""The scan page in headless Chromium.

page_test.py standin WEB_DIR OUT_DIR
    the page's own code on a small stand-in server: XML reading with other
    prefixes, the ZIP and PDF writers (checked by zipfile and poppler), a
    scan of JPEG and of PNG pages.
page_test.py server PROGRAM OUT_DIR
    the page as the eSCL server serves it, on the simulated scanner: a
    duplex scan into thumbnails, PDF and ZIP; the tray's state; another
    client's job; cancel; a jam, an open cover, a scanner fault; an empty
    tray; the connection lost while idle and while scanning.

Exits 77 (skipped) when Chromium or its driver is not installed.
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pagechecks  # noqa: E402

SKIP = 77


def find_browser():
    chromium = next((p for p in ("/usr/bin/chromium", shutil.which("chromium") or "") if p and os.access(p, os.X_OK)), None)
    driver = next((p for p in ("/usr/bin/chromedriver", shutil.which("chromedriver") or "") if p and os.access(p, os.X_OK)), None)
    return chromium, driver


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("standin", "server"):
        print(__doc__)
        return 2
    chromium, driver = find_browser()
    if not chromium or not driver:
        print("SKIP: chromium and chromedriver are needed (Debian packages chromium, chromium-driver)")
        return SKIP
    mode, what, out = sys.argv[1:]
    os.makedirs(out, exist_ok=True)
    scratch = tempfile.mkdtemp(prefix="escl-web-")
    try:
        env = pagechecks.Env(chromium, driver, scratch, out)
        if mode == "standin":
            import standin_cases
            standin_cases.standin_checks(env, what)
        else:
            import server_cases
            server_cases.server_checks(env, what)
    except pagechecks.Failure as e:
        print(f"FAIL: {e}")
        return 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
