#!/usr/bin/env python3
"""Prints how the agent keeps up with a log file that grows at a steady rate:
for 10 and 100 MB/s, at steps of 10 and 60 s, a writer appends 100-byte lines
(one in 25 an ERROR line) for 60 s while the agent counts the ERROR lines.
For each case: the values of the steps, the lines each should hold, the lag
from the writer's stop to the value that completes the count (at most one
step when every step reads all that was written up to it), whether the total
is exact, and the agent's processor time.

  python3 scripts/sustained.py [--binary build/src/vostrel] [--seconds 60]
                               [--only 100MB/s]

Not a test: it takes about seven minutes and writes up to 6 GB to the
temporary directory (removed after each case).
"""
import argparse
import os
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stress  # noqa: E402  the agent harness of the fault scenarios

LINE = 100
ERROR_EVERY = 25


def block(lines):
    """`lines` lines of LINE bytes, one in ERROR_EVERY an ERROR line."""
    out = []
    for i in range(lines):
        text = ("2026-12-16T10:00:00 ERROR worker failed request %d" if i % ERROR_EVERY == 0
                else "10.1.2.3 - - GET /api/v1/items/%d HTTP/1.1 200") % i
        out.append(text.ljust(LINE - 1) + "\n")
    return "".join(out).encode()


class Writer:
    """Appends whole lines at `rate` bytes a second for `seconds` seconds."""

    def __init__(self, path, rate, seconds):
        self.path, self.rate, self.seconds = path, rate, seconds
        self.chunk_lines = 10_000  # 1 MB
        self.chunk = block(self.chunk_lines)
        self.errors = 0
        self.ended = None
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        start = time.monotonic()
        written = 0
        with open(self.path, "ab", buffering=0) as f:
            while True:
                elapsed = time.monotonic() - start
                if elapsed >= self.seconds:
                    break
                while written < self.rate * elapsed:
                    f.write(self.chunk)
                    written += len(self.chunk)
                    self.errors += self.chunk_lines // ERROR_EVERY
                time.sleep(0.01)
        self.ended = time.time()

    def join(self):
        self.thread.join()


def data_values(work):
    """(time, value) of each value in the data log."""
    path = os.path.join(work, "log", "tovradata.log")
    if not os.path.exists(path):
        return []
    out = []
    with open(path, errors="replace") as f:
        for line in f:
            stamp = time.mktime(time.strptime(line[:19], "%Y.%m.%d %H:%M:%S"))
            out.append((stamp, float(line[20:].split()[2])))
    return out


def run_case(binary, rate_mb, step, seconds):
    work = tempfile.mkdtemp(prefix="vostrel-sustained-")
    try:
        path = os.path.join(work, "busy.log")
        open(path, "w").close()
        checks = [stress.check_xml(1, "logfile", step=step, path=path, type="finde_string",
                                   _inner='<rule regexp="(ERROR)"/>')]
        agent = stress.Agent(binary, work, stress.config(os.path.join(work, "log"), checks))
        deadline = time.monotonic() + 30
        while not any("Init log-file" in l for l in agent.log()):
            if time.monotonic() > deadline:
                raise SystemExit("the agent did not start: %s" % agent.log()[-5:])
            time.sleep(0.1)
        cpu_before = stress_cpu(agent.pid)
        writer = Writer(path, rate_mb * 1_000_000, seconds)
        writer.join()
        # Until the count is complete, or two steps after the writer stopped.
        limit = time.monotonic() + 2 * step + 5
        while time.monotonic() < limit and sum(v for _, v in data_values(work)) < writer.errors:
            time.sleep(0.5)
        cpu = stress_cpu(agent.pid) - cpu_before
        agent.stop()
        values = data_values(work)
        total = sum(v for _, v in values)
        lag = None
        running = 0
        for stamp, v in values:
            running += v
            if running >= writer.errors:
                lag = stamp - writer.ended
                break
        per_step = rate_mb * 1_000_000 * step / LINE / ERROR_EVERY
        shown = ", ".join("%d" % v for _, v in values)
        print("%4d MB/s, step %2d s: values %s (a full step holds %d)" % (rate_mb, step, shown, per_step))
        print("%20s lag after the writer stopped %s, total %d of %d %s, %.1f CPU-seconds (%.0f MB per CPU-second)"
              % ("", "%.0f s" % lag if lag is not None else "never caught up", total, writer.errors,
                 "exact" if total == writer.errors else "WRONG",
                 cpu, rate_mb * seconds / cpu if cpu > 0 else 0), flush=True)
        return total == writer.errors and lag is not None and lag <= step + 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


def stress_cpu(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    parser = argparse.ArgumentParser()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--binary", default=os.path.join(root, "build", "src", "vostrel"))
    parser.add_argument("--seconds", type=int, default=60, help="how long the writer writes")
    parser.add_argument("--only", default="", help="run only the cases whose name holds this text")
    args = parser.parse_args()
    good = True
    for rate, step in [(10, 10), (100, 10), (10, 60), (100, 60)]:
        if args.only and args.only not in "%dMB/s step%d" % (rate, step):
            continue
        good = run_case(os.path.abspath(args.binary), rate, step, args.seconds) and good
    print("every case within one step and exact" if good else "SOME CASE LAGGED OR MISCOUNTED")
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
