#!/usr/bin/env python3
"""Plays a media file in headless Chromium, served over HTTP on 127.0.0.1, and prints what the
page's <video> saw as JSON ({"error": ...} when it failed), from two loads:

- served whole, without range requests (as the simplest servers do), the player reads the file
  from its start and knows no more of it than its header and what it has read: "plainDuration";
- served with range requests, as web servers do: "duration", and after a seek to the middle,
  where it stood ("seekedTo"), the end of what it can seek to ("seekableEnd") and its readyState.

usage: browser_media_check.py FILE [--timeout SECONDS]
"""
import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

PAGE = b"""<!doctype html><video id=v muted preload=auto></video><script>
const v = document.getElementById('v'), out = {};
const send = () => fetch('/result', {method: 'POST', body: JSON.stringify(out)});
v.onerror = () => { out.error = v.error ? v.error.code + ' ' + v.error.message : 'error'; send(); };
v.onloadedmetadata = () => {
  out.duration = v.duration;
  if (!location.search.includes('seek')) { send(); return; }
  out.seekTarget = v.duration / 2;
  v.currentTime = out.seekTarget;
};
v.onseeked = () => {
  out.seekedTo = v.currentTime;
  out.seekableEnd = v.seekable.length ? v.seekable.end(v.seekable.length - 1) : 0;
  out.readyState = v.readyState;
  send();
};
v.src = '/media.mp4';
</script>"""


def main():
    args = sys.argv[1:]
    timeout = 90.0
    if '--timeout' in args:
        i = args.index('--timeout')
        timeout = float(args[i + 1])
        del args[i:i + 2]
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    media = os.path.abspath(args[0])
    result = {}
    done = threading.Event()
    ranges = [False]

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def do_GET(self):
            if self.path.split('?')[0] == '/':
                self.send_response(200)
                self.send_header('Content-Type', 'text/html')
                self.send_header('Content-Length', str(len(PAGE)))
                self.end_headers()
                self.wfile.write(PAGE)
                return
            if self.path != '/media.mp4':
                self.send_error(404)
                return
            size = os.path.getsize(media)
            start, end = 0, size - 1
            wanted = self.headers.get('Range', '') if ranges[0] else ''

            if wanted.startswith('bytes='):
                first, _, last = wanted[6:].split(',')[0].strip().partition('-')
                if first:
                    start = int(first)
                    end = min(int(last), size - 1) if last else size - 1
                else:
                    start = max(0, size - int(last))
                if start >= size:
                    self.send_response(416)
                    self.send_header('Content-Range', 'bytes */%d' % size)
                    self.end_headers()
                    return
                self.send_response(206)
                self.send_header('Content-Range', 'bytes %d-%d/%d' % (start, end, size))
            else:
                self.send_response(200)
            self.send_header('Content-Type', 'video/mp4')
            if ranges[0]:
                self.send_header('Accept-Ranges', 'bytes')
            self.send_header('Content-Length', str(end - start + 1))
            self.end_headers()
            with open(media, 'rb') as f:
                f.seek(start)
                left = end - start + 1
                while left > 0:
                    chunk = f.read(min(left, 1 << 16))
                    if not chunk:
                        break
                    try:
                        self.wfile.write(chunk)
                    except (BrokenPipeError, ConnectionResetError):
                        return
                    left -= len(chunk)

        def do_POST(self):
            n = int(self.headers.get('Content-Length', 0))
            try:
                result.update(json.loads(self.rfile.read(n) or b'{}'))
            except ValueError:
                result['error'] = 'unreadable result'
            self.send_response(204)
            self.end_headers()
            done.set()

    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    browser = shutil.which('chromium') or shutil.which('chromium-browser')
    if not browser:
        print(json.dumps({'error': 'chromium not found'}))
        return 1

    def load(page):
        result.clear()
        done.clear()
        profile = tempfile.mkdtemp(prefix='browser-check-')
        proc = subprocess.Popen([browser, '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
                                 '--disable-extensions', '--disable-background-networking', '--mute-audio',
                                 '--user-data-dir=' + profile, 'http://127.0.0.1:%d%s' % (server.server_address[1], page)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        finished = done.wait(timeout)
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()
        shutil.rmtree(profile, ignore_errors=True)
        return dict(result) if finished else {'error': 'no answer from the page in %g s' % timeout}

    plain = load('/')
    ranges[0] = True
    seen = load('/?seek')
    server.shutdown()
    if 'error' in plain:
        seen['error'] = 'served whole: ' + plain['error']
    elif 'duration' in plain:
        seen['plainDuration'] = plain['duration']
    print(json.dumps(seen))
    return 0 if 'error' not in seen else 1


if __name__ == '__main__':
    sys.exit(main())
