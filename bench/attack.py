#!/usr/bin/env python3
"""The HTTP side under attack, from outside, beside the simulator.

  attack.py BUILD [SECONDS] [ATTACK...]

Runs tambrixole-demo with --listen and --record against the simulator (its
frames logged), then each attack for SECONDS (default 15) from many loopback
source addresses (127.0.x.y), with /metrics asked every 100 ms from
127.0.0.1 beside it. Per attack: the program's RSS (before, peak, 2 s
after), its CPU over the attack, /metrics latency (p50, p99, max) and how
many scrapes failed. At the end the run is stopped (ESC) and every data line
the simulator sent is looked for on screen (the program's standard output)
and in the record: rows lost.

Attacks (all by default): header (16 clients from 16 addresses sending 8 KB
header lines as fast as they can, again after each 431), range (16 clients
asking for the page with 2,700 ranges), history (80 clients asking for all
of /api/history and never reading), slow (80 clients sending a header byte
every 4 s, and 1,000 idle connections from 20 addresses, both made anew
when closed), gzip (wrk, 80 connections asking for the page with
Accept-Encoding: gzip, br), events (16 event streams never read, made anew
when dropped), wrk (wrk, 40 connections on /metrics and /api/history), all
(every one of them at once); and, against the connection rules: dribble
(512 requests from 4 addresses whose bodies come a byte every 3 s, in the
four forms: Content-Length, chunked, chunk extensions, trailers; made anew
when closed), keepalive (128 keep-alive clients from 127.0.0.1 asking for
/metrics twice a second), wrk128 (wrk -c128 on /metrics, from 127.0.0.1),
idle1000 (1,000 idle connections from 127.0.0.1), streams16 (16 event
streams that read everything), silent20 (20 event streams never read, made
anew when dropped), quiet600 (600 connections that send nothing, each from
an address of its own, made anew when closed). Beside each, the probe also opens /events once a second
from 127.0.0.1, as a page does: a page load fails when its stream's first
bytes do not come within 5 s. Loopback only; every loop ends with its attack.

Over HTTPS with a password (tls: all of these; a run is all HTTPS or all
HTTP): the program is given a web config made in the run's folder (a
self-signed certificate for 127.0.0.1, one user with a password drawn at
random, bcrypt cost 10), and the probe asks over TLS with that password,
a new connection each time. hello (150 clients that open TCP and send a
ClientHello a byte every 0.5 s, 150 that send nothing, from 300 addresses,
made anew when closed), tlssilent (300 that open TCP and send nothing, from
300 addresses), garbage (16 clients sending random bytes, and 16
plain HTTP requests, to the TLS port as fast as it closes them), guess1
(100 wrong passwords a second from one address, each a new one), guessmany
(100 wrong passwords a second, each from an address of its own),
tlskeepalive (200 keep-alive clients with the right password from 2
addresses, /metrics twice a second each: the RSS per TLS connection).
"""
import base64, multiprocessing, os, re, secrets, socket, ssl, subprocess, sys, tempfile, threading, time, warnings

build = sys.argv[1]
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 15.0
chosen = sys.argv[3:] or ['header', 'range', 'history', 'slow', 'gzip', 'events', 'wrk', 'all', 'dribble',
                          'keepalive', 'wrk128', 'idle1000', 'streams16', 'silent20', 'quiet600']
tls_attacks = ['hello', 'tlssilent', 'garbage', 'guess1', 'guessmany', 'tlskeepalive']
if chosen == ['tls']:
    chosen = tls_attacks
tls = any(name in tls_attacks for name in chosen)
if tls and not all(name in tls_attacks for name in chosen):
    sys.exit(f'attack.py: the HTTPS attacks ({", ".join(tls_attacks)}) run on their own, without the HTTP ones')

screen_row = re.compile(r'^([ 0-9]{2}):   ([ 0-9.-]{6}) K   ([ 0-9.]{10}) Hz$')
work = tempfile.mkdtemp()
log, record, screen = (os.path.join(work, n) for n in ('sim.log', 'run.csv', 'screen.txt'))

web = []
if tls:  # a certificate for 127.0.0.1, its key, one user; the password only in this run's memory
    cert, key, web_config = (os.path.join(work, n) for n in ('server.crt', 'server.key', 'web.yml'))
    subprocess.run(['openssl', 'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
                    '-days', '2', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1',
                    '-keyout', key, '-out', cert], check=True, capture_output=True)
    os.chmod(key, 0o600)
    password = secrets.token_urlsafe(18)
    with warnings.catch_warnings():
        warnings.simplefilter('ignore', DeprecationWarning)
        import crypt  # libcrypt's bcrypt, as the program's
        hashed = crypt.crypt(password, crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1 << 10))
    with open(web_config, 'w') as f:
        f.write(f'tls_server_config:\n  cert_file: {cert}\n  key_file: {key}\n'
                f'basic_auth_users:\n  prometheus: {hashed}\n')
    os.chmod(web_config, 0o600)
    web = ['--web-config', web_config]
    tls_context = ssl.create_default_context(cafile=cert)

sim = subprocess.Popen([f'{build}/sim/tambrixole-sim', '--rate', '100', '--labels-all', '--log', log, '--',
                        f'{build}/src/main/tambrixole-demo', '--listen', '127.0.0.1:0', '--record', record] + web,
                       stdin=subprocess.PIPE, stdout=open(screen, 'w'), stderr=subprocess.PIPE)
addr = re.search(rb'https?://([0-9.]+):([0-9]+)/', sim.stderr.readline())
host, port = addr.group(1).decode(), int(addr.group(2))
time.sleep(0.5)
demo = int(subprocess.check_output(['pgrep', '-P', str(sim.pid)]).split()[0])
sim.stdin.write(b'x')  # past the prompt
sim.stdin.flush()


def rss_mib():
    with open(f'/proc/{demo}/status') as f:
        return next(int(l.split()[1]) for l in f if l.startswith('VmRSS')) / 1024


def cpu_s():
    tasks = f'/proc/{demo}/task'
    total = 0
    for t in os.listdir(tasks):
        with open(f'{tasks}/{t}/schedstat') as f:
            total += int(f.read().split()[0])
    return total / 1e9


def source(i, block):
    return f'127.{block}.{i // 250}.{i % 250 + 1}'


def connect(src):
    s = socket.socket()
    s.bind((src, 0))
    s.connect((host, port))
    return s


def request(path, extra=b'', close=True):
    return (b'GET ' + path.encode() + b' HTTP/1.1\r\nHost: 127.0.0.1\r\n' + extra +
            (b'Connection: close\r\n' if close else b'') + b'\r\n')


# A TLS client sets TCP_NODELAY, as Prometheus and curl do: without it, under
# TLS 1.3 its request waits behind its own Finished for the server's delayed
# ACK, 40 ms a connection.
def tls_connect(src):
    s = connect(src)
    s.settimeout(5)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return tls_context.wrap_socket(s, server_hostname='127.0.0.1')


def probe_connect():
    """The probe's connection, as a scraper makes it: TLS and the password
    under --web-config."""
    s = socket.create_connection((host, port), timeout=5)
    if not tls:
        return s
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return tls_context.wrap_socket(s, server_hostname='127.0.0.1')


def basic(password):
    return b'Authorization: Basic ' + base64.b64encode(f'prometheus:{password}'.encode()) + b'\r\n'


probe_auth = basic(password) if tls else b''


# Each attack: worker(i, stop) run in N threads until stop is set.
def header(i, stop):
    line = b'X-Flood: ' + b'a' * 8000 + b'\r\n'
    while not stop.is_set():
        try:
            with connect(source(i, 10)) as s:
                s.sendall(b'GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n')
                while not stop.is_set():
                    s.sendall(line)
        except OSError:
            pass


def ranged(i, stop):
    ask = request('/', b'Range: bytes=0-' + b',0-' * 2700 + b'\r\n')
    while not stop.is_set():
        try:
            with connect(source(i, 11)) as s:
                s.sendall(ask)
                s.settimeout(5)
                while s.recv(65536):
                    pass
        except OSError:
            pass


def history(i, stop):
    try:
        s = connect(source(i, 12))
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.sendall(request('/api/history?seconds=3600'))
        stop.wait()
        s.close()
    except OSError:
        pass


def slow(i, stop):
    while not stop.is_set():
        try:
            with connect(source(i, 13)) as s:
                for b in request('/metrics'):
                    s.sendall(bytes([b]))
                    if stop.wait(4):
                        return
        except OSError:
            stop.wait(0.1)


def held_until_closed(s, stop):
    """Reads what S is sent, and drops it, until the server closes S or STOP is set."""
    s.settimeout(0.5)
    while not stop.is_set():
        try:
            if not s.recv(100):
                return
        except socket.timeout:
            pass


def hold_idle(address, stop):
    """One idle connection from ADDRESS, made anew whenever it is closed."""
    while not stop.is_set():
        try:
            with connect(address) as s:
                held_until_closed(s, stop)
        except OSError:
            stop.wait(0.1)


def idle(i, stop):
    hold_idle(source(i % 20, 14), stop)


def events(i, stop):
    while not stop.is_set():
        try:
            with connect(source(i, 15)) as s:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.sendall(request('/events', close=False))
                s.settimeout(0.5)
                while not stop.is_set():  # never reads; sees the close by peeking
                    try:
                        if not s.recv(1, socket.MSG_PEEK) and not stop.is_set():
                            break
                    except socket.timeout:
                        pass
                    stop.wait(0.5)
        except OSError:
            stop.wait(0.1)


dribble_bodies = [(b'Content-Length: 1000\r\n', b'b' * 1000),
                  (b'Transfer-Encoding: chunked\r\n', b'1\r\nb\r\n' * 200),
                  (b'Transfer-Encoding: chunked\r\n', b'1;' + b'e' * 1000),
                  (b'Transfer-Encoding: chunked\r\n', b'0\r\nX-T: ' + b't' * 1000)]


def dribble(i, stop):
    extra, body = dribble_bodies[i % 4]
    while not stop.is_set():
        try:
            with connect(f'127.20.{i // 128}.1') as s:
                s.sendall(request('/metrics', extra))
                for b in body:
                    s.sendall(bytes([b]))
                    if stop.wait(3):
                        return
        except OSError:
            stop.wait(0.1)


def answer(s, buf):
    """One answer from keep-alive socket S (BUF: bytes read past the last)."""
    while b'\r\n\r\n' not in buf:
        chunk = s.recv(65536)
        if not chunk:
            raise OSError('closed')
        buf += chunk
    head, buf = buf.split(b'\r\n\r\n', 1)
    n = int(re.search(rb'Content-Length: (\d+)', head).group(1))
    while len(buf) < n:
        chunk = s.recv(65536)
        if not chunk:
            raise OSError('closed')
        buf += chunk
    return buf[n:]


def keepalive(i, stop):
    while not stop.is_set():
        try:
            with connect('127.0.0.1') as s:
                s.settimeout(5)
                buf = b''
                while not stop.is_set():
                    s.sendall(request('/metrics', close=False))
                    buf = answer(s, buf)
                    stop.wait(0.5)
        except OSError:
            stop.wait(0.05)


def idle_local(i, stop):
    hold_idle('127.0.0.1', stop)


def reading_stream(i, stop):
    while not stop.is_set():
        try:
            with connect(source(i, 17)) as s:
                s.sendall(request('/events', close=False))
                s.settimeout(0.5)
                while not stop.is_set():
                    try:
                        if not s.recv(65536):
                            break
                    except socket.timeout:
                        pass
        except OSError:
            stop.wait(0.1)


def silent_stream(i, stop):
    events(i + 100, stop)


def client_hello():
    """The first flight of a TLS client: its ClientHello, as bytes."""
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls_object = tls_context.wrap_bio(incoming, outgoing, server_hostname='127.0.0.1')
    try:
        tls_object.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


def hello(i, stop, silent=False):
    """A ClientHello a byte every 0.5 s (odd I, or SILENT: not a byte), made
    anew when closed."""
    first = client_hello() if i % 2 == 0 and not silent else b''
    while not stop.is_set():
        try:
            with connect(source(i, 21)) as s:
                for b in first:
                    s.sendall(bytes([b]))
                    if stop.wait(0.5):
                        return
                held_until_closed(s, stop)
        except OSError:
            stop.wait(0.1)


def tls_silent(i, stop):  # also quiet600, over plain HTTP
    hello(i + 300, stop, silent=True)


def garbage(i, stop):
    """Random bytes (odd I: a plain HTTP request) to the TLS port, again as
    soon as it closes."""
    plain = request('/metrics') if i % 2 else None
    while not stop.is_set():
        try:
            with connect(source(i, 22)) as s:
                s.settimeout(5)
                s.sendall(plain or os.urandom(4096))
                while s.recv(65536):
                    if not plain:
                        s.sendall(os.urandom(4096))
        except OSError:
            pass


def guesser(spread, threads=200):
    """100 wrong passwords a second, each a new one, from 127.23.0.1 or
    (SPREAD) each from an address of its own: the answers counted."""
    def run(stop):
        answers, lock = {}, threading.Lock()
        start = time.monotonic()

        def one(n):
            while not stop.is_set():
                if stop.wait(max(0.0, start + n / 100 - time.monotonic())):
                    return
                try:
                    with tls_connect(source(n, 24) if spread else '127.23.0.1') as s:
                        s.sendall(request('/metrics', basic(f'wrong-{n}')))
                        data = b''
                        while chunk := s.recv(65536):
                            data += chunk
                    code = data[9:12].decode() or 'closed'
                except OSError:
                    code = 'failed'
                with lock:
                    answers[code] = answers.get(code, 0) + 1
                n += threads

        workers = [threading.Thread(target=one, args=(k,)) for k in range(threads)]
        for t in workers:
            t.start()
        for t in workers:
            t.join()
        took = time.monotonic() - start
        counts = ', '.join(f'{code} {answers[code]}' for code in sorted(answers))
        return f'{sum(answers.values()) / took:.0f} tries a second: {counts}'
    return run


def tls_keepalive(i, stop):
    while not stop.is_set():
        try:
            with tls_connect(f'127.25.0.{i % 2 + 1}') as s:
                buf = b''
                while not stop.is_set():
                    s.sendall(request('/metrics', basic(password), close=False))
                    buf = answer(s, buf)
                    stop.wait(0.5)
        except OSError:
            stop.wait(0.05)


def wrk(args, lua=None):
    def run(stop):
        cmd = ['wrk', '-d', f'{int(seconds)}s', '--timeout', '5s'] + args
        if lua:
            script = os.path.join(work, 'mix.lua')
            with open(script, 'w') as f:
                f.write(lua)
            cmd += ['-s', script]
        out = subprocess.run(cmd + [f'http://{host}:{port}/'], capture_output=True, text=True).stdout
        m = re.search(r'Requests/sec:\s+([0-9.]+)', out)
        bad = re.search(r'Non-2xx or 3xx responses: (\d+)', out)
        return f'wrk {m.group(1) if m else "?"} req/s, non-2xx {bad.group(1) if bad else 0}'
    return run


mix_script = ("local n = 0\nrequest = function()\n  n = n + 1\n"
              "  if n % 2 == 0 then return wrk.format('GET', '/metrics') end\n"
              "  return wrk.format('GET', '/api/history?seconds=600')\nend\n")
attacks = {
    'header': [(header, 16)],
    'range': [(ranged, 16)],
    'history': [(history, 80)],
    'slow': [(slow, 80), (idle, 1000)],
    'gzip': [(wrk(['-t2', '-c80', '-H', 'Accept-Encoding: gzip, br']), 0)],
    'events': [(events, 16)],
    'wrk': [(wrk(['-t2', '-c40'], mix_script), 0)],
}
attacks['all'] = [job for name in attacks for job in attacks[name]]
attacks.update({
    'dribble': [(dribble, 512)],
    'keepalive': [(keepalive, 128)],
    'wrk128': [(wrk(['-t2', '-c128', '--latency']), 0)],
    'idle1000': [(idle_local, 1000)],
    'streams16': [(reading_stream, 16)],
    'silent20': [(silent_stream, 20)],
    'hello': [(hello, 300)],
    'tlssilent': [(tls_silent, 300)],
    'quiet600': [(tls_silent, 600)],
    'garbage': [(garbage, 32)],
    'guess1': [(guesser(False), 0)],
    'guessmany': [(guesser(True), 0)],
    'tlskeepalive': [(tls_keepalive, 200)],
})


def scraper(until, results):
    """/metrics every 100 ms, in a process of its own (the attack's threads
    would hold it up otherwise): (seconds, answered) for each."""
    out, pages = [], []
    n = 0
    while time.monotonic() < until:
        if n % 10 == 0:
            pages.append(page_load())
        n += 1
        t = time.monotonic()
        try:
            with probe_connect() as s:
                s.sendall(request('/metrics', probe_auth))
                data = b''
                while chunk := s.recv(65536):
                    data += chunk
            ok = data.startswith(b'HTTP/1.1 200')
        except OSError:
            ok = False
        out.append((time.monotonic() - t, ok))
        time.sleep(0.1)
    results.put((out, pages))


def page_load():
    """/events as a page opens it: its first bytes within 5 s."""
    try:
        with probe_connect() as s:
            s.sendall(request('/events', probe_auth, close=False))
            data = b''
            while b'retry: ' not in data:
                chunk = s.recv(65536)
                if not chunk:
                    return False
                data += chunk
            return data.startswith(b'HTTP/1.1 200')
    except OSError:
        return False


def run(name):
    stop = threading.Event()
    threads, notes = [], []
    rss0, cpu0 = rss_mib(), cpu_s()
    for job, n in attacks[name]:
        if n == 0:
            t = threading.Thread(target=lambda job=job: notes.append(job(stop)))
            threads.append(t)
        else:
            threads += [threading.Thread(target=job, args=(i, stop), daemon=True) for i in range(n)]
    for t in threads:
        t.start()
    end = time.monotonic() + seconds
    results = multiprocessing.Queue()
    probe = multiprocessing.Process(target=scraper, args=(end, results))
    probe.start()
    peak = rss0
    while time.monotonic() < end:
        peak = max(peak, rss_mib())
        time.sleep(0.1)
    scrapes, pages = results.get()
    probe.join()
    lat = [took for took, _ in scrapes]
    failed = sum(not ok for _, ok in scrapes)
    stop.set()
    cpu = cpu_s() - cpu0
    for t in threads:
        t.join(10)
    time.sleep(2)
    lat.sort()
    p = lambda q: lat[min(len(lat) - 1, int(len(lat) * q))] * 1000
    if name == 'tlskeepalive':  # what one more TLS connection holds
        notes.append(f'{(peak - rss0) * 1024 / attacks[name][0][1]:.0f} KiB a connection')
    print(f'{name:8s} rss {rss0:6.1f} -> peak {peak:6.1f} -> after {rss_mib():6.1f} MiB  cpu {cpu:6.2f} s  '
          f'/metrics p50 {p(0.5):7.1f} p99 {p(0.99):7.1f} max {lat[-1] * 1000:7.1f} ms, '
          f'{failed} of {len(lat)} failed, pages {sum(not p for p in pages)} of {len(pages)} failed  '
          f'{" ".join(notes)}', flush=True)


time.sleep(3)  # some history first
for name in chosen:
    run(name)
sim.stdin.close()  # end of input: ESC, the orderly stop
sim.wait(30)

sent = []
for line in open(log, errors='replace'):  # TIME ELAPSED instr "D ...CHCK" crlf good
    parts = line.rstrip('\n').split(' ', 3)
    if len(parts) == 4 and parts[2] == 'instr' and parts[3].startswith('"D '):
        f = parts[3][1:parts[3].index('"', 1)][:-4].split()
        sent.append((int(f[1]), f[2], f[3]))
rows = [screen_row.match(l.rstrip('\n')) for l in open(screen, errors='replace')]
shown = [(int(m[1]), m[2].strip(), m[3].strip()) for m in rows if m]
recorded = [tuple(l.rstrip('\n').split(',')[i] for i in (4, 6, 7)) for l in list(open(record))[1:]]
recorded = [(int(c), t, f) for c, t, f in recorded]
norm = lambda rs: [(c, f'{float(t):.2f}', f'{float(f):.3f}') for c, t, f in rs]
print(f'lines sent {len(sent)}, rows shown {len(shown)} (in order: {norm(shown) == norm(sent[:len(shown)])}), '
      f'recorded {len(recorded)} (in order: {norm(recorded) == norm(sent[:len(recorded)])}); '
      f'lost on screen {len(sent) - len(shown)}, in the record {len(sent) - len(recorded)} '
      f'(a line on the wire at the stop is not a row); exit {sim.returncode}')
