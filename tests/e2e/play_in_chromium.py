#!/usr/bin/env python3
"""Plays a video file in headless Chromium and prints what the page saw.

Usage: play_in_chromium.py CHROMIUM VIDEO SECONDS

Serves a page and the video on a loopback port; the page plays the video muted, waits until its
currentTime has passed 0.3 s, seeks to the middle and reports `duration=<s> played=<s>
seeked=<s>`, or `error=<code>` when the element fails. Prints the report, or `no report` when none
came within SECONDS; Chromium is ended either way.
"""
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import urllib.parse

PAGE = b"""<!doctype html><html><body><video id="v" muted src="/video"></video><script>
const v = document.getElementById('v');
const report = (text) => fetch('/report?' + encodeURIComponent(text));
v.addEventListener('error', () => report('error=' + (v.error ? v.error.code : 0)));
v.addEventListener('loadedmetadata', () => {
  v.play().catch((e) => report('error=play ' + e));
  const look = () => {
    if (v.currentTime <= 0.3) { setTimeout(look, 20); return; }
    const played = v.currentTime;
    v.addEventListener('seeked', () => report('duration=' + v.duration + ' played=' + played +
                                              ' seeked=' + v.currentTime), {once: true});
    v.currentTime = v.duration / 2;
  };
  look();
});
</script></body></html>"""


def main():
    chromium, video, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
    reported = threading.Event()
    reports = []

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            path, _, query = self.path.partition("?")
            status, extra = 200, {}
            if path == "/":
                body, kind = PAGE, "text/html"
            elif path == "/video":
                # Byte ranges, without which the element cannot seek.
                with open(video, "rb") as f:
                    body = f.read()
                kind = "video/mp4"
                extra["Accept-Ranges"] = "bytes"
                wanted = self.headers.get("Range", "")
                if wanted.startswith("bytes="):
                    first, _, last = wanted[6:].partition("-")
                    start = int(first or 0)
                    end = min(int(last), len(body) - 1) if last else len(body) - 1
                    extra["Content-Range"] = "bytes %d-%d/%d" % (start, end, len(body))
                    body, status = body[start:end + 1], 206
            elif path == "/report":
                reports.append(urllib.parse.unquote(query))
                reported.set()
                body, kind = b"", "text/plain"
            else:
                self.send_error(404)
                return
            self.send_response(status)
            for name, value in extra.items():
                self.send_header(name, value)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    profile = tempfile.mkdtemp(prefix="tessivo-chromium-")
    browser = subprocess.Popen(
        [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--autoplay-policy=no-user-gesture-required", "--user-data-dir=" + profile,
         "http://127.0.0.1:%d/" % server.server_address[1]],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        reported.wait(seconds)
    finally:
        browser.kill()
        browser.wait()
        server.shutdown()
        shutil.rmtree(profile, ignore_errors=True)
    print(reports[0] if reports else "no report")


if __name__ == "__main__":
    main()
