#!/usr/bin/env python3
"""Instrument feeder for the whole-system benchmark.

Opens a pty, plays the instrument on it and writes one stream of data lines to
the program under test:

  demo     tambrixole-demo: answered through its whole handshake ("?", ESC "D",
           "X", "D", "G"), then the data lines, then "K00" and "H" after ESC
  cat      cat reading the pty, output to the chosen terminal or file
  picocom  picocom on the pty, output likewise

Data line k is "D cc ttt.tt ffff.fff" plus its check digits and CR LF, with
the frequency field carrying k / 1000, so every row names the line it came from.

With --headless the demo runs as a service does (--headless, stdin /dev/null,
stdout to the file): no key starts it, and SIGTERM ends it with its orderly
stop; cat gets stdin /dev/null too.

The program runs with stdout to a file (--out), on a pty terminal of 80 x 25
that the feeder reads itself (--term: every byte time-stamped), or in a tmux
server of its own at 80 x 25 (--tmux; with --pane-copy the pane's output is
copied so that every row can be checked, at a cost to the server). The result is one JSON object: CPU of the
program (kernel accounting), peak RSS, rows found, lost, order, latency from a
line's CR to its row, terminal bytes, and the commands the demo sent.

--run-child RESULT -- COMMAND runs COMMAND, waits and writes its rusage to
RESULT: the wrapper used inside tmux.
"""

import argparse
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty
import fcntl

# ---------------------------------------------------------------- frames

CRCTBL = []
for i in range(256):
    acc = i << 8
    for _ in range(8):
        acc = ((acc << 1) ^ 0x1021) if acc & 0x8000 else (acc << 1)
    CRCTBL.append(acc & 0xFFFF)


def crc16(data: bytes) -> int:
    acc = 0
    for b in data:
        acc = CRCTBL[b ^ (acc >> 8)] ^ ((acc << 8) & 0xFFFF)
    return acc


def frame(payload: bytes) -> bytes:
    return payload + b"%04X" % crc16(payload)


def frame_payload(line: bytes):
    """The payload of a frame with good check digits, else None."""
    if len(line) < 5 or not re.fullmatch(rb"[0-9A-F]{4}", line[-4:]):
        return None
    if crc16(line[:-4]) != int(line[-4:], 16):
        return None
    return line[:-4]


LABELS = [b"INLET", b"OUTLET", b"COLDHEAD", b"SHIELD", b"SAMPLE", b"MAGNET"]
KELVIN = [295.50, 301.20, 4.22, 48.60, 10.50, 4.45]


def setup_record() -> bytes:
    def field(text: bytes, width: int) -> bytes:
        return text[:width].ljust(width)

    r = b"R" + field(b"TX-04127", 8) + field(b"LAB-2", 8) + b"%6.2f" % 400.0 + b"B"
    labels = LABELS + [b""] * 6
    r += b"".join(field(b"01" if l else b"00", 2) for l in labels)
    r += b"".join(field(l, 8) for l in labels)
    r += b"".join(b"25" if l else b"00" for l in labels)
    r += b"".join(field(b"K1.000" if l else b"", 6) for l in labels)
    return r


def data_line(k: int) -> bytes:
    ch = k % 6
    kelvin = KELVIN[ch] + (k % 97) / 100.0
    payload = b"D %02d %6.2f %8.3f" % (ch + 1, kelvin, k / 1000.0)
    return frame(payload) + b"\r\n"


DEMO_ROW = re.compile(rb"(\d+)\.(\d{3}) Hz")
RAW_ROW = re.compile(rb"D \d\d [ \d.]{6} +(\d+)\.(\d{3})[0-9A-F]{4}\r")
RAW_SCREEN_ROW = re.compile(rb"D \d\d [ \d.]{6} +(\d+)\.(\d{3})[0-9A-F]{4}")

# ---------------------------------------------------------------- child wrapper


def run_child(result: str, argv):
    pid = os.fork()
    if pid == 0:
        try:
            os.execvp(argv[0], argv)
        finally:
            os._exit(127)
    with open(result + ".pid.tmp", "w") as f:
        f.write(str(pid))
    os.rename(result + ".pid.tmp", result + ".pid")  # seen whole or not at all
    while True:
        try:
            _, status, ru = os.wait4(pid, 0)
            break
        except InterruptedError:
            continue
    with open(result + ".tmp", "w") as f:
        json.dump(rusage_dict(ru, status), f)
    os.rename(result + ".tmp", result)


def rusage_dict(ru, status):
    return {
        "user": ru.ru_utime,
        "sys": ru.ru_stime,
        "maxrss_kib": ru.ru_maxrss,
        "status": os.waitstatus_to_exitcode(status),
    }


def descendants(pid: int):
    """PID and every process below it."""
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        try:
            for task in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{task}/children") as f:
                    todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return out


def proc_cpu(pid: int) -> float:
    """User plus system seconds of every thread of PID so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


# ---------------------------------------------------------------- feeder



def reads(fd, size):
    """What FD delivers, read by read, until its end or an error (the pty closed)."""
    while True:
        try:
            data = os.read(fd, size)
        except OSError:
            return
        if not data:
            return
        yield data

class Feeder:
    def __init__(self, a):
        self.a = a
        self.master, slave = os.openpty()
        tty.setraw(slave)
        attrs = termios.tcgetattr(slave)
        attrs[4] = attrs[5] = termios.B9600
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        self.slave_name = os.ttyname(slave)
        self.slave = slave  # kept open, so the line never hangs up between opens
        self.lock = threading.Lock()
        self.replies = []  # frames owed to the host, sent between data lines
        self.commands = []  # (time, payload) of every valid command received
        self.streaming = a.prog != "demo"
        self.go = threading.Event()
        if self.streaming:
            self.go.set()
        self.halted = threading.Event()
        self.cr_times = []  # time of the CR of line k, written by the writer
        self.term_chunks = []  # (time, bytes) read from the terminal
        self.term_master = None
        self.pid = None
        self.stop_window = None
        self.done_writing = threading.Event()

    # The instrument's side of the handshake.
    def reader(self):
        buf = b""
        for data in reads(self.master, 4096):
            buf += data
            while True:
                cut = [i for i in (buf.find(b"\r"), buf.find(b"\n")) if i >= 0]
                if not cut:
                    break
                end = min(cut)
                line, buf = buf[:end], buf[end + 1 :]
                if line:
                    self.command(line)

    def command(self, line: bytes):
        payload = frame_payload(line)
        if payload is None:
            return
        now = time.monotonic()
        self.commands.append((now, payload.decode("latin-1")))
        reply = None
        if payload == b"?":
            reply = b"!"
        elif payload == b"\x1bD":
            reply = b"R0"
        elif payload == b"X":
            reply = b"R000"
        elif payload == b"D":
            reply = setup_record()
        elif payload == b"G":
            reply = b"R0"
        elif payload == b"K00":
            self.streaming = False  # every channel killed
            reply = b"R0"
        elif payload == b"H":
            self.streaming = False
            reply = b"R0"
            self.halted.set()
        else:
            reply = b"R9"
        with self.lock:
            self.replies.append(frame(reply) + b"\r\n")
        if payload == b"G":
            self.streaming = True
            self.go.set()

    def write_bytes(self, data: bytes, due: float, byte_time: float):
        """Writes DATA a chunk at a time; with a byte time, on the line's schedule.

        Returns the next byte's due time and the time the CR went out."""
        step = self.a.chunk
        cr_at = None
        for i in range(0, len(data), step):
            if byte_time:
                t = due + i * byte_time
                wait = t - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
            part = data[i : i + step]
            os.write(self.master, part)
            if cr_at is None and b"\r" in part:
                cr_at = time.monotonic()
        return due + len(data) * byte_time, cr_at

    def send_replies(self, due, byte_time):
        while True:
            with self.lock:
                if not self.replies:
                    return due
                r = self.replies.pop(0)
            due = max(due, time.monotonic()) if byte_time else due
            due, _ = self.write_bytes(r, due, byte_time)

    def writer(self):
        a = self.a
        byte_time = 10.0 / a.baud if a.baud else 0.0
        due = time.monotonic()
        # Until acquisition runs only replies go out.
        while not self.go.is_set():
            due = self.send_replies(time.monotonic(), byte_time)
            self.go.wait(0.002)
        due = self.send_replies(time.monotonic(), byte_time)
        if a.start_delay:
            time.sleep(a.start_delay)
        due = time.monotonic()
        for k in range(a.lines):
            due = self.send_replies(due, byte_time)
            if not self.streaming:
                break
            if byte_time and due < time.monotonic() - 0.25:
                due = time.monotonic()  # behind after a stall: the line carries on from now
            line_start = due
            due, cr_at = self.write_bytes(data_line(k), due, byte_time)
            if a.rate:
                due = max(due, line_start + 1.0 / a.rate)  # the instrument's own pace
            self.cr_times.append(cr_at)
            self.line_hook(k)
        self.done_writing.set()
        # Whatever the host still asks is answered.
        while not self.halted.is_set() and not self.exited.is_set():
            self.send_replies(time.monotonic(), byte_time)
            time.sleep(0.002)
        self.send_replies(time.monotonic(), byte_time)

    def line_hook(self, k):
        a = self.a
        if a.stop_after is not None and k + 1 == a.stop_after:
            threading.Thread(target=self.stop_cont, daemon=True).start()
        if a.esc_after is not None and k + 1 == a.esc_after:
            self.esc_time = time.monotonic()
            self.key(b"\x1b")

    def stop_cont(self):
        pid = self.program_pid()
        t0 = time.monotonic()
        os.kill(pid, signal.SIGSTOP)
        time.sleep(self.a.stop_secs)
        t1 = time.monotonic()
        os.kill(pid, signal.SIGCONT)
        self.stop_window = (t0, t1)

    def term_reader(self):
        for data in reads(self.term_master, 65536):
            self.term_chunks.append((time.monotonic(), data))

    # ------------------------------------------------------------ the program

    def argv(self):
        a = self.a
        if a.prog == "demo":
            headless = ["--headless"] if a.headless else []
            return [a.demo, "-d", self.slave_name] + headless + a.demo_arg
        if a.prog == "cat":
            return ["cat", self.slave_name]
        return ["picocom", "-q", "--nolock", "-b", "9600", self.slave_name]

    def start(self):
        a = self.a
        env = dict(os.environ)
        env.pop("TAMBRIXOLE_COM1", None)
        argv = self.argv()
        if a.wrap:
            argv = a.wrap.split() + argv
        self.exited = threading.Event()
        if a.tmux:
            self.start_tmux(argv, env)
            return
        if a.term:
            self.term_master, ts = os.openpty()
            fcntl.ioctl(ts, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
            env["TERM"] = a.term_type
            stdin = stdout = ts
            self.key_fd = self.term_master
        elif a.headless:
            stdin, self.key_fd = subprocess.DEVNULL, -1
            stdout = open(a.out, "wb")
        else:
            r, w = os.pipe()
            stdin, self.key_fd = r, w
            stdout = open(a.out, "wb")
        self.proc = subprocess.Popen(
            argv,
            stdin=stdin,
            stdout=stdout,
            stderr=subprocess.DEVNULL,
            env=env,
            start_new_session=True,
        )
        self.pid = self.proc.pid
        if a.term:
            os.close(ts)
            threading.Thread(target=self.term_reader, daemon=True).start()
        else:
            if stdin != subprocess.DEVNULL:
                os.close(stdin)
            stdout.close()

    def start_tmux(self, argv, env):
        a = self.a
        self.sock = f"txbench{os.getpid()}"
        self.own_dir = tempfile.mkdtemp() if a.out == os.devnull else None
        stem = os.path.join(self.own_dir, "run") if self.own_dir else a.out
        a.out = stem
        self.result = stem + ".rusage"
        for stale in (self.result, self.result + ".pid"):
            if os.path.exists(stale):
                os.remove(stale)
        inner = [sys.executable, os.path.abspath(__file__), "--run-child", self.result, "--"]
        cmd = " ".join(_quote(x) for x in inner + argv)
        subprocess.run(
            ["tmux", "-L", self.sock, "-f", "/dev/null", "new-session", "-d", "-x", "80", "-y",
             "25", "-e", "TERM=" + a.term_type, cmd],
            check=True,
            env=env,
        )
        if a.pane_copy:
            # Rows come only after the line is open, well after this.
            self.pane_file = a.out + ".pane"
            subprocess.run(["tmux", "-L", self.sock, "pipe-pane", "-O",
                            "cat > " + _quote(self.pane_file)], check=True)
        out = subprocess.run(["tmux", "-L", self.sock, "display", "-p", "#{pid}"],
                             capture_output=True, text=True, check=True).stdout
        self.server_pid = int(out.strip())
        for _ in range(500):
            if os.path.exists(self.result + ".pid"):
                break
            time.sleep(0.01)
        with open(self.result + ".pid") as f:
            self.pid = int(f.read())

    def sample_hwm(self):
        """Peak resident set of the program so far, from its own accounting.

        The rusage of a child also counts the feeder's image it was forked
        from, so the peak comes from /proc while the program lives."""
        try:
            with open(f"/proc/{self.pid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        self.hwm_kib = max(getattr(self, "hwm_kib", 0), int(line.split()[1]))
        except OSError:
            pass

    def wait_open(self):
        """Until the program holds the line open and has had time to set it up:
        what is written before it opens (or flushes) the line is not seen."""
        end = time.monotonic() + 10
        while time.monotonic() < end:
            for pid in descendants(self.pid):  # behind a tracer it is a child
                try:
                    fds = os.listdir(f"/proc/{pid}/fd")
                except OSError:
                    continue
                for fd in fds:
                    try:
                        if os.readlink(f"/proc/{pid}/fd/{fd}") == self.slave_name:
                            time.sleep(0.3)
                            return
                    except OSError:
                        pass
            time.sleep(0.01)
        raise SystemExit(f"{self.a.prog} did not open the line")

    def program_pid(self):
        return self.pid

    def key(self, k: bytes):
        if self.a.tmux:
            names = {b"\x1b": "Escape", b" ": "Space", b"\x01\x18": None}
            if k == b"\x01\x18":
                subprocess.run(["tmux", "-L", self.sock, "send-keys", "C-a", "C-x"], check=False)
            else:
                subprocess.run(["tmux", "-L", self.sock, "send-keys", names[k]], check=False)
            return
        try:
            os.write(self.key_fd, k)
        except OSError:
            pass

    def end_program(self):
        """Asks the program to end the way its user would."""
        a = self.a
        if a.prog == "demo":
            if a.headless:
                os.kill(self.pid, signal.SIGTERM)  # a service's stop: the orderly one
            elif a.tmux or a.term:
                self.key(b"\x1b")
            else:
                os.close(self.key_fd)  # end of input reads as ESC
                self.key_fd = -1
        elif a.prog == "picocom":
            self.key(b"\x01\x18")  # its escape key, then exit
        elif a.tmux:
            os.kill(self.pid, signal.SIGTERM)
        else:
            os.killpg(self.pid, signal.SIGTERM)  # with a tracer in front: both

    def wait_program(self, timeout=30.0):
        a = self.a
        if a.tmux:
            end = time.monotonic() + timeout
            while not os.path.exists(self.result) and time.monotonic() < end:
                time.sleep(0.02)
            self.server_cpu = proc_cpu(self.server_pid) - self.server_cpu0
            with open(self.result) as f:
                r = json.load(f)
            subprocess.run(["tmux", "-L", self.sock, "kill-server"], check=False,
                           stderr=subprocess.DEVNULL)
            return r
        deadline = time.monotonic() + timeout
        while True:
            self.sample_hwm()
            try:
                pid, status, ru = os.wait4(self.pid, os.WNOHANG)
            except ChildProcessError:
                return {}
            if pid:
                break
            if time.monotonic() > deadline:
                os.kill(self.pid, signal.SIGKILL)
            time.sleep(0.01)
        r = rusage_dict(ru, status)
        r["maxrss_kib"] = getattr(self, "hwm_kib", None)
        return r

    # ------------------------------------------------------------ one run

    def rows_so_far(self):
        if self.a.term:
            return b"".join(c for _, c in self.term_chunks)
        if self.a.tmux:
            return subprocess.run(["tmux", "-L", self.sock, "capture-pane", "-p"],
                                  capture_output=True).stdout
        try:
            with open(self.a.out, "rb") as f:
                f.seek(max(0, os.path.getsize(self.a.out) - 4096))
                return f.read()
        except OSError:
            return b""

    def output_size(self):
        if self.a.term:
            return sum(len(c) for _, c in self.term_chunks)
        if self.a.tmux:
            return hash(self.rows_so_far())
        try:
            return os.path.getsize(self.a.out)
        except OSError:
            return 0

    def last_seq_shown(self):
        rx = DEMO_ROW if self.a.prog == "demo" else RAW_SCREEN_ROW if self.a.tmux else RAW_ROW
        found = rx.findall(self.rows_so_far()[-8192:])
        return int(found[-1][0]) * 1000 + int(found[-1][1]) if found else -1

    def run(self):
        a = self.a
        self.esc_time = None
        self.start()
        if a.tmux:
            self.server_cpu0 = proc_cpu(self.server_pid)
        threading.Thread(target=self.reader, daemon=True).start()
        w = threading.Thread(target=self.writer, daemon=True)
        w.start()
        t_start = time.monotonic()
        if a.prog == "demo":
            # A key at the prompt starts acquisition; keys typed before it are
            # thrown away, so one is typed every 100 ms until "G" comes.
            while not self.go.wait(0.1):
                if time.monotonic() - t_start > 0.3 and not a.headless:
                    self.key(b" ")
                if not a.tmux and self.proc.poll() is not None:
                    raise SystemExit(f"the demo ended ({self.proc.returncode}) before acquiring")
                if time.monotonic() - t_start > 20:
                    raise SystemExit("no G from the demo")
        else:
            self.wait_open()
        idle = None
        if a.idle:
            time.sleep(0.5)
            c0 = proc_cpu(self.pid)
            time.sleep(a.idle)
            idle = proc_cpu(self.pid) - c0
        c_stream, t_stream = proc_cpu(self.pid), time.monotonic()
        self.done_writing.wait()
        t_written = time.monotonic()
        self.stream = (proc_cpu(self.pid) - c_stream, t_written - t_stream) if a.lines else None
        # Until the last line's row is out (or its end has passed).
        last = a.lines - 1
        end = time.monotonic() + a.drain
        size, still = -1, time.monotonic()
        while time.monotonic() < end and a.esc_after is None:
            if self.last_seq_shown() >= last:
                break
            now_size = self.output_size()
            if now_size != size:
                size, still = now_size, time.monotonic()
            elif time.monotonic() - still > 1.0:
                break  # nothing new for a second: the last line is not coming
            time.sleep(0.02)
        time.sleep(0.1)
        t_end_rows = time.monotonic()
        self.sample_hwm()
        if a.esc_after is None:
            self.end_program()
        else:
            self.halted.wait(15)
        screen = self.rows_so_far() if a.tmux else b""
        ru = self.wait_program()
        self.exited.set()
        w.join(2)
        return self.result_of(ru, idle, t_written, t_end_rows, screen)

    def result_of(self, ru, idle, t_written, t_end_rows, screen):
        a = self.a
        r = {"prog": a.prog, "lines": len(self.cr_times)}
        r.update(ru)
        r["cpu"] = ru.get("user", 0) + ru.get("sys", 0)
        if idle is not None:
            r["idle_cpu"] = idle
        if self.stream:
            r["stream_cpu"], r["stream_secs"] = self.stream
        if a.tmux:
            r["server_cpu"] = self.server_cpu
        rx = DEMO_ROW if a.prog == "demo" else RAW_SCREEN_ROW if a.tmux else RAW_ROW
        if a.term:
            data = b"".join(c for _, c in self.term_chunks)
            r["term_bytes"] = len(data)
            shown = self.first_shown(rx)
        elif a.tmux and a.pane_copy:
            time.sleep(0.2)  # the copy's cat ends with the server
            with open(self.pane_file, "rb") as f:
                data = f.read()
            rx = DEMO_ROW if a.prog == "demo" else RAW_ROW
            shown = None
        elif a.tmux:
            data = screen
            shown = None
        else:
            with open(a.out, "rb") as f:
                data = f.read()
            shown = None
        seqs = [int(x) * 1000 + int(y) for x, y in rx.findall(data)]
        if shown is not None:
            seqs = [k for k, _ in shown]
        n = len(self.cr_times)
        if a.tmux and a.pane_copy:
            seqs = list(dict.fromkeys(seqs))  # a row drawn again is still one row
        if a.tmux and not a.pane_copy:
            # The pane shows the last rows only: they must be the last lines, in order.
            tail = seqs[-20:]
            r["rows_tail_ok"] = bool(tail) and tail == list(range(n - len(tail), n))
        else:
            distinct = set(seqs)
            r["rows"] = len(seqs)
            r["lost"] = n - len(distinct & set(range(n)))
            r["first_lost"] = sorted(set(range(n)) - distinct)[:5]
            r["in_order"] = seqs == sorted(seqs)
            r["all_in_order"] = seqs == list(range(n))
        if shown is not None and n:
            lat = []
            for k, t in shown:
                if k < n:
                    lat.append((k, t - self.cr_times[k]))
            late = [x for _, x in lat]
            late.sort()
            if late:
                r["lat_median_ms"] = 1000 * late[len(late) // 2]
                r["lat_p99_ms"] = 1000 * late[min(len(late) - 1, int(len(late) * 0.99))]
                r["lat_max_ms"] = 1000 * late[-1]
            if len(self.row_ends) > 1:
                r["term_bytes_per_row"] = (self.row_ends[-1] - self.row_ends[0]) / (
                    len(self.row_ends) - 1)
            if self.stop_window:
                t_cont = self.stop_window[1]
                times = dict(shown)
                # Seconds from SIGCONT to the last row that was late: every
                # later row came within 100 ms of its CR.
                last_late = None
                for k, x in lat:
                    if x > 0.1:
                        last_late = k
                r["late_rows"] = sum(1 for _, x in lat if x > 0.1)
                r["on_time_after_s"] = (
                    max(0.0, times[last_late] - t_cont) if last_late is not None else 0.0)
        if a.prog == "demo":
            names = [p for _, p in self.commands]
            r["k00_sent"] = names.count("K00")
            r["h_sent"] = names.count("H")
            if self.esc_time is not None:
                h = [t for t, p in self.commands if p == "H"]
                r["esc_to_halt_s"] = (h[0] - self.esc_time) if h else None
        return r

    def first_shown(self, rx):
        """(line, time) of each row the first time it reached the terminal."""
        data = b""
        ends = []
        for t, c in self.term_chunks:
            data += c
            ends.append((len(data), t))
        seen = set()
        out = []
        self.row_ends = []
        j = 0
        for m in rx.finditer(data):
            while ends[j][0] < m.end():
                j += 1
            k = int(m.group(1)) * 1000 + int(m.group(2))
            if k not in seen:
                seen.add(k)
                out.append((k, ends[j][1]))
                self.row_ends.append(m.end())
        return out


def _quote(s: str) -> str:
    return "'" + s.replace("'", "'\\''") + "'"


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--run-child":
        run_child(sys.argv[2], sys.argv[4:])
        return
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--prog", choices=["demo", "cat", "picocom"], required=True)
    p.add_argument("--demo", default="build/src/main/tambrixole-demo")
    p.add_argument("--demo-arg", action="append", default=[],
                   help="one more argument for the demo (--record FILE, ...)")
    p.add_argument("--lines", type=int, default=1000)
    p.add_argument("--baud", type=int, default=0, help="line speed; 0: as fast as the pty takes")
    p.add_argument("--chunk", type=int, default=1, help="characters per write")
    p.add_argument("--rate", type=float, default=0.0,
                   help="with --baud: at most this many data lines a second")
    p.add_argument("--out", default="/dev/null", help="stdout file (and tmux result stem)")
    p.add_argument("--term", action="store_true", help="on an 80x25 pty terminal read here")
    p.add_argument("--tmux", action="store_true", help="in a tmux server of its own at 80x25")
    p.add_argument("--pane-copy", action="store_true",
                   help="with --tmux: copy the pane's output to a file and check every row")
    p.add_argument("--term-type", default="screen")
    p.add_argument("--headless", action="store_true",
                   help="as a service: the demo with --headless, stdin /dev/null, stdout to --out")
    p.add_argument("--idle", type=float, default=0.0, help="seconds of CPU measured idle")
    p.add_argument("--start-delay", type=float, default=0.0)
    p.add_argument("--stop-after", type=int, help="SIGSTOP after this many lines")
    p.add_argument("--stop-secs", type=float, default=5.0)
    p.add_argument("--esc-after", type=int, help="ESC after this many lines")
    p.add_argument("--drain", type=float, default=15.0, help="seconds allowed for the last row")
    p.add_argument("--wrap", help="command prefix (valgrind, strace)")
    a = p.parse_args()
    sys.setswitchinterval(0.0002)
    f = Feeder(a)
    r = f.run()
    if getattr(f, "own_dir", None):
        shutil.rmtree(f.own_dir, ignore_errors=True)
    print(json.dumps(r))


if __name__ == "__main__":
    main()
