#!/usr/bin/env python3
"""Prints the table of bench/system.sh from its results directory.

Usage: tally.py DIR SHORT LONG [FIGURE...]

Each figure: the demo's median with the spread of its runs (min-max), then cat's
and picocom's, and the demo's ratio to each; the last column says whether the
demo meets the figure's target, where it has one. Instruction and system-call
counts are reported without one: they explain a figure, the figures above are
what a user sees.
"""

import json
import os
import re
import subprocess
import sys

PROGS = ["demo", "cat", "picocom"]


def load(path):
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def median(xs):
    s = sorted(xs)
    n = len(s)
    return s[n // 2] if n % 2 else (s[n // 2 - 1] + s[n // 2]) / 2


def fmt(v, digits):
    if v is None:
        return "-"
    if isinstance(v, bool):
        return "yes" if v else "no"
    return f"{v:.{digits}f}"


def cell(vals, digits):
    vals = [v for v in vals if v is not None]
    if not vals:
        return "-", None
    if all(isinstance(v, bool) for v in vals):
        return f"{sum(vals)} of {len(vals)}", sum(vals) / len(vals)
    m = median(vals)
    if len(vals) == 1 or min(vals) == max(vals):
        return fmt(m, digits), m
    return f"{fmt(m, digits)} ({fmt(min(vals), digits)}-{fmt(max(vals), digits)})", m


def ratio(a, b):
    if a is None or b is None or b == 0:
        return "-"
    return f"{a / b:.2f}x"


# figure, label, value of one run, digits, target(demo, cat, picocom) -> bool or None
def per_line_us(key):
    return lambda r: 1e6 * r[key] / r["lines"] if r.get("lines") else None


METRICS = [
    ("a", "a rows lost (of 20,000)", lambda r: r["lost"], 0, lambda d, c, p: d == 0),
    ("a", "a every line a row, in order, runs", lambda r: r["all_in_order"], 0,
     lambda d, c, p: d == 1),
    ("a", "a CPU per line, us", per_line_us("cpu"), 2, lambda d, c, p: d <= 3 * p),
    ("b", "b program CPU per line, us", per_line_us("cpu"), 2, None),
    ("b", "b tmux server CPU per line, us", per_line_us("server_cpu"), 2, None),
    ("b", "b program + server per line, us",
     lambda r: 1e6 * (r["cpu"] + r["server_cpu"]) / r["lines"], 2, lambda d, c, p: d <= p),
    ("b", "b the pane's rows are the last lines, runs", lambda r: r["rows_tail_ok"], 0,
     lambda d, c, p: d == 1),
    ("bc", "b rows lost (of 20,000; the run with the pane copied)", lambda r: r["lost"], 0,
     lambda d, c, p: d == 0),
    ("bc", "b every line a row, in order, runs (pane copied)", lambda r: r["all_in_order"], 0,
     lambda d, c, p: d == 1),
    ("c1", "c CPU, 1,000 lines at 9600, 1 char/write, s", lambda r: r["cpu"], 3,
     lambda d, c, p: d <= p),
    ("c8", "c CPU, 1,000 lines at 9600, 8 chars/write, s", lambda r: r["cpu"], 3,
     lambda d, c, p: d <= p),
    ("c1", "c rows lost at 9600 (of 1,000)", lambda r: r["lost"], 0, lambda d, c, p: d == 0),
    ("d", "d rows lost after SIGSTOP 5 s", lambda r: r["lost"], 0, lambda d, c, p: d == 0),
    ("d", "d on time again after SIGCONT, s", lambda r: r.get("on_time_after_s"), 3,
     lambda d, c, p: d <= 2.0),
    ("e", "e CPU idle over 10 s, s", lambda r: r.get("idle_cpu"), 3, lambda d, c, p: d == 0),
    ("jidle", "j headless CPU idle over 10 s, s", lambda r: r.get("idle_cpu"), 3,
     lambda d, c, p: d == 0),
    ("jrate", "j headless CPU, 1,000 lines at 9600, s", lambda r: r["cpu"], 3, None),
    ("jrate", "j headless share of a core while the lines come, %",
     lambda r: 100 * r["stream_cpu"] / r["stream_secs"], 2, None),
    ("jrate", "j headless rows lost at 9600 (of 1,000)", lambda r: r["lost"], 0,
     lambda d, c, p: d == 0),
    ("jpace", "j headless share of a core at 12 lines a second, %",
     lambda r: 100 * r["stream_cpu"] / r["stream_secs"], 2, lambda d, c, p: d < 1),
    ("c1", "f latency CR to row, median, ms", lambda r: r.get("lat_median_ms"), 3,
     lambda d, c, p: d <= p),
    ("c1", "f latency CR to row, p99, ms", lambda r: r.get("lat_p99_ms"), 3,
     lambda d, c, p: d < 0.3),
    ("c1", "g terminal bytes per row", lambda r: r.get("term_bytes_per_row"), 1,
     lambda d, c, p: d <= 40),
    ("a", "h peak RSS, flood to a file, MiB", lambda r: (r.get("maxrss_kib") or 0) / 1024, 2,
     lambda d, c, p: d <= 3.25),
    ("c1", "h peak RSS, on a terminal, MiB", lambda r: (r.get("maxrss_kib") or 0) / 1024, 2,
     lambda d, c, p: d < 4),
    ("i", "i ESC to HALT, s", lambda r: r.get("esc_to_halt_s"), 3, None),
    ("i", "i K00 sent", lambda r: r.get("k00_sent"), 0, lambda d, c, p: d == 1),
    ("i", "i H sent", lambda r: r.get("h_sent"), 0, lambda d, c, p: d == 1),
]

# Which FIGURE arguments select which result tags.
SELECT = {"a": {"a"}, "b": {"b", "bc"}, "c": {"c1", "c8"}, "f": {"c1"}, "g": {"c1"}, "h": {"a", "c1"},
          "d": {"d"}, "e": {"e"}, "j": {"jidle", "jrate", "jpace"}, "i": {"i"}}


def callgrind_total(path):
    with open(path) as f:
        for line in f:
            if line.startswith("totals:") or line.startswith("summary:"):
                return int(line.split()[1])
    return None


def strace_total(path):
    with open(path) as f:
        for line in f:
            if line.rstrip().endswith(" total"):
                return int(line.split()[3])
    return None


def inclusive(path):
    """Inclusive instruction count per function of a callgrind file."""
    if not os.path.exists(path):
        return None
    out = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100",
                          "--auto=no", path], capture_output=True, text=True).stdout
    costs = {}
    for line in out.splitlines():
        if re.search(r"\(\d[\d,]*x\)$", line):
            continue  # a call count from the annotated source
        m = re.match(r"^\s*([\d,]+) \(\s*[\d.]+%\)\s+(.*)$", line)
        if not m:
            continue
        name = re.sub(r" \[[^\]]*\]$", "", m.group(2))
        if ":" in name and not name.startswith("PROGRAM"):
            name = name.split(":", 1)[1]  # the file it came from goes
        n = int(m.group(1).replace(",", ""))
        costs[name] = max(costs.get(name, 0), n)
    return costs


def two_lengths(d, stem, ext, total, short, long_):
    out = {}
    for p in PROGS:
        try:
            a = total(os.path.join(d, f"{stem}-{p}-{short}{ext}"))
            b = total(os.path.join(d, f"{stem}-{p}-{long_}{ext}"))
        except OSError:
            continue
        if a is not None and b is not None:
            out[p] = (b - a) / (long_ - short)
    return out


def row(label, cells, values, target, ratios=True):
    d, c, p = values.get("demo"), values.get("cat"), values.get("picocom")
    if not ratios:
        c_ratio = p_ratio = "-"
    else:
        c_ratio, p_ratio = ratio(d, c), ratio(d, p)
    verdict = "-"
    if target is not None and d is not None:
        try:
            verdict = "met" if target(d, c, p) else "not met"
        except TypeError:
            verdict = "-"
    print(f"| {label} | {cells.get('demo', '-')} | {cells.get('cat', '-')} | "
          f"{cells.get('picocom', '-')} | {c_ratio} | {p_ratio} | {verdict} |")


def main():
    d, short, long_ = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    figures = sys.argv[4:]
    results = load(os.path.join(d, "results.jsonl"))
    tags = set()
    for f in figures:
        tags |= SELECT.get(f, set())
    print("| figure | demo | cat | picocom | demo/cat | demo/picocom | target |")
    print("|---|---|---|---|---|---|---|")
    for fig, label, value, digits, target in METRICS:
        if fig not in tags:
            continue
        if label.startswith("f") and "f" not in figures and "c" not in figures:
            continue
        cells, values = {}, {}
        for p in PROGS:
            runs = [r for r in results if r.get("fig") == fig and r["prog"] == p]
            vals = []
            for r in runs:
                try:
                    vals.append(value(r))
                except (KeyError, TypeError, ZeroDivisionError):
                    pass
            if vals:
                cells[p], values[p] = cell(vals, digits)
        if values:
            row(label, cells, values, target, ratios=" lost" not in label and "runs" not in label)
    if "instr" in figures:
        v = two_lengths(d, "callgrind", ".out", callgrind_total, short, long_)
        row("user-space instructions per line", {p: f"{x:,.0f}" for p, x in v.items()}, v, None)
        v = two_lengths(d, "callgrind-term", ".out", callgrind_total, short, long_)
        row("user-space instructions per line, on a terminal",
            {p: f"{x:,.0f}" for p, x in v.items()}, v, None)
    if "instr" in figures:
        # The receive path for every byte (the 8250, the 8259, the vector and
        # the handler with its two port accesses) is pc::Board::receive,
        # inclusive; a data line of the feeder's is 26 bytes.
        costs = [inclusive(os.path.join(d, f"callgrind-demo-{n}.out")) for n in (short, long_)]
        key = "pc::Board::receive(int, unsigned char const*, unsigned long)"
        if all(costs) and all(key in c for c in costs):
            per_byte = (costs[1][key] - costs[0][key]) / (long_ - short) / 26
            row("receive path instructions per byte (8250, 8259, vector, SERISR)",
                {"demo": f"{per_byte:.0f}"}, {"demo": per_byte}, None)
    if "calls" in figures:
        v = two_lengths(d, "strace", ".txt", strace_total, short, long_)
        row("system calls per line", {p: f"{x:.2f}" for p, x in v.items()}, v, None)
    if "instr" in figures:
        for stem, where, count in (("callgrind", "stdout to a file", 32),
                                   ("callgrind-term", "on a terminal", 16)):
            costs = [inclusive(os.path.join(d, f"{stem}-demo-{n}.out")) for n in (short, long_)]
            if not all(costs):
                continue
            per_line = {k: (costs[1][k] - costs[0].get(k, 0)) / (long_ - short) for k in costs[1]}
            print(f"\nThe demo's costliest functions, {where}, inclusive instructions per "
                  "data line:\n")
            top = sorted(per_line.items(), key=lambda kv: -kv[1])[:count]
            for name, v in top:
                print(f"    {v:9,.0f}  {name[:110]}")

if __name__ == "__main__":
    main()
