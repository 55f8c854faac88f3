#!/usr/bin/python3
"""Drives the live page in headless Chromium for the system tests.

    page_driver.py DOWNLOAD_DIR [CHROMIUM_OPTION...]

CHROMIUM_OPTIONs are added to Chromium's own (e.g. the key hash of a test
server's certificate to trust, --ignore-certificate-errors-spki-list=...).

Reads one command a line on standard input, as JSON, and answers each with
one line of JSON on standard output, {"ok":true,"value":...} or
{"ok":false,"error":"..."}:

  {"do":"open","url":U}                 load U, wait until its scripts ran
  {"do":"eval","js":E}                  the value of the expression E
  {"do":"wait","js":E,"seconds":S}      until E is true; an error after S
  {"do":"click","css":C}                click the element C
  {"do":"drag","css":C,"from":X,"to":Y} drag the mouse across C, from X to Y
                                        pixels right of its centre, level
  {"do":"dblclick","css":C}             a double click on C
  {"do":"hover","css":C,"x":X}          the mouse X pixels right of C's centre
  {"do":"download","css":C}             click C; the path of the file the
                                        page then downloads
  {"do":"shown"}                        what the page shows (see SHOWN)
  {"do":"screenshot","path":P}          the whole page as PNG
  {"do":"problems"}                     {"csp":[...],"errors":[...],"console":[...]}
                                        since the start: Content-Security-Policy
                                        violations, uncaught script errors, and
                                        console messages at error level
  {"do":"relay","to":"HOST:PORT"}       a TCP relay to the program: its address
  {"do":"cut","seconds":S,"strip":B}    the relay drops every connection and
                                        refuses new ones for S seconds; with B,
                                        from then on it takes the Last-Event-ID
                                        header out of the requests it passes on
  {"do":"relayed"}                      [[path, Last-Event-ID or null], ...]:
                                        the requests that reached the relay
  {"do":"header","name":N,"value":V}    every request of the page from now on
                                        carries the header N: V (DevTools'
                                        extra headers: a password for the page,
                                        its scripts, its fetches and streams)
  {"do":"quit"}

Chromium (CHROMIUM, default /usr/bin/chromium) runs through chromedriver
(CHROMEDRIVER, default /usr/bin/chromedriver) with a fresh profile and without
any of its own network traffic; as root it needs --no-sandbox.
"""

import base64
import json
import os
import re
import shutil
import socket
import sys
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

# Recorded before any script of the page runs.
WATCH = """
window.__problems = { csp: [], errors: [] };
document.addEventListener('securitypolicyviolation', (e) => {
  window.__problems.csp.push(e.violatedDirective + ' ' + (e.blockedURI || 'inline') + ' at ' +
                             e.sourceFile + ':' + e.lineNumber);
});
window.addEventListener('error', (e) => { window.__problems.errors.push(String(e.message)); });
window.addEventListener('unhandledrejection', (e) => { window.__problems.errors.push(String(e.reason)); });
"""

# What the page shows, as data: header fields, the legends, the table, the
# axes, the banner, and per channel of each plot the points and the x of
# each gap (a NaN) in the data the plot was given.
SHOWN = """
const text = (sel) => { const e = document.querySelector(sel); return e ? e.textContent : null; };
const all = (sel) => [...document.querySelectorAll(sel)];
const legend = (kind) => all('#' + kind + '-legend .entry').map((e) => e.querySelector('.name').textContent);
const values = (kind) => all('#' + kind + '-legend .entry').map((e) => e.querySelector('.value').textContent);
const series = (kind) => {
  const g = plots[kind];
  const points = {}, gaps = {};
  if (g) {
    const labels = g.getLabels();
    for (let col = 1; col < labels.length; col++) {
      const channel = labels[col].slice(1);
      points[channel] = 0;
      gaps[channel] = [];
      for (let row = 0; row < g.numRows(); row++) {
        const v = g.getValue(row, col);
        if (typeof v === 'number' && Number.isNaN(v)) gaps[channel].push(g.getValue(row, 0));
        else if (v !== null) points[channel]++;
      }
    }
  }
  return { points, gaps };
};
const temperature = series('temperature'), frequency = series('frequency');
const banner = document.getElementById('banner');
return {
  serial: text('#serial'),
  unit: text('#unit'),
  phase: text('#phase'),
  age: text('#age'),
  age_stale: document.getElementById('age').classList.contains('stale'),
  banner: banner.hidden ? null : text('#banner-text'),
  temperature_legend: legend('temperature'),
  temperature_values: values('temperature'),
  frequency_legend: legend('frequency'),
  frequency_values: values('frequency'),
  rows: all('#latest tbody tr').map((tr) => [...tr.cells].map((td) => td.textContent)),
  stale_rows: all('#latest tbody tr.stale').map((tr) => tr.dataset.channel),
  log: document.getElementById('log-axis').checked,
  log_note: text('#log-note'),
  y_labels: all('#temperature-plot .dygraph-axis-label-y').map((e) => e.textContent),
  x_labels: all('#temperature-plot .dygraph-axis-label-x').map((e) => e.textContent),
  window: text('#window'),
  search: location.search,
  temperature_points: temperature.points,
  temperature_gaps: temperature.gaps,
  frequency_points: frequency.points,
  frequency_gaps: frequency.gaps,
  readings: store.readings.length,
  last_seq: store.lastSeq,
  markup_elements: document.querySelectorAll('body u, body b, body i, body script:not([src])').length,
};
"""


class Relay:
    """A TCP relay from a port of its own to the program, which can drop its
    connections for a while, as a network that fails does."""

    def __init__(self, target):
        host, port = target.rsplit(':', 1)
        self.target = (host, int(port))
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(('127.0.0.1', 0))
        self.listener.listen(64)
        self.lock = threading.Lock()
        self.open = set()
        self.refuse_until = 0.0
        self.strip = False
        self.requests = []
        threading.Thread(target=self.accept, daemon=True).start()

    def address(self):
        return '127.0.0.1:%d' % self.listener.getsockname()[1]

    def accept(self):
        while True:
            client, _ = self.listener.accept()
            if time.monotonic() < self.refuse_until:
                client.close()
                continue
            try:
                server = socket.create_connection(self.target, timeout=5)
                server.settimeout(None)
            except OSError:
                client.close()
                continue
            with self.lock:
                self.open.update((client, server))
            threading.Thread(target=self.pump, args=(client, server, True), daemon=True).start()
            threading.Thread(target=self.pump, args=(server, client, False), daemon=True).start()

    def pump(self, src, dst, from_browser):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                if from_browser:
                    data = self.request(data)
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()
            with self.lock:
                self.open.discard(s)

    def request(self, data):
        m = re.match(rb'(GET|HEAD) (\S+) HTTP/1\.[01]\r\n', data)
        if m:
            last = re.search(rb'\r\nLast-Event-ID: *([^\r]*)', data, re.I)
            with self.lock:
                self.requests.append([m.group(2).decode(), last.group(1).decode() if last else None])
            if self.strip and last:
                data = re.sub(rb'\r\nLast-Event-ID:[^\r]*', b'', data, flags=re.I)
        return data

    def cut(self, seconds, strip):
        with self.lock:
            self.refuse_until = time.monotonic() + seconds
            self.strip = strip
            doomed = list(self.open)
        for s in doomed:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class Page:
    def __init__(self, downloads, extra):
        self.downloads = downloads
        self.profile = tempfile.mkdtemp(prefix='page-profile-')
        options = webdriver.ChromeOptions()
        options.binary_location = os.environ.get('CHROMIUM', '/usr/bin/chromium')
        for arg in ('--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                    '--disable-background-networking', '--disable-component-update',
                    '--disable-sync', '--user-data-dir=' + self.profile, '--window-size=1200,1100'):
            options.add_argument(arg)
        for arg in extra:
            options.add_argument(arg)
        if os.geteuid() == 0:
            options.add_argument('--no-sandbox')  # Chromium's sandbox refuses root
        options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
        # Downloads go to DOWNLOAD_DIR at once, the second of a page too.
        options.add_experimental_option('prefs', {
            'download.default_directory': downloads,
            'download.prompt_for_download': False,
            'profile.default_content_setting_values.automatic_downloads': 1,
        })
        service = Service(os.environ.get('CHROMEDRIVER', '/usr/bin/chromedriver'))
        self.driver = webdriver.Chrome(service=service, options=options)
        self.driver.execute_cdp_cmd('Browser.setDownloadBehavior',
                                    {'behavior': 'allow', 'downloadPath': downloads})
        self.driver.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument', {'source': WATCH})
        self.problems = {'csp': [], 'errors': [], 'console': []}
        self.relay = None

    def collect(self):
        try:
            seen = self.driver.execute_script('return window.__problems || null')
            if seen:
                self.problems['csp'] += seen['csp']
                self.problems['errors'] += seen['errors']
                self.driver.execute_script('window.__problems = { csp: [], errors: [] }')
        except Exception:  # no page yet
            pass
        for entry in self.driver.get_log('browser'):
            if entry.get('level') == 'SEVERE':
                self.problems['console'].append(entry.get('message', ''))
                # The browser reports refused inline styles and scripts on
                # the console too, also where no event reaches the page.
                if 'Content Security Policy' in entry.get('message', ''):
                    self.problems['csp'].append(entry['message'])

    def wait(self, js, seconds):
        deadline = time.monotonic() + seconds
        while True:
            value = self.driver.execute_script('return (' + js + ');')
            if value:
                return value
            if time.monotonic() > deadline:
                raise RuntimeError('still false after %s s: %s' % (seconds, js))
            time.sleep(0.1)

    def files(self):
        return {f: os.stat(os.path.join(self.downloads, f)).st_mtime_ns
                for f in os.listdir(self.downloads) if not f.endswith('.crdownload')}

    def download(self, css, seconds):
        # A file of the same name may be there already and be written over.
        before = self.files()
        self.driver.find_element(By.CSS_SELECTOR, css).click()
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            new = [f for f, mtime in self.files().items() if before.get(f) != mtime]
            if new and not [f for f in os.listdir(self.downloads) if f.endswith('.crdownload')]:
                return os.path.join(self.downloads, new[0])
            time.sleep(0.1)
        raise RuntimeError('nothing downloaded after %s s' % seconds)

    def screenshot(self, path):
        shot = self.driver.execute_cdp_cmd('Page.captureScreenshot',
                                           {'format': 'png', 'captureBeyondViewport': True})
        with open(path, 'wb') as f:
            f.write(base64.b64decode(shot['data']))
        return path

    def run(self, c):
        do = c['do']
        if do == 'open':
            self.collect()
            self.driver.get(c['url'])
            return self.wait("document.readyState === 'complete'", 15)
        if do == 'eval':
            return self.driver.execute_script('return (' + c['js'] + ');')
        if do == 'wait':
            return self.wait(c['js'], c.get('seconds', 15))
        if do == 'click':
            self.driver.find_element(By.CSS_SELECTOR, c['css']).click()
            return True
        if do == 'drag':
            element = self.driver.find_element(By.CSS_SELECTOR, c['css'])
            ActionChains(self.driver).move_to_element(element).move_by_offset(c['from'], 0) \
                .click_and_hold().move_by_offset((c['to'] - c['from']) // 2, 0) \
                .move_by_offset(c['to'] - c['from'] - (c['to'] - c['from']) // 2, 0).release().perform()
            return True
        if do == 'hover':
            element = self.driver.find_element(By.CSS_SELECTOR, c['css'])
            ActionChains(self.driver).move_to_element(element).move_by_offset(c['x'], 0).perform()
            return True
        if do == 'dblclick':
            ActionChains(self.driver).double_click(self.driver.find_element(By.CSS_SELECTOR, c['css'])).perform()
            return True
        if do == 'download':
            return self.download(c['css'], c.get('seconds', 15))
        if do == 'shown':
            return self.driver.execute_script(SHOWN)
        if do == 'screenshot':
            return self.screenshot(c['path'])
        if do == 'problems':
            self.collect()
            return self.problems
        if do == 'header':
            self.driver.execute_cdp_cmd('Network.enable', {})
            self.driver.execute_cdp_cmd('Network.setExtraHTTPHeaders', {'headers': {c['name']: c['value']}})
            return True
        if do == 'relay':
            self.relay = Relay(c['to'])
            return self.relay.address()
        if do == 'cut':
            self.relay.cut(c['seconds'], c.get('strip', False))
            return True
        if do == 'relayed':
            with self.relay.lock:
                return list(self.relay.requests)
        raise RuntimeError('unknown command: ' + do)

    def close(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)


def answer(reply):
    sys.stdout.write(json.dumps(reply, separators=(',', ':'), ensure_ascii=False) + '\n')
    sys.stdout.flush()


def main():
    sys.stdin.reconfigure(encoding='utf-8')
    sys.stdout.reconfigure(encoding='utf-8')
    page = Page(sys.argv[1], sys.argv[2:])
    try:
        answer({'ok': True, 'value': 'ready'})
        for line in sys.stdin:
            c = json.loads(line)
            if c['do'] == 'quit':
                answer({'ok': True, 'value': None})
                break
            try:
                answer({'ok': True, 'value': page.run(c)})
            except Exception as e:  # reported to the test, which goes on or stops
                answer({'ok': False, 'error': '%s: %s' % (type(e).__name__, e)})
    finally:
        page.close()


if __name__ == '__main__':
    main()
