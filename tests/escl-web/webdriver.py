"""A minimal WebDriver client for headless Chromium through chromedriver's
HTTP interface, with the standard library only."""
import base64
import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request

# Everything here is on this machine: no proxy of the environment in between.
DIRECT = urllib.request.build_opener(urllib.request.ProxyHandler({}))

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriverError(Exception):
    pass


class Browser:
    """Starts chromedriver and one headless Chromium session."""

    def __init__(self, chromedriver, chromium, scratch, lang="zh-CN", downloads=None, width=1280, height=900):
        self.port = free_port()
        self.log = open(os.path.join(scratch, "chromedriver.log"), "w")
        self.driver = subprocess.Popen([chromedriver, f"--port={self.port}"], stdout=self.log, stderr=subprocess.STDOUT)
        self.base = f"http://127.0.0.1:{self.port}"
        self._wait_ready()
        prefs = {"intl.accept_languages": lang}
        if downloads:
            prefs.update({"download.default_directory": downloads, "download.prompt_for_download": False})
        caps = {"capabilities": {"alwaysMatch": {"browserName": "chrome", "goog:chromeOptions": {
            "binary": chromium,
            # Root in CI, no display, no GPU; a profile of its own each run.
            "args": ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     f"--user-data-dir={os.path.join(scratch, 'profile-' + lang)}", f"--lang={lang}",
                     f"--window-size={width},{height}", "--no-first-run", "--no-default-browser-check", "--no-proxy-server"],
            "prefs": prefs}}}}
        self.session = self._call("POST", "/session", caps)["sessionId"]
        if downloads:
            self.command("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})

    def _wait_ready(self, ceiling=60):
        end = time.monotonic() + ceiling
        while time.monotonic() < end:
            try:
                if self._call("GET", "/status").get("ready"):
                    return
            except (OSError, WebDriverError):
                pass
            if self.driver.poll() is not None:
                raise WebDriverError("chromedriver ended at start")
            time.sleep(0.1)
        raise WebDriverError("chromedriver did not become ready")

    def _call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with DIRECT.open(req, timeout=300) as r:
                reply = json.load(r)
        except urllib.error.HTTPError as e:
            reply = json.load(e)
            raise WebDriverError(f"{method} {path}: {reply.get('value')}") from None
        return reply.get("value", reply)

    def _s(self, method, path, body=None):
        return self._call(method, f"/session/{self.session}{path}", body)

    def command(self, cmd, params):
        """A DevTools command through chromedriver."""
        return self._s("POST", "/goog/cdp/execute", {"cmd": cmd, "params": params})

    def get(self, url):
        self._s("POST", "/url", {"url": url})

    def run(self, script, *args):
        return self._s("POST", "/execute/sync", {"script": script, "args": list(args)})

    def run_async(self, script, *args):
        """script ends by calling arguments[arguments.length - 1](result)."""
        return self._s("POST", "/execute/async", {"script": script, "args": list(args)})

    def find(self, css):
        return self._s("POST", "/element", {"using": "css selector", "value": css})[ELEMENT]

    def click(self, css):
        self._s("POST", f"/element/{self.find(css)}/click", {})

    def keys(self, css, text):
        self._s("POST", f"/element/{self.find(css)}/value", {"text": text})

    def press(self, *keys):
        """Keys pressed and released in turn, wherever the focus is."""
        actions = []
        for k in keys:
            actions += [{"type": "keyDown", "value": k}, {"type": "keyUp", "value": k}]
        self._s("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})

    def alert_text(self):
        """The text of the dialog the page shows, or None."""
        try:
            return self._s("GET", "/alert/text")
        except WebDriverError:
            return None

    def dismiss_alert(self):
        self._s("POST", "/alert/dismiss", {})

    def screenshot(self, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(self._s("GET", "/screenshot")))

    def set_timeouts(self, script_ms):
        self._s("POST", "/timeouts", {"script": script_ms})

    def close(self):
        try:
            self._s("DELETE", "")
        except (OSError, WebDriverError):
            pass
        self.driver.terminate()
        try:
            self.driver.wait(30)
        except subprocess.TimeoutExpired:
            self.driver.kill()
            self.driver.wait()
        self.log.close()
