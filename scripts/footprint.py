#!/usr/bin/env python3
"""Prints what the agent costs a host: resident and private memory and
threads after a while, for three configurations, and the log-burst figure.

  python3 scripts/footprint.py [--binary build/src/vostrel] [--seconds 60]
                               [--burst build/bench/vostrel_burst]

Configurations: ten checks sending by UDP (two rules on one log file,
processor, memory, one file system, loopback traffic, one disk; step 10),
the same keeping the log file's position in a state directory,
the bundled example, 1024 active checks (command, log-file and statistics
checks), ten checks sending by HTTPS (without and with a spool, empty
and holding a backlog of 1 GiB, the recipient down), and 1024 log-file checks on quiet
files at step 60, whose processor time is taken over two minutes after the
first step. Memory is read from /proc/PID/status and smaps_rollup of the
running agent, processor time from the scheduler's figures of each of its
threads (nanoseconds). Not a test: figures depend on the machine, and the
private figure counts library pages that no other process maps, so it
depends on what else runs there.
"""
import argparse
import os
import pathlib
import shutil
import socket
import subprocess
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
SERVER = '<server host="127.0.0.1" port="{port}" objcode="footprint-0001"/>'


def block_device():
    with open("/proc/diskstats") as f:
        for line in f:
            name = line.split()[2]
            if os.path.exists("/dev/" + name):
                return "/dev/" + name
    return "/dev/loop0"


def check(parnum, group, type_, step=10, inner="", **attrs):
    extra = "".join(' %s="%s"' % (k, v) for k, v in attrs.items())
    return ('<check parnum="%d" parname="p%04d" uom="u" step="%d" active="yes" group="%s" type="%s"%s>%s</check>'
            % (parnum, parnum, step, group, type_, extra, inner))


def ten_checks(work):
    log = os.path.join(work, "app.log")
    open(log, "w").close()
    return [
        check(1, "logfile", "finde_string", path=log, inner='<rule regexp="(ERROR)"/>'),
        check(2, "logfile", "finde_digit", path=log, sendback="max", inner='<rule regexp="took (\\d+)ms"/>'),
        check(3, "syslinux", "cpu_user"), check(4, "syslinux", "cpu_total"),
        check(5, "syslinux", "mem_memusedper"), check(6, "syslinux", "mem_realfree"),
        check(7, "syslinux", "fs_spaceused", path="/"),
        check(8, "syslinux", "net_rxbyt", **{"if": "lo"}), check(9, "syslinux", "net_txbyt", **{"if": "lo"}),
        check(10, "syslinux", "bdev_readbyt", path=block_device()),
    ]


def many_checks(work):
    checks = []
    for i in range(1, 1025):
        kind = i % 4
        if kind == 0:
            checks.append(check(i, "command", "finde_digit", step=60, execute="echo %d" % i, timeout=5,
                                inner='<rule regexp="(\\d+)"/>'))
        elif kind == 1:
            log = os.path.join(work, "f%04d.log" % i)
            open(log, "w").close()
            checks.append(check(i, "logfile", "finde_string", step=60, path=log, inner='<rule regexp="(x)"/>'))
        else:
            checks.append(check(i, "syslinux", "mem_memfree", step=60 + i % 7))
    return checks


def quiet_files(work):
    checks = []
    for i in range(1, 1025):
        log = os.path.join(work, "q%04d.log" % i)
        open(log, "w").close()
        checks.append(check(i, "logfile", "finde_string", step=60, path=log, inner='<rule regexp="(ERROR)"/>'))
    return checks


def growing_files(work):
    checks = []
    for i in range(1, 1001):
        log = os.path.join(work, "g%04d.log" % i)
        open(log, "w").close()
        checks.append(check(i, "logfile", "finde_string", step=10, path=log, inner='<rule regexp="(ERROR)"/>'))
    return checks


class LineWriter:
    """Appends one line a second to every g*.log file of a directory while it runs."""

    def __init__(self, work):
        self.paths = sorted(os.path.join(work, n) for n in os.listdir(work) if n.startswith("g") and n.endswith(".log"))
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        n = 0
        while not self.stop.wait(1.0):
            n += 1
            for p in self.paths:
                with open(p, "a") as f:
                    f.write("INFO line %d\n" % n)

    def close(self):
        self.stop.set()
        self.thread.join()


def cpu_seconds(pid):
    """Processor time of the running threads, in seconds."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0])
        except OSError:
            pass  # a thread that just ended
    return total / 1e9


def example(work, port):
    text = (ROOT / "examples" / "vostrel.xml").read_text()
    text = text.replace('port="9888"', 'port="%d"' % port).replace("/var/log/vostrel", os.path.join(work, "log"))
    text = text.replace("/var/lib/vostrel", os.path.join(work, "state"))
    os.makedirs(os.path.join(work, "conf.d"), exist_ok=True)
    disk = (ROOT / "examples" / "conf.d" / "disk.xml").read_text().replace("/dev/loop0", block_device())
    pathlib.Path(work, "conf.d", "disk.xml").write_text(disk)
    return text


def spool_backlog(state, mib):
    """A spool of `mib` MiB of values measured an hour ago, as the agent writes it."""
    import struct
    import zlib
    spool = os.path.join(state, "spool")
    os.makedirs(spool, mode=0o700)
    os.chmod(state, 0o700)
    obj, value = b"footprint-0001", b"12.50"
    measured = int(time.time()) - 3600
    seq = 1
    for _ in range(mib // 4):
        first, parts, size = seq, [b"vostrel spool 1\n"], 16
        while size < (4 << 20) - 64:
            payload = struct.pack("<qqI", measured, seq % 10 + 1, len(obj)) + obj + value
            head = struct.pack("<IQ", len(payload), seq)
            record = b"VSR1" + head + struct.pack("<I", zlib.crc32(payload, zlib.crc32(head))) + payload
            parts.append(record)
            size += len(record)
            seq += 1
        pathlib.Path(spool, "segment-%020d.spool" % first).write_bytes(b"".join(parts))
    return seq - 1


def measure(binary, name, config_text, work, seconds, settle=0, file_steps=0):
    cfg = os.path.join(work, "v.xml")
    pathlib.Path(cfg).write_text(config_text)
    agent = subprocess.Popen([binary, "-cfg", cfg, "-d"], cwd=work, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    try:
        time.sleep(settle)
        used = cpu_seconds(agent.pid)
        time.sleep(seconds)
        used = cpu_seconds(agent.pid) - used
        status = pathlib.Path("/proc/%d/status" % agent.pid).read_text()
        rollup = pathlib.Path("/proc/%d/smaps_rollup" % agent.pid).read_text()
        def field(text, key):
            for line in text.splitlines():
                if line.startswith(key + ":"):
                    return int(line.split()[1])
            return 0
        rss = field(status, "VmRSS")
        private = field(rollup, "Private_Clean") + field(rollup, "Private_Dirty")
        threads = field(status, "Threads")
        with open("/proc/%d/stat" % agent.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        total = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        print("%-38s RSS %6.2f MB   private %5.2f MB   threads %4d   CPU %.3f s in %d s (%.3f %% of a core; "
              "%.2f s since the start)" % (name, rss / 1024, private / 1024, threads, used, seconds,
                                          100 * used / seconds, total), flush=True)
        if file_steps:
            print("%-38s %.1f us of processor time per file and step: one stat of the path, and the delivery of "
                  "its value (data log, datagram); goal under 0.02 %% of a core" % ("", 1e6 * used / file_steps),
                  flush=True)
    finally:
        agent.terminate()
        agent.wait(timeout=60)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=str(ROOT / "build" / "src" / "vostrel"))
    parser.add_argument("--burst", default=str(ROOT / "build" / "bench" / "vostrel_burst"))
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--only", default="", help="measure only the cases whose name holds this text")
    args = parser.parse_args()
    receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    receiver.bind(("127.0.0.1", 0))
    port = receiver.getsockname()[1]
    for name, build in [("10 checks, UDP", ten_checks), ("10 checks, UDP, positions kept (statedir)", ten_checks),
                        ("bundled example", None), ("1024 active checks", many_checks),
                        ("10 checks, HTTPS (nobody listening)", ten_checks),
                        ("10 checks, HTTPS, spool empty", ten_checks),
                        ("10 checks, HTTPS, spool of 1 GiB backlog", ten_checks),
                        ("1024 quiet log files, step 60", quiet_files),
                        ("1000 log files growing 1 line/s, step 10", growing_files),
                        ("1000 log files growing 1 line/s, statedir", growing_files)]:
        if args.only not in name:
            continue
        work = tempfile.mkdtemp(prefix="vostrel-footprint-")
        try:
            if build is None:
                text = example(work, port)
            else:
                sender = ' sender="HTTP-POST"' if "HTTPS" in name else ""
                if "statedir" in name or "spool" in name:
                    sender += ' statedir="%s"' % os.path.join(work, "state")
                if "spool" in name:
                    sender += ' sendtime="yes" spool="yes" spoolsize="2048"'
                if "1 GiB" in name:
                    started = time.monotonic()
                    values = spool_backlog(os.path.join(work, "state"), 1024)
                    print("%-38s %d values written in %.0f s (not measured)" % ("", values, time.monotonic() - started),
                          flush=True)
                text = ('<vostrel>\n<common logdir="%s"%s/>\n%s\n%s\n</vostrel>\n'
                        % (os.path.join(work, "log"), sender, SERVER.format(port=port), "\n".join(build(work))))
            writer = LineWriter(work) if build is growing_files else None
            if build is quiet_files:
                # The first step comes a minute after the start: two more
                # minutes from there.
                measure(os.path.abspath(args.binary), name, text, work, 2 * args.seconds, settle=args.seconds + 5,
                        file_steps=1024 * 2 * args.seconds // 60)
            else:
                # The spool is read whole at the start: its processor time shows
                # in the figure since the start, not in the steady one.
                settle = 12 if writer or "1 GiB" in name else 0
                measure(os.path.abspath(args.binary), name, text, work, args.seconds, settle=settle)
            if writer:
                writer.close()
        finally:
            shutil.rmtree(work, ignore_errors=True)
    # A build reconfigured without benchmarks keeps its old burst program.
    libraries = (pathlib.Path(args.burst).parent.parent / "src").glob("libvostrel_*.a")
    if os.path.exists(args.burst) and any(l.stat().st_mtime > os.path.getmtime(args.burst) for l in libraries):
        print("log burst: %s is older than the libraries of its build; rebuild it (configure with "
              "-DVOSTREL_BUILD_BENCHMARKS=ON)" % args.burst)
    elif os.path.exists(args.burst):
        out = subprocess.run([args.burst], capture_output=True, text=True).stdout
        print("log burst:\n" + "\n".join(l for l in out.splitlines() if not l.startswith("run ")))
    else:
        print("log burst: %s not built (configure with -DVOSTREL_BUILD_BENCHMARKS=ON)" % args.burst)


if __name__ == "__main__":
    main()
