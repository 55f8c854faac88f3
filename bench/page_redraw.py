#!/usr/bin/python3
"""How long the live page takes to redraw 14 days of buckets, in headless Chromium.

    bench/page_redraw.py [DAYS [STEP_S [CHANNELS [REDRAWS]]]]
    bench/page_redraw.py --program BUILD [DAYS [ROWS_PER_SECOND [REDRAWS]]]

Defaults: 14 days of 600 s buckets for 12 channels (2,016 buckets each), 50
redraws. A small HTTP server of its own on loopback serves web/ and the
chart library (DYGRAPHS_DIR, default Debian's libjs-dygraphs folder) and
answers for the program: /api/readings with the record files read back,
/api/history?from= with the buckets (a gap of six hours in the middle),
/api/history?seconds= and /events with nothing. With --program, the
program of BUILD serves instead: bench/make_records.py writes DAYS (14) of
record files at ROWS_PER_SECOND (0.5), the program reads them back with
--record and --headless against the simulator, and the page gets the
program's own answer.

The page is opened on its whole run; once the buckets are drawn, each
redraw moves the window by a bucket and is timed with performance.now()
around the page's own draw() (both plots, legends, table), and around
drawPlots() alone. Prints the median, p95 and max of each, and the time
from the answer to the rows. Runs the browser through
tests/browser/page_driver.py (python3-selenium, chromium, chromium-driver);
run it on cores no build is using (taskset).
"""
import http.server
import json
import math
import os
import re
import shutil
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

tree = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(tree, 'tests', 'browser'))
from page_driver import Page  # noqa: E402

program = None
if sys.argv[1:2] == ['--program']:
    program = sys.argv[2]
    del sys.argv[1:3]
days = float(sys.argv[1]) if len(sys.argv) > 1 else 14
step = int(sys.argv[2]) if len(sys.argv) > 2 and not program else 600
rate = float(sys.argv[2]) if len(sys.argv) > 2 and program else 0.5
channels = int(sys.argv[3]) if len(sys.argv) > 3 and not program else 12
redraws = int(sys.argv[4 if not program else 3]) if len(sys.argv) > (4 if not program else 3) else 50
dygraphs = os.environ.get('DYGRAPHS_DIR', '/usr/share/javascript/dygraphs')

now = time.time()
end = math.floor(now / step) * step
count = int(days * 86400 / step)
since = end - (count - 1) * step
gap = (since + (count // 2) * step, since + (count // 2) * step + 6 * 3600)


def buckets():
    out = []
    for i in range(count):
        start = since + i * step
        if gap[0] <= start < gap[1]:
            continue
        for ch in range(1, channels + 1):
            t = 4 + 30 * ch + 5 * math.sin(start / 40000 + ch)
            f = 2000 + 250 * ch + 3 * math.cos(start / 30000 + ch)
            out.append([start, ch, 600, round(t - 0.3, 3), round(t + 0.4, 3), round(t, 3),
                        round(f - 0.5, 3), round(f + 0.6, 3), round(f, 3)])
    return out


history_body = json.dumps({
    'from': since, 'to': now, 'step': step, 'labels': ['CH%d' % n for n in range(1, 13)],
    'history': {'reading': False, 'file': 14, 'files': 14, 'skipped_lines': 0, 'skipped_files': 0,
                'since': since},
    'buckets': buckets()}, separators=(',', ':')).encode()
readings_body = json.dumps({
    'started': int(now) - 60, 'phase': 'acquiring', 'setup': None, 'channels': [],
    'history': {'reading': False, 'file': 14, 'files': 14, 'skipped_lines': 0, 'skipped_files': 0,
                'since': since}}).encode()
files = {'/': os.path.join(tree, 'web', 'index.html'),
         '/dygraph.min.js': os.path.join(dygraphs, 'dygraph.min.js'),
         '/dygraph.min.css': os.path.join(dygraphs, 'dygraph.min.css')}
for name in os.listdir(os.path.join(tree, 'web')):
    files.setdefault('/' + name, os.path.join(tree, 'web', name))
types = {'.html': 'text/html', '.css': 'text/css', '.js': 'text/javascript'}


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, body, kind):
        self.send_response(200)
        self.send_header('Content-Type', kind)
        self.send_header('Content-Security-Policy', "default-src 'self'")  # as the program's pages
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        if url.path == '/api/readings':
            return self.answer(readings_body, 'application/json')
        if url.path == '/api/history' and 'from' in query:
            return self.answer(history_body, 'application/json')
        if url.path == '/api/history':
            return self.answer(b'{"labels":null,"readings":[]}', 'application/json')
        if url.path == '/events':
            self.send_response(200)
            self.send_header('Content-Type', 'text/event-stream')
            self.end_headers()
            try:
                while True:
                    self.wfile.write(b': idle\n\n')
                    self.wfile.flush()
                    time.sleep(15)
            except OSError:
                return
        if url.path in files:
            with open(files[url.path], 'rb') as f:
                return self.answer(f.read(), types.get(os.path.splitext(files[url.path])[1], 'text/plain'))
        self.send_error(404)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def start_program():
    """The program of BUILD on record files of DAYS; its address."""
    folder = tempfile.mkdtemp(prefix='page-redraw-records-')
    subprocess.run([sys.executable, os.path.join(tree, 'bench', 'make_records.py'), folder, str(days), str(rate)],
                   check=True, stdout=subprocess.DEVNULL)
    sim = subprocess.Popen([os.path.join(program, 'sim', 'tambrixole-sim'), '--labels-all'], stdout=subprocess.PIPE)
    port = sim.stdout.readline().decode().strip()
    demo = subprocess.Popen([os.path.join(program, 'src', 'main', 'tambrixole-demo'), '--headless', '-d', port,
                             '--listen', '127.0.0.1:0', '--record', os.path.join(folder, 'run-%Y%m%d.csv')],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    while True:
        line = demo.stderr.readline().decode()
        if not line:
            raise RuntimeError('the program ended before it listened')
        m = re.search(r'listening on http://([0-9.:]+)/', line)
        if m:
            threading.Thread(target=demo.stderr.read, daemon=True).start()
            return m.group(1), [demo, sim], folder


if program:
    address, children, records = start_program()
else:
    server = Server(('127.0.0.1', 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    address = '127.0.0.1:%d' % server.server_address[1]

MEASURE = """
const n = arguments[0];
const times = { draw: [], plots: [] };
const [a0, b0] = view.window;
for (let i = 0; i < n; i++) {
  view.zoom = [a0 + (i % 2) * coarse.step, b0 + (i % 2) * coarse.step];
  let t = performance.now();
  draw();
  times.draw.push(performance.now() - t);
  t = performance.now();
  view.window = view.zoom;
  drawPlots();
  times.plots.push(performance.now() - t);
}
const answer = JSON.parse(arguments[1]);
let t = performance.now();
takeBuckets(answer, document.getElementById('temperature-plot').clientWidth);
times.rows = performance.now() - t;
view.zoom = null;
return times;
"""


def stats(values):
    s = sorted(values)
    return 'median %.1f ms, p95 %.1f ms, max %.1f ms' % (s[len(s) // 2], s[min(len(s) - 1, int(len(s) * 0.95))], s[-1])


downloads = tempfile.mkdtemp(prefix='page-redraw-')
page = Page(downloads)
try:
    page.run({'do': 'open', 'url': 'http://%s/?range=all' % address})
    page.wait('coarse.history && !coarse.history.reading && view.coarse && !coarse.stale && !coarse.pending && '
              'plots.temperature && plots.temperature.numRows() > 100', 600)
    rows = page.driver.execute_script('return plots.temperature.numRows()')
    if program:
        with urllib.request.urlopen('http://%s/api/history?from=%d' % (address, time.time() - days * 86400)) as r:
            history_body = r.read()
    answer = json.loads(history_body)
    times = page.driver.execute_script(MEASURE, redraws, history_body.decode())
    print('%s, %g days, %d s buckets, %d channels: %d rows a plot, %d buckets, %d bytes of JSON' %
          ('the program' if program else 'the stand-in server', days, answer['step'],
           len({b[1] for b in answer['buckets']}), rows, len(answer['buckets']), len(history_body)))
    print('redraw, draw() (both plots, legends, table): ' + stats(times['draw']))
    print('redraw, drawPlots() alone:                   ' + stats(times['plots']))
    print('answer to rows (takeBuckets):                %.1f ms' % times['rows'])
    problems = page.run({'do': 'problems'})
    if problems['errors'] or problems['csp']:
        print('script errors: %s, refused by the policy: %s' % (problems['errors'], problems['csp']))
finally:
    page.close()
    if program:
        for child in children:
            child.terminate()
            child.wait()
        shutil.rmtree(records, ignore_errors=True)
    else:
        server.shutdown()
    shutil.rmtree(downloads, ignore_errors=True)
