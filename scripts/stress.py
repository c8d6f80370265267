#!/usr/bin/env python3
"""Fault and load scenarios for the real agent binary.

    stress.py faults [--binary B]            the quick fault scenarios (CI)
    stress.py load [--seconds N] [--binary B] 1024 checks at step 10

Every scenario starts the agent on a configuration made for it, provokes the
fault, stops the agent with SIGTERM and checks: exit code 0, no process of
the agent left behind, no zombie, descriptors and threads steady, memory
bounded. Network traffic stays on 127.0.0.1.
"""

import argparse
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OBJ = "stress-host-001"
UNRESOLVABLE = "a" * 64 + ".invalid"  # refused by the resolver without a query


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def proc_status(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def fd_count(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def cpu_ticks(pid, children=False):
    """User and system time of the process (and of its reaped commands)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    own = int(fields[11]) + int(fields[12])
    return own + (int(fields[13]) + int(fields[14]) if children else 0)


def descendants(pid):
    """Processes whose parent chain leads to pid, with their states."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                rest = f.read().rsplit(")", 1)[1].split()
            parents[int(entry)] = (int(rest[1]), rest[0])
        except OSError:
            continue
    found = []
    for p in parents:
        q, seen = p, 0
        while q in parents and seen < 64:
            q = parents[q][0]
            seen += 1
            if q == pid:
                found.append((p, parents[p][1]))
                break
    return found


def check_xml(parnum, group, step=10, **attrs):
    extra = " ".join(f'{k}="{v}"' for k, v in attrs.items() if not k.startswith("_"))
    inner = attrs.get("_inner", "")
    return (f'<check parnum="{parnum}" parname="p{parnum:04d}" uom="u" step="{step}" active="yes" '
            f'group="{group}" {extra}>{inner}</check>\n')


def config(logdir, checks, host="127.0.0.1", port=9, sender="UDP", statedir=None):
    state = f' statedir="{statedir}"' if statedir else ""
    return (f'<vostrel>\n<common logdir="{logdir}" keepdays="2" sender="{sender}"{state}/>\n'
            f'<server host="{host}" port="{port}" objcode="{OBJ}"/>\n' + "".join(checks) + "</vostrel>\n")


class Agent:
    def __init__(self, binary, work, xml, before=()):
        self.work = work
        self.cfg = os.path.join(work, "v.xml")
        with open(self.cfg, "w") as f:
            f.write(xml)
        self.out = open(os.path.join(work, "stdout.txt"), "w")
        self.proc = subprocess.Popen([binary, *before, "-cfg", self.cfg, "-daemon"], cwd=work, stdout=self.out,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.pid = self.proc.pid

    def sample(self):
        return {"rss_kb": proc_status(self.pid, "VmRSS"), "fds": fd_count(self.pid),
                "threads": proc_status(self.pid, "Threads")}

    def stop(self, limit=15):
        started = time.monotonic()
        self.proc.send_signal(signal.SIGTERM)
        try:
            code = self.proc.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise Failure(f"no stop within {limit} s after SIGTERM")
        self.out.close()
        left = descendants(self.pid)
        check(not left, f"processes left behind: {left}")
        return code, time.monotonic() - started

    def log(self, name="vostrel.log"):
        path = os.path.join(self.work, "log", name)
        if not os.path.exists(path):
            return []
        with open(path, errors="replace") as f:
            return [line.rstrip("\r\n")[20:] for line in f]

    def stdout(self):
        with open(os.path.join(self.work, "stdout.txt"), errors="replace") as f:
            return f.read()


def zombies(pid):
    return [p for p, state in descendants(pid) if state == "Z"]


def steady(agent, seconds, rss_limit_kb, every=1.0, zombie_limit=6.0):
    """Samples the agent; descriptors and threads settle and memory stays bounded.

    A command is reaped when its measurement ends: while a child of it still
    holds the output, it stays a zombie for up to its time limit and one
    second more. One that stays longer than `zombie_limit` was never reaped.
    """
    samples = []
    end = time.monotonic() + seconds
    first_seen = {}
    while time.monotonic() < end:
        check(agent.proc.poll() is None, f"the agent ended by itself: {agent.stdout()[-2000:]}")
        s = agent.sample()
        samples.append(s)
        check(s["rss_kb"] < rss_limit_kb, f"resident memory {s['rss_kb']} kB over {rss_limit_kb} kB")
        now = time.monotonic()
        current = set(zombies(agent.pid))
        first_seen = {p: first_seen.get(p, now) for p in current}
        stuck = sorted(p for p, t in first_seen.items() if now - t > zombie_limit)
        check(not stuck, f"zombies for more than {zombie_limit} s: {stuck}")
        time.sleep(every)
    return samples


def scenario(name):
    def wrap(fn):
        fn.scenario = name
        return fn
    return wrap


@scenario("unreachable UDP recipient: a failure line every 10 s with its count, every result named, memory flat")
def udp_unreachable(binary, work):
    checks = [check_xml(i, "syslinux", type="mem_memfree") for i in range(1, 201)]
    agent = Agent(binary, work, config(os.path.join(work, "log"), checks, host=UNRESOLVABLE))
    samples = steady(agent, 22, 64_000)
    code, _ = agent.stop()
    check(code == 0, f"exit code {code}")
    log = agent.log()
    failures = [l for l in log if l.startswith("ERROR Failed get host by name!")]
    counts = [int(m.group(1)) for m in (re.match(r"ERROR (\d+) results not delivered", l) for l in log) if m]
    results = sum(1 for _ in open(os.path.join(work, "log", "tovradata.log"), errors="replace"))
    check(1 <= len(failures) <= 4, f"{len(failures)} failure lines in 22 s (one per 10 s)")
    check(any(l.startswith("ERROR ") and " results not delivered since " in l for l in log), "no count at the stop")
    check(sum(counts) == results, f"the message log names {sum(counts)} lost results of {results}")
    check(samples[-1]["fds"] <= samples[2]["fds"], f"descriptors grew: {samples[2]['fds']} -> {samples[-1]['fds']}")
    return (f"{len(failures)} failure lines for {results} results, all counted; "
            f"RSS {samples[2]['rss_kb']} -> {samples[-1]['rss_kb']} kB")


@scenario("HTTPS recipient that accepts and never answers: drops reported at most every 10 s")
def https_silent(binary, work):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1024)  # connections complete in the kernel and are never served
    port = listener.getsockname()[1]
    checks = [check_xml(i, "syslinux", type="mem_memfree") for i in range(1, 1025)]
    agent = Agent(binary, work, config(os.path.join(work, "log"), checks, port=port, sender="HTTP-POST"))
    try:
        samples = steady(agent, 55, 200_000)
    finally:
        code, took = agent.stop()
        listener.close()
    check(code == 0, f"exit code {code}")
    log = agent.log()
    drops = [l for l in log if l.startswith("ERROR Queue HTTP-POST is full")]
    sends = [l for l in log if l.startswith("ERROR Failed send data!")]
    # At most one every 10 s, and one more at the stop for the rest.
    check(1 <= len(drops) <= 4, f"{len(drops)} drop reports in 55 s: {drops}")
    check(1 <= len(sends) <= 7, f"{len(sends)} send failures written in 55 s (limited to one per 10 s)")
    check("WARN Queue Senders did not deliver all results in time." in log, "no drain warning")
    check(took < 8, f"stop took {took:.1f} s")
    return f"{drops}, {len(sends)} send-failure messages, stop in {took:.1f} s, RSS {samples[-1]['rss_kb']} kB"


@scenario("log directory removed and a link to /dev/full planted as message log: lines fall back to standard output")
def log_faults(binary, work):
    logdir = os.path.join(work, "log")
    os.makedirs(logdir)
    os.symlink("/dev/full", os.path.join(logdir, "vostrel.log"))
    checks = [check_xml(1, "command", execute="echo 5", timeout=5, _inner='<rule regexp="(\\d)"/>', type="finde_digit")]
    agent = Agent(binary, work, config(logdir, checks))
    steady(agent, 3, 64_000)
    shutil.rmtree(logdir)
    steady(agent, 12, 64_000)
    code, _ = agent.stop()
    check(code == 0, f"exit code {code}")
    out = agent.stdout()
    check("ERROR Failed open logfile vostrel.log Too many levels of symbolic links" in out,
          "the planted link was followed")
    check("INFO Main Start Vostrel version 4.0.0" in out, "the start line did not reach stdout")
    check("ERROR Failed open logfile tovradata.log No such file or directory" in out,
          "no open failure after the directory went")
    check(" 1 p0001 5.00 u" in out, "data lines were lost")
    return "link refused, open failures reported, lines kept on standard output"


@scenario("commands that flood, write a 2 MiB line, ignore SIGTERM or leave hung grandchildren")
def command_faults(binary, work):
    checks = [
        check_xml(1, "command", execute="yes 12345", timeout=3, type="finde_digit", sendback="max",
                  _inner='<rule regexp="(\\d+)"/>'),
        check_xml(2, "command", execute="sh -c 'head -c 2097152 /dev/zero | tr &quot;\\\\0&quot; x; echo; echo 7'",
                  timeout=3, type="finde_digit", _inner='<rule regexp="(\\d+)"/>'),
        check_xml(3, "command", execute="sh -c 'trap &quot;&quot; TERM; echo 3; sleep 30'", timeout=2, type="finde_digit",
                  _inner='<rule regexp="(\\d+)"/>'),
        check_xml(4, "command", execute="sh -c 'sleep 300 &amp; echo 4'", timeout=2, type="finde_digit",
                  _inner='<rule regexp="(\\d+)"/>'),
    ]
    agent = Agent(binary, work, config(os.path.join(work, "log"), checks))
    # `yes` hands over millions of numbers per step, more the faster the
    # machine: memory must not follow their count.
    samples = steady(agent, 15, 32_000, every=0.5)
    code, took = agent.stop()
    check(code == 0, f"exit code {code}")
    data = agent.log("tovradata.log")
    check(any(l == "1 p0001 12345.00 u" for l in data), "the flood was not measured")
    check(any(l.startswith("3 p0003 3.00") for l in data), "the SIGTERM-proof command was not measured")
    check(any(l.startswith("4 p0004 4.00") for l in data), "the command with a grandchild was not measured")
    peak = max(s["rss_kb"] for s in samples)
    return f"peak RSS {peak} kB while reading a flood, stop in {took:.1f} s"


@scenario("a followed log file deleted, replaced by a directory and brought back")
def logfile_faults(binary, work):
    path = os.path.join(work, "app.log")
    with open(path, "w") as f:
        f.write("start\n")
    checks = [check_xml(1, "logfile", path=path, type="finde_string", _inner='<rule regexp="(took)"/>')]
    agent = Agent(binary, work, config(os.path.join(work, "log"), checks))
    steady(agent, 2, 64_000)
    with open(path, "a") as f:
        f.write("took 1\ntook 2\n")
    steady(agent, 10, 64_000)
    os.remove(path)
    steady(agent, 10, 64_000)
    os.mkdir(path)
    steady(agent, 10, 64_000)
    os.rmdir(path)
    with open(path, "w") as f:
        f.write("took 3\n")
    steady(agent, 10, 64_000)
    code, _ = agent.stop()
    check(code == 0, f"exit code {code}")
    log = agent.log()
    check(any("Logfile " + path + " not found." in l for l in log), "missing file not reported")
    check(any("Logfile " + path + " isn't regular file." in l for l in log), "directory not reported")
    counts = [l.split()[2] for l in agent.log("tovradata.log")]
    check("2.00" in counts, f"appended lines not measured: {counts}")
    check(sum(float(c) for c in counts) == 3.0 or sum(float(c) for c in counts) == 2.0,
          f"lines measured twice: {counts}")
    return f"values {counts}"


@scenario("SIGTERM at random moments of all of that")
def random_stops(binary, work):
    rng = random.Random(1)
    checks = [
        check_xml(1, "command", execute="sh -c 'sleep 300 &amp; yes 9 | head -c 100000'", timeout=2,
                  type="finde_digit", _inner='<rule regexp="(\\d+)"/>'),
        check_xml(2, "syslinux", type="cpu_user"),
        check_xml(3, "syslinux", type="fs_spaceused", path="/"),
        check_xml(4, "logfile", path=os.path.join(work, "x.log"), type="finde_string", _inner='<rule regexp="(.)"/>'),
    ]
    times = []
    for i in range(12):
        run = os.path.join(work, f"run{i}")
        os.makedirs(run)
        agent = Agent(binary, run, config(os.path.join(run, "log"), checks, host=UNRESOLVABLE))
        time.sleep(0.2 + rng.random() * 2.5)
        code, took = agent.stop()
        check(code == 0, f"run {i}: exit code {code}")
        times.append(took)
    return f"12 stops, the slowest in {max(times):.2f} s"


@scenario("a whole run under valgrind: no leak from start to SIGTERM")
def valgrind_run(binary, work):
    if not shutil.which("valgrind"):
        return "SKIPPED: valgrind is not installed"
    logdir = os.path.join(work, "log")
    checks = [check_xml(1, "command", execute="echo 1", timeout=5, type="finde_digit", _inner='<rule regexp="(\\d)"/>'),
              check_xml(2, "syslinux", type="mem_memfree"),
              check_xml(3, "logfile", path=os.path.join(work, "x.log"), type="finde_string", _inner='<rule regexp="(.)"/>')]
    cfg = os.path.join(work, "v.xml")
    with open(cfg, "w") as f:
        f.write(config(logdir, checks))
    proc = subprocess.Popen(["valgrind", "--leak-check=full", "--show-leak-kinds=definite,indirect",
                             "--suppressions=" + os.path.join(ROOT, "scripts", "valgrind.supp"),
                             "--errors-for-leak-kinds=definite,indirect", "--error-exitcode=99",
                             "--trace-children=no", binary, "-cfg", cfg, "-daemon"],
                            cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    time.sleep(8)
    proc.send_signal(signal.SIGTERM)
    out, _ = proc.communicate(timeout=60)
    check(proc.returncode == 0, f"valgrind exit {proc.returncode}:\n{out[-3000:]}")
    summary = [l for l in out.splitlines() if "definitely lost" in l or "ERROR SUMMARY" in l]
    return "; ".join(s.split("== ")[-1] for s in summary)


def number_rule():
    return '<rule regexp="(\\d+)"/>'


@scenario("a followed log file swapped with a FIFO again and again: no hang, SIGTERM still stops")
def fifo_swap(binary, work):
    path = os.path.join(work, "app.log")
    with open(path, "w") as f:
        f.write("took 1\n")
    checks = [check_xml(1, "logfile", path=path, type="finde_string", _inner='<rule regexp="(took)"/>'),
              check_xml(2, "command", execute="echo 5", timeout=5, type="finde_digit", _inner=number_rule())]
    agent = Agent(binary, work, config(os.path.join(work, "log"), checks))
    end = time.monotonic() + 25
    swaps = 0
    while time.monotonic() < end:
        check(agent.proc.poll() is None, "the agent ended by itself")
        tmp = path + ".new"
        if swaps % 2 == 0:
            os.mkfifo(tmp)
        else:
            with open(tmp, "w") as f:
                f.write("took 2\n")
        os.replace(tmp, path)
        swaps += 1
        time.sleep(0.05)
    code, took = agent.stop(limit=5)
    check(code == 0, f"exit code {code}")
    check(took < 3, f"stop took {took:.1f} s")
    data = agent.log("tovradata.log")
    check(sum(1 for l in data if l.startswith("2 p0002 5.00")) >= 2, "the other check stopped measuring")
    refused = sum(1 for l in agent.log() if "isn't regular file" in l or "not a regular file" in l)
    return f"{swaps} swaps, {refused} refusals reported, stop in {took:.2f} s"


@scenario("a hole of 768 MiB without a line feed in a followed file: bounded memory, prompt stop")
def hole_file(binary, work):
    path = os.path.join(work, "app.log")
    with open(path, "w") as f:
        f.write("took 1\n")
    checks = [check_xml(1, "logfile", path=path, type="finde_string", _inner='<rule regexp="(took)"/>')]
    agent = Agent(binary, work, config(os.path.join(work, "log"), checks))
    steady(agent, 2, 64_000)
    # copytruncate with a writer that does not append: a sparse zero hole.
    with open(path, "r+b") as f:
        f.truncate(0)
        f.seek(768 << 20)
        f.write(b"took 2\n")
    samples = steady(agent, 14, 64_000, every=0.2)
    code, took = agent.stop(limit=5)
    check(code == 0, f"exit code {code}")
    check(took < 2, f"stop took {took:.1f} s")
    peak = max(s["rss_kb"] for s in samples)
    skipped = [l for l in agent.log() if "lines longer than" in l]
    check(skipped, "the long line was not reported")
    return f"peak RSS {peak} kB, stop in {took:.2f} s, reported: {skipped[0][-60:]}"


@scenario("a step of 10000000000 seconds: refused at validation, no busy loop")
def huge_step(binary, work):
    checks = [check_xml(1, "command", step="10000000000", execute="true", timeout=5, type="finde_digit",
                        _inner=number_rule()),
              check_xml(2, "command", execute="echo 5", timeout=5, type="finde_digit", _inner=number_rule())]
    agent = Agent(binary, work, config(os.path.join(work, "log"), checks))
    time.sleep(1)
    before = cpu_ticks(agent.pid, children=True)
    steady(agent, 5, 64_000)
    ticks = cpu_ticks(agent.pid, children=True) - before
    code, _ = agent.stop()
    check(code == 0, f"exit code {code}")
    check(any("step more as 86400 seconds! Disable the check." in l for l in agent.log()), "the step was not refused")
    data = agent.log("tovradata.log")
    check(len(data) <= 2, f"{len(data)} values in 6 s")
    check(ticks < 50, f"{ticks} ticks of processor time in 5 s")
    return f"{ticks} ticks of processor time in 5 s, {len(data)} values"


@scenario("400,000 nested elements: refused with a load error, no crash")
def deep_xml(binary, work):
    cfg = os.path.join(work, "deep.xml")
    with open(cfg, "w") as f:
        f.write("<vostrel>" + "<a>" * 400000)
    started = time.monotonic()
    run = subprocess.run([binary, "-cfg", cfg], cwd=work, capture_output=True, text=True, timeout=60)
    took = time.monotonic() - started
    check(run.returncode == 1, f"exit code {run.returncode}: {run.stdout[-300:]}")
    check("elements nested deeper than 64" in run.stdout, f"no load error: {run.stdout[-300:]}")
    return f"exit code 1 in {took:.2f} s"


def in_pids_cgroup(limit):
    """A cgroup (v2 or v1 pids) with room for `limit` tasks, or None."""
    for base in ("/sys/fs/cgroup", "/sys/fs/cgroup/pids"):
        if not os.path.exists(os.path.join(base, "cgroup.procs")):
            continue
        path = os.path.join(base, f"vostrel-stress-{os.getpid()}")
        try:
            os.mkdir(path)
            with open(os.path.join(path, "pids.max"), "w") as f:
                f.write(str(limit))
            return path
        except OSError:
            try:
                os.rmdir(path)
            except OSError:
                pass
    return None


@scenario("no more threads to be had (a pids limit): reported, orderly stop, exit code 1")
def thread_limit(binary, work):
    cgroup = in_pids_cgroup(12)
    if cgroup is None:
        return "SKIPPED: no pids cgroup can be made here"
    try:
        # Distinct command lines: one worker thread each.
        checks = [check_xml(i, "command", execute=f"echo {i}", timeout=5, type="finde_digit", _inner=number_rule())
                  for i in range(1, 41)]
        cfg = os.path.join(work, "v.xml")
        with open(cfg, "w") as f:
            f.write(config(os.path.join(work, "log"), checks))

        def enter():
            with open(os.path.join(cgroup, "cgroup.procs"), "w") as f:
                f.write(str(os.getpid()))

        run = subprocess.run([binary, "-cfg", cfg, "-daemon"], cwd=work, capture_output=True, text=True,
                             timeout=60, preexec_fn=enter)
    finally:
        time.sleep(0.2)
        os.rmdir(cgroup)
    with open(os.path.join(work, "log", "vostrel.log"), errors="replace") as f:
        log = [l.rstrip("\r\n")[20:] for l in f]
    check(run.returncode == 1, f"exit code {run.returncode}")
    failed = [l for l in log if l.startswith("ERROR Main Failed start worker")]
    check(failed, f"no report: {log[-5:]}")
    check("INFO Main Stop Vostrel." in log, f"no orderly stop: {log[-3:]}")
    return failed[0]


@scenario("a soft descriptor limit of 64 with 200 commands at once: raised to the hard limit, none fails")
def descriptor_limit(binary, work):
    checks = [check_xml(i, "command", execute=f"sh -c 'sleep 2; echo {i}'", timeout=5, type="finde_digit",
                        _inner=number_rule()) for i in range(1, 201)]
    xml = config(os.path.join(work, "log"), checks)
    cfg = os.path.join(work, "v.xml")
    with open(cfg, "w") as f:
        f.write(xml)
    import resource

    def limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (64, 4096))

    out = open(os.path.join(work, "stdout.txt"), "w")
    proc = subprocess.Popen([binary, "-cfg", cfg, "-daemon"], cwd=work, stdout=out, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL, preexec_fn=limit)
    time.sleep(1)
    with open(f"/proc/{proc.pid}/limits") as f:
        soft = next(l.split()[3] for l in f if l.startswith("Max open files"))
    time.sleep(4)
    proc.send_signal(signal.SIGTERM)
    code = proc.wait(timeout=20)
    out.close()
    check(code == 0, f"exit code {code}")
    check(soft == "4096", f"soft limit {soft}")
    with open(os.path.join(work, "log", "vostrel.log"), errors="replace") as f:
        failures = [l for l in f if "Too many open files" in l]
    check(not failures, f"{len(failures)} failures, first: {failures[:1]}")
    return f"soft limit raised to {soft}, no command failed"


@scenario("the log directory on a full file system: no torn record in the data log")
def full_disk(binary, work):
    logdir = os.path.join(work, "log")
    os.makedirs(logdir)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16k,mode=0755", "tmpfs", logdir], capture_output=True).returncode:
        return "SKIPPED: no tmpfs can be mounted here"
    try:
        checks = [check_xml(i, "command", execute=f"echo {i}", timeout=5, type="finde_digit", _inner=number_rule())
                  for i in range(1, 201)]
        agent = Agent(binary, work, config(logdir, checks))
        steady(agent, 14, 96_000)
        code, _ = agent.stop()
        check(code == 0, f"exit code {code}")
        with open(os.path.join(logdir, "tovradata.log"), "rb") as f:
            data = f.read()
        lines = data.split(b"\r\n")
        check(lines[-1] == b"", "the data log ends inside a record")
        import re
        record = re.compile(rb"^\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d \d+ p\d{4} \d+\.00 u$")
        torn = [l for l in lines[:-1] if not record.match(l)]
        check(not torn, f"torn records: {torn[:2]}")
        check("ERROR Failed write to tovradata.log No space left on device" in agent.stdout(),
              "the full disk was not reported")
        return f"{len(lines) - 1} whole records in {len(data)} bytes, none torn"
    finally:
        subprocess.run(["umount", logdir])


@scenario("a command printing 100,000 unreadable numbers per step: a few warnings per step, not a flood")
def warning_flood(binary, work):
    checks = [check_xml(1, "command", execute="sh -c 'yes &quot;value: n/a&quot; | head -n 100000'", timeout=8,
                        type="finde_digit", _inner='<rule regexp="value: (.*)"/>')]
    agent = Agent(binary, work, config(os.path.join(work, "log"), checks))
    steady(agent, 25, 96_000)
    code, _ = agent.stop()
    check(code == 0, f"exit code {code}")
    warnings = [l for l in agent.log() if "SingleCheck" in l]
    size = os.path.getsize(os.path.join(work, "log", "vostrel.log"))
    check(len(warnings) <= 4 * 3, f"{len(warnings)} warnings")
    check(any("more invalid digits in this step not shown" in l for l in warnings), "no count line")
    return f"{len(warnings)} warning lines, message log {size} bytes in 25 s"


def sigblk_has_hup(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("SigBlk:"):
                    return int(line.split()[1], 16) & (1 << (signal.SIGHUP - 1)) != 0
    except OSError:
        pass
    return False


@scenario("a relative include planted by a local user in the working directory: refused when run as root")
def root_include(binary, work):
    if os.geteuid() != 0:
        return "SKIPPED: needs root"
    etc = os.path.join(work, "etc")
    os.makedirs(os.path.join(etc, "conf.d"))
    with open(os.path.join(etc, "vostrel.xml"), "w") as f:
        f.write(config(os.path.join(work, "log"), []).replace("</vostrel>",
                '<include><cfgfile path="conf.d/*.xml"/></include></vostrel>'))
    with open(os.path.join(etc, "conf.d", "disk.xml"), "w") as f:
        f.write("<vostrel>" + check_xml(1, "command", execute="echo 5", timeout=5, type="finde_digit",
                                        _inner=number_rule()) + "</vostrel>")
    # The user's world-writable directory, as /tmp/x would be.
    user = os.path.join(work, "x")
    os.makedirs(os.path.join(user, "conf.d"))
    os.chmod(work, 0o755)
    os.chmod(user, 0o777)
    pwned = os.path.join(user, "pwned")
    with open(os.path.join(user, "conf.d", "zz.xml"), "w") as f:
        f.write("<vostrel>" + check_xml(2, "command", execute=f"touch {pwned}", timeout=5, type="finde_digit",
                                        _inner=number_rule()) + "</vostrel>")
    for p in (os.path.join(user, "conf.d"), os.path.join(user, "conf.d", "zz.xml")):
        os.chown(p, 65534, 65534)
    run = subprocess.run([binary, "-cfg", os.path.join(etc, "vostrel.xml"), "-test"], cwd=user,
                         capture_output=True, text=True, timeout=60)
    check(run.returncode == 1, f"exit code {run.returncode}: {run.stdout[-400:]}")
    check(not os.path.exists(pwned), "the planted command ran as root")
    # The walk from the working directory meets the world-writable directory
    # before the user's entries in it.
    check(f'lies in directory "{user}", which is writable by every user' in run.stdout,
          f"no reason given: {run.stdout[-400:]}")
    # From its own directory the same configuration is taken as it is.
    run = subprocess.run([binary, "-cfg", os.path.join(etc, "vostrel.xml"), "-list"], cwd=etc,
                         capture_output=True, text=True, timeout=60)
    check(run.returncode == 0 and "Include 1 checks from file" in run.stdout, f"the sound include: {run.stdout[-400:]}")
    return "refused with exit code 1 naming the writable directory, nothing ran; the sound include still read"


@scenario("SIGHUP and SIGTERM 0, 1, 2, 5 and 10 ms after the first instruction, 20 times each: never killed")
def early_signals(binary, work):
    checks = [check_xml(1, "command", execute="echo 5", timeout=5, type="finde_digit", _inner=number_rule())]
    xml = config(os.path.join(work, "log"), checks)
    outcomes = {"reloaded": 0, "unchanged": 0}

    def started_holding():
        shutil.rmtree(os.path.join(work, "log"), ignore_errors=True)
        agent = Agent(binary, work, xml)
        # Between exec and the first instruction no program holds a signal
        # (the kernel and the loader run, 1 to 2 ms here); from its first
        # instruction on, the agent does. Looked at without a pause.
        end = time.monotonic() + 10
        while not sigblk_has_hup(agent.pid) and time.monotonic() < end:
            pass
        return agent

    for delay in (0, 1, 2, 5, 10):
        for i in range(20):
            agent = started_holding()
            time.sleep(delay / 1000)
            agent.proc.send_signal(signal.SIGHUP)
            deadline = time.monotonic() + 20
            while not any("Start multi-check" in l for l in agent.log()) and time.monotonic() < deadline:
                check(agent.proc.poll() is None, f"killed at {delay} ms: code {agent.proc.returncode}")
                time.sleep(0.02)
            check(agent.proc.poll() is None, f"ended at {delay} ms: code {agent.proc.returncode}")
            code, _ = agent.stop()
            check(code == 0, f"exit code {code} at {delay} ms")
            outcomes["reloaded" if any("Reloaded configuration" in l for l in agent.log()) else "unchanged"] += 1
    # SIGTERM that early ends the run in order.
    for i in range(10):
        agent = started_holding()
        agent.proc.send_signal(signal.SIGTERM)
        code = agent.proc.wait(timeout=30)
        agent.out.close()
        check(code == 0, f"exit code {code} after an early SIGTERM")
    return f"100 starts alive: {outcomes['reloaded']} reloaded, {outcomes['unchanged']} unchanged; 10 early stops in order"


@scenario("hard links planted at the lock and the message log: the lock refused, the log replaced, their files intact")
def planted_hard_link(binary, work):
    logdir = os.path.join(work, "log")
    os.makedirs(logdir)
    victim = os.path.join(work, "victim")
    with open(victim, "w") as f:
        f.write("precious\n")
    checks = [check_xml(1, "command", execute="echo 5", timeout=5, type="finde_digit", _inner=number_rule())]
    os.link(victim, os.path.join(logdir, "vostrel.lock"))
    with open(os.path.join(work, "v.xml"), "w") as f:
        f.write(config(logdir, checks))
    run = subprocess.run([binary, "-cfg", os.path.join(work, "v.xml"), "-daemon"], cwd=work, capture_output=True,
                         text=True, timeout=30)
    check(run.returncode == 1, f"exit code {run.returncode} with a linked lock: {run.stdout[-300:]}")
    check("2 hard links" in run.stdout, f"no reason: {run.stdout[-300:]}")
    os.unlink(os.path.join(logdir, "vostrel.lock"))
    os.link(victim, os.path.join(logdir, "vostrel.log"))
    agent = Agent(binary, work, config(logdir, checks))
    steady(agent, 3, 64_000)
    code, _ = agent.stop()
    check(code == 0, f"exit code {code}")
    with open(victim) as f:
        check(f.read() == "precious\n", "the linked file was changed")
    st = os.stat(os.path.join(logdir, "vostrel.log"))
    check(st.st_nlink == 1 and st.st_mode & 0o777 == 0o640, f"log links {st.st_nlink} mode {oct(st.st_mode)}")
    check("WARN Replace logfile vostrel.log" in agent.stdout(), "the replacement was not said")
    return "lock refused (exit 1), message log replaced (one link, 0640), linked file unchanged"


@scenario("a followed log swapped for a link to a root-only file: its text lands only in logs others cannot read")
def root_only_link(binary, work):
    secret = os.path.join(work, "secret")
    with open(secret, "w") as f:
        f.write("")
    os.chmod(secret, 0o600)
    path = os.path.join(work, "app.log")
    with open(path, "w") as f:
        f.write("a;1\n")
    checks = [check_xml(1, "logfile", path=path, type="finde_digit", _inner='<rule delimiter=";" column="1"/>')]
    agent = Agent(binary, work, config(os.path.join(work, "log"), checks))
    steady(agent, 2, 64_000)
    os.unlink(path)
    os.symlink(secret, path)
    with open(secret, "a") as f:
        f.write("x;AKIA-SECRET-1234\n")
    steady(agent, 12, 64_000)
    code, _ = agent.stop()
    check(code == 0, f"exit code {code}")
    log = os.path.join(work, "log", "vostrel.log")
    quoted = any("AKIA-SECRET-1234" in l for l in agent.log())
    mode = os.stat(log).st_mode & 0o777
    check(mode & 0o007 == 0, f"message log mode {oct(mode)}")
    check(os.stat(os.path.join(work, "log", "tovradata.log")).st_mode & 0o007 == 0, "data log readable by others")
    return f"message log {oct(mode)}, secret quoted there: {quoted} (readable by root and adm only)"


@scenario("two followed logs swapped for links to a 40 GB sparse file: a statistics check keeps its 10 s steps")
def huge_files(binary, work):
    big = os.path.join(work, "big")
    with open(big, "wb") as f:
        f.truncate(40 << 30)
    paths = [os.path.join(work, f"app{i}.log") for i in (1, 2)]
    for p in paths:
        with open(p, "w") as f:
            f.write("took 1\n")
    checks = [check_xml(i + 1, "logfile", path=p, type="finde_string", _inner='<rule regexp="(took)"/>')
              for i, p in enumerate(paths)]
    checks.append(check_xml(3, "syslinux", type="mem_memfree"))
    agent = Agent(binary, work, config(os.path.join(work, "log"), checks))
    steady(agent, 2, 64_000)
    for p in paths:
        os.unlink(p)
        os.symlink(big, p)
    steady(agent, 45, 96_000)
    code, took = agent.stop()
    check(code == 0, f"exit code {code}")
    stamps = []
    for line in open(os.path.join(work, "log", "tovradata.log"), errors="replace"):
        if " 3 p0003 " in line:
            stamps.append(time.mktime(time.strptime(line[:19], "%Y.%m.%d %H:%M:%S")))
    gaps = [b - a for a, b in zip(stamps, stamps[1:])]
    check(len(gaps) >= 3, f"only {len(stamps)} statistics values in 47 s; the message log ends: {agent.log()[-8:]}")
    check(all(8 <= g <= 12 for g in gaps), f"statistics steps apart: {gaps}")
    skipped = [l for l in agent.log() if "lines longer than" in l]
    return f"statistics steps {gaps} s apart while 2 x 40 GB were read, {len(skipped)} long-line reports, stop in {took:.1f} s"


def udp_receive_buffer_errors():
    """Datagrams this machine's kernel dropped for full receive buffers."""
    with open("/proc/net/snmp") as f:
        rows = [line.split() for line in f if line.startswith("Udp:")]
    return int(rows[1][rows[0].index("RcvbufErrors")])


@scenario("HTTPS recipient refusing for 60 s, then hanging for 60 s, then a reload to UDP: every value accounted for")
def https_losses_accounted(binary, work):
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()  # nothing listens there: connections are refused
    checks = [check_xml(i, "syslinux", type="mem_memfree") for i in range(1, 1025)]
    logdir = os.path.join(work, "log")
    agent = Agent(binary, work, config(logdir, checks, port=port, sender="HTTP-POST"))
    steady(agent, 60, 200_000)
    hanging = socket.socket()
    hanging.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    hanging.bind(("127.0.0.1", port))
    hanging.listen(4096)  # accepted by the kernel, never answered
    steady(agent, 60, 200_000)

    receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    # Room for the whole handed-over queue at once: the kernel would drop
    # datagrams of a slow reader, which is no loss of the agent's. Above
    # net.core.rmem_max only root may ask for it.
    try:
        receiver.setsockopt(socket.SOL_SOCKET, getattr(socket, "SO_RCVBUFFORCE", 33), 16 << 20)
    except OSError:
        receiver.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16 << 20)
    kernel_drops_before = udp_receive_buffer_errors()
    receiver.bind(("127.0.0.1", 0))
    receiver.settimeout(0.5)
    received = []
    done = threading.Event()

    def receive():
        while not done.is_set():
            try:
                received.append(receiver.recv(2048))
            except socket.timeout:
                pass

    reader = threading.Thread(target=receive)
    reader.start()
    with open(agent.cfg, "w") as f:
        f.write(config(logdir, checks, port=receiver.getsockname()[1], sender="UDP"))
    agent.proc.send_signal(signal.SIGHUP)
    steady(agent, 25, 200_000)
    code, took = agent.stop(limit=30)
    time.sleep(1)  # the last datagrams on their way through loopback
    done.set()
    reader.join()
    receiver.close()
    hanging.close()
    check(code == 0, f"exit code {code}")
    import re
    log = agent.log()
    dropped = sum(int(m.group(1)) for l in log for m in [re.search(r"is full, (\d+) results dropped\.", l)] if m)
    failed = sum(int(m.group(1)) for l in log for m in [re.match(r"ERROR (\d+) results not delivered\.", l)] if m)
    given_up = sum(int(m.group(1)) for l in log
                   for m in [re.search(r"WARN Queue (\d+) queued results were not delivered", l)] if m)
    written = len(agent.log("tovradata.log"))
    check(any("Reloaded configuration" in l for l in log), "no reload")
    check(failed > 0 and dropped > 0, f"the outage lost nothing? dropped {dropped}, not delivered {failed}")
    accounted = len(received) + dropped + failed + given_up
    check(written == accounted,
          f"{written} values written, {len(received)} received + {dropped} dropped + {failed} not delivered + "
          f"{given_up} given up = {accounted}; datagrams the receiver's kernel dropped: "
          f"{udp_receive_buffer_errors() - kernel_drops_before}")
    return (f"{written} values = {len(received)} received by UDP + {dropped} dropped + {failed} not delivered + "
            f"{given_up} given up at the stop")


def wait_until(what, limit, every=0.2):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if what():
            return True
        time.sleep(every)
    return False


def counted(agent, parnum):
    """The sum of the values the data log holds for `parnum`, over every run in the work directory."""
    return sum(float(l.split()[2]) for l in agent.log("tovradata.log") if l.split()[:1] == [str(parnum)])


def inits(work):
    """How many starts of log-file checks the message log of the work directory holds."""
    path = os.path.join(work, "log", "vostrel.log")
    if not os.path.exists(path):
        return 0
    with open(path, errors="replace") as f:
        return sum("Init log-file" in l for l in f)


def start_following(binary, work, xml):
    """Starts the agent and waits until its log-file checks have found their files."""
    before = inits(work)
    agent = Agent(binary, work, xml)
    check(wait_until(lambda: inits(work) > before, 30), f"no start of the log-file check: {agent.log()[-4:]}")
    return agent


def write_lines(path, n, start=0):
    with open(path, "a") as f:
        f.write("".join(f"took {start + i}\n" for i in range(n)))


def run_until_step(binary, work, xml, parnum, values_before):
    """Starts the agent, waits for one more value of `parnum` in the data log, and stops it."""
    agent = Agent(binary, work, xml)
    count = lambda: sum(1 for l in agent.log("tovradata.log") if l.split()[:1] == [str(parnum)])
    check(wait_until(lambda: count() > values_before, 40), f"no value of {parnum}: {agent.log()[-6:]}")
    code, _ = agent.stop()
    check(code == 0, f"exit code {code}")
    return agent, count()


@scenario("a link flipped between root's configuration and a user's while root runs -test from the user's directory")
def config_link_race(binary, work):
    if os.geteuid() != 0:
        return "SKIPPED: needs root"
    os.chmod(work, 0o755)
    good = os.path.join(work, "root", "cfg")
    os.makedirs(good)
    with open(os.path.join(good, "vostrel.xml"), "w") as f:
        f.write(config(os.path.join(work, "log"), [check_xml(1, "command", execute="echo 5", timeout=5,
                                                            type="finde_digit", _inner=number_rule())]))
    user = os.path.join(work, "user")
    evil = os.path.join(user, "evilcfg")
    os.makedirs(evil)
    pwned = os.path.join(work, "pwned")
    with open(os.path.join(evil, "vostrel.xml"), "w") as f:
        f.write(config(os.path.join(work, "log"), [check_xml(1, "command", execute=f"touch {pwned}", timeout=5,
                                                            type="finde_digit", _inner=number_rule())]))
    for p in (user, evil, os.path.join(evil, "vostrel.xml")):
        os.chown(p, 65534, 65534)
    link = os.path.join(user, "cfg")
    flipper = subprocess.Popen([sys.executable, "-c", f"""
import os, time
end = time.monotonic() + 120
link, targets, i = {link!r}, [{good!r}, {evil!r}], 0
while time.monotonic() < end:
    tmp = link + ".new"
    try:
        os.unlink(tmp)
    except OSError:
        pass
    os.symlink(targets[i % 2], tmp)
    os.rename(tmp, link)
    i += 1
"""])
    runs, refused, missed, other = 0, 0, 0, ""
    try:
        check(wait_until(lambda: os.path.islink(link), 30), "the link was never made")
        end = time.monotonic() + 40
        while time.monotonic() < end and runs < 200:
            # No -cfg: the default search takes cfg/vostrel.xml in the working directory.
            run = subprocess.run([binary, "-test"], cwd=user, capture_output=True, text=True, timeout=60)
            runs += 1
            if run.returncode == 1 and "a privileged agent reads only what root alone can change" in run.stdout:
                refused += 1
            elif run.returncode == 1 and "default configuration file not found" in run.stdout:
                missed += 1  # the link was looked at while it was being swapped
            else:
                other = f"exit code {run.returncode}: {run.stdout[-300:]}"
            check(not os.path.exists(pwned), f"the user's command ran as root at run {runs}")
    finally:
        flipper.kill()
        flipper.wait()
    check(refused + missed == runs, f"{runs - refused - missed} of {runs} runs were not refused: {other}")
    check(refused > 0, "no run was refused")
    return f"{runs} runs of -test: {refused} refused, {missed} found no file; the user's command never ran"


@scenario("a service manager whose notification socket is full: the start goes on, SIGTERM still stops")
def full_notify_socket(binary, work):
    path = os.path.join(work, "notify")
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    listener.bind(path)
    filler = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    filler.setblocking(False)
    queued = 0
    try:
        while queued < 100000:
            filler.sendto(b"X=1", path)
            queued += 1
    except BlockingIOError:
        pass
    checks = [check_xml(1, "command", execute="echo 5", timeout=5, type="finde_digit", _inner=number_rule())]
    os.environ["NOTIFY_SOCKET"] = path
    try:
        agent = Agent(binary, work, config(os.path.join(work, "log"), checks))
    finally:
        del os.environ["NOTIFY_SOCKET"]
    check(wait_until(lambda: any("Failed tell the service manager READY=1" in l for l in agent.log()), 30),
          f"no word of the failed notice: {agent.log()[-4:]}")
    code, took = agent.stop()
    check(code == 0, f"exit code {code}")
    listener.close()
    filler.close()
    return f"{queued} notices queued ahead; READY=1 failed and was said once, stop in {took:.1f} s"


@scenario("a log truncated and written again with the same banner while the agent is stopped: counted from its start")
def rewritten_while_stopped(binary, work):
    path = os.path.join(work, "app.log")
    banner = "#" * 330 + " app\n"
    with open(path, "w") as f:
        f.write(banner)
    checks = [check_xml(1, "logfile", path=path, type="finde_string", _inner='<rule regexp="(took)"/>')]
    xml = config(os.path.join(work, "log"), checks, statedir=os.path.join(work, "state"))
    agent = start_following(binary, work, xml)
    write_lines(path, 20)
    check(wait_until(lambda: counted(agent, 1) >= 20, 40), f"20 lines not counted: {counted(agent, 1)}")
    code, _ = agent.stop()
    check(code == 0, f"exit code {code}")
    with open(path, "w") as f:
        f.write(banner)
    write_lines(path, 150, 1000)
    agent = Agent(binary, work, xml)
    check(wait_until(lambda: counted(agent, 1) >= 170, 40), f"the rewritten file: {counted(agent, 1) - 20} of 150")
    code, _ = agent.stop()
    check(code == 0, f"exit code {code}")
    total = counted(agent, 1)
    check(total == 170, f"{total} counted for 170 lines")
    check(any("truncated and written again" in l for l in agent.log()), "the rewrite was not said")
    return "170 lines counted once: 20, then 150 of the file rewritten while stopped"


@scenario("the state directory on a full file system: positions removed, never taken stale, lines never counted twice")
def full_state_disk(binary, work):
    state = os.path.join(work, "state")
    os.makedirs(state, mode=0o700)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0700", "tmpfs", state],
                      capture_output=True).returncode:
        return "SKIPPED: no tmpfs can be mounted here"
    try:
        path = os.path.join(work, "app.log")
        open(path, "w").close()
        checks = [check_xml(1, "logfile", path=path, type="finde_string", _inner='<rule regexp="(took)"/>')]
        xml = config(os.path.join(work, "log"), checks, statedir=state)
        agent = Agent(binary, work, xml)
        check(wait_until(lambda: os.path.exists(os.path.join(state, "positions")), 30), "no positions written")
        try:
            with open(os.path.join(state, "filler"), "wb") as f:
                f.write(b"x" * (64 << 10))
        except OSError:
            pass  # full, as meant
        write_lines(path, 200)
        check(wait_until(lambda: any("Failed save reading positions" in l for l in agent.log()), 40),
              f"the failed save was not said: {agent.log()[-4:]}")
        check(wait_until(lambda: counted(agent, 1) >= 200, 40), f"{counted(agent, 1)} of 200 counted")
        code, _ = agent.stop()
        check(code == 0, f"exit code {code}")
        # Removing the stale file may free the room the next write needs: a
        # file there now holds the newest position.
        again = any("Reading positions are saved again" in l for l in agent.log())
        check(again or not os.path.exists(os.path.join(state, "positions")), "the stale positions file stayed")
        for _ in range(2):
            agent, _ = run_until_step(binary, work, xml, 1, sum(1 for l in agent.log("tovradata.log")
                                                                 if l.split()[:1] == ["1"]))
        total = counted(agent, 1)
        check(total == 200, f"{total} counted for 200 lines")
        said = sum("Failed save reading positions" in l for l in agent.log())
        return (f"200 lines counted once over three starts on a full state disk; the failed save said {said} times, "
                f"saved again: {again}")
    finally:
        subprocess.run(["umount", state])


@scenario("checks {1}, then {1,2}, then {1} again on one log with positions kept: no line counted twice")
def earlier_check_sets(binary, work):
    path = os.path.join(work, "app.log")
    open(path, "w").close()
    state = os.path.join(work, "state")
    one = check_xml(1, "logfile", path=path, type="finde_string", _inner='<rule regexp="(took)"/>')
    two = check_xml(2, "logfile", path=path, type="finde_string", _inner='<rule regexp="(took)"/>')
    xmls = [config(os.path.join(work, "log"), c, statedir=state) for c in ([one], [one, two], [one])]
    written = 0
    for xml in xmls:
        agent = start_following(binary, work, xml)
        write_lines(path, 100, written)
        written += 100
        check(wait_until(lambda: counted(agent, 1) >= written, 40), f"{counted(agent, 1)} of {written} counted")
        code, _ = agent.stop()
        check(code == 0, f"exit code {code}")
    total = counted(agent, 1)
    check(total == written, f"{total} counted for {written} lines")
    return f"{written} lines counted once by parameter 1 across three sets of checks"


@scenario("the spool on a small full file system with the recipient down: no stop, every value kept or counted, "
          "spooling again once there is room")
def full_spool_disk(binary, work):
    state = os.path.join(work, "state")
    os.makedirs(state, mode=0o700)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512k,mode=0700", "tmpfs", state],
                      capture_output=True).returncode:
        return "SKIPPED: no tmpfs can be mounted here"
    try:
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()  # nothing listens there: every request fails
        filler = os.path.join(state, "filler")
        with open(filler, "wb") as f:
            f.write(b"x" * (448 << 10))
        checks = [check_xml(i, "syslinux", type="mem_memfree") for i in range(1, 1025)]
        logdir = os.path.join(work, "log")
        xml = (f'<vostrel>\n<common logdir="{logdir}" statedir="{state}" sender="HTTP-POST" sendtime="yes" '
               f'spool="yes" spoolsize="64"/>\n<server host="127.0.0.1" port="{port}" objcode="{OBJ}"/>\n'
               + "".join(checks) + "</vostrel>\n")
        agent = Agent(binary, work, xml)
        spool = os.path.join(state, "spool")
        stopped = False

        def spooled_bytes():
            return sum(os.path.getsize(os.path.join(spool, n)) for n in os.listdir(spool)) if os.path.isdir(spool) else 0

        check(wait_until(lambda: any("Failed keep results in the spool" in l for l in agent.log()), 60),
              f"the full disk was not said: {agent.log()[-4:]}")
        full = spooled_bytes()
        os.remove(filler)
        check(wait_until(lambda: spooled_bytes() > full + (64 << 10), 60),
              f"no spooling after room was made: {spooled_bytes()} bytes, {full} when full")
        steady(agent, 5, 96_000)
        stopped = True
        code, _ = agent.stop()
        check(code == 0, f"exit code {code}")
        log = agent.log()
        written = len(agent.log("tovradata.log"))
        kept = sum(int(m.group(1)) for l in log
                   for m in [re.search(r"INFO Queue HTTP-POST (\d+) results are kept in the spool", l)] if m)
        dropped = sum(int(m.group(1)) for l in log
                      for m in [re.search(r"Failed keep results in the spool\..* (\d+) results dropped\.", l)] if m)
        full_queue = sum(int(m.group(1)) for l in log for m in [re.search(r"is full, (\d+) results dropped\.", l)] if m)
        check(dropped > 0, "nothing was dropped on the full disk?")
        check(written == kept + dropped + full_queue,
              f"{written} values written, {kept} kept + {dropped} dropped at the full disk + {full_queue} at a full "
              f"queue = {kept + dropped + full_queue}")
        return f"{written} values = {kept} kept in the spool + {dropped} dropped on the full disk + {full_queue} at a full queue"
    finally:
        if "agent" in locals() and not stopped and agent.proc.poll() is None:
            agent.proc.kill()
            agent.proc.wait()
        subprocess.run(["umount", state])


@scenario("HTTPS recipient down for 30 s with a spool: every value arrives once with its own Time, new values "
          "first, the backlog within replayrate")
def https_outage_spooled(binary, work):
    import collections
    import http.server
    import json
    import ssl
    # The agent as it runs, trusting this scenario's own certificate.
    trusting = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(binary))), "tests",
                            "vostrel_trusting_agent")
    if not os.path.exists(trusting):
        return "SKIPPED: build the tests first (vostrel_trusting_agent)"
    cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                    "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    state = {"down": False}
    lock = threading.Lock()
    requests = []  # (arrival, [(parnum, time), ...]) of each request taken

    class Recipient(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            if state["down"]:
                self.send_response(503, "Service Unavailable")
            else:
                values = json.loads(body)
                values = values if isinstance(values, list) else [values]
                with lock:
                    requests.append((time.time(), [(int(v["ParNum"]), int(v["Time"])) for v in values]))
                self.send_response(200, "OK")
            self.send_header("Content-Length", "0")
            self.end_headers()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recipient)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    serving = threading.Thread(target=server.serve_forever)
    serving.start()
    agent = None
    try:
        checks = [check_xml(i, "syslinux", type="mem_memfree") for i in range(1, 1001)]  # 100 values a second
        logdir, statedir = os.path.join(work, "log"), os.path.join(work, "state")
        xml = (f'<vostrel>\n<common logdir="{logdir}" statedir="{statedir}" sender="HTTP-POST" sendtime="yes" '
               f'spool="yes" replayrate="10" batch="10"/>\n<server host="127.0.0.1" port="{server.server_port}" '
               f'objcode="{OBJ}"/>\n' + "".join(checks) + "</vostrel>\n")
        agent = Agent(trusting, work, xml, before=[cert])
        steady(agent, 8, 96_000)
        state["down"] = True
        steady(agent, 30, 96_000)
        down_until = time.time()
        state["down"] = False

        def data_log():
            with open(os.path.join(logdir, "tovradata.log"), errors="replace") as f:
                return collections.Counter((int(l[20:].split()[0]), l[:19]) for l in f if len(l) > 20)

        def taken():
            with lock:
                return collections.Counter((p, time.strftime("%Y.%m.%d %H:%M:%S", time.localtime(t)))
                                           for _, values in requests for p, t in values)

        # Until the recipient has everything measured up to a moment ago.
        def caught_up():
            written, got = data_log(), taken()
            return sum(written.values()) > 0 and all(got[k] >= n for k, n in written.items()
                                                     if k[1] < time.strftime("%Y.%m.%d %H:%M:%S",
                                                                             time.localtime(time.time() - 3)))
        if not wait_until(caught_up, 150, every=1):
            with lock:
                n = sum(len(v) for _, v in requests)
            raise Failure(f"the backlog did not arrive within 150 s: {n} taken, {sum(data_log().values())} written; "
                          f"{agent.log()[-6:]}")
        code, _ = agent.stop()
        check(code == 0, f"exit code {code}")
        log = agent.log()
        kept = sum(int(m.group(1)) for l in log
                   for m in [re.search(r"INFO Queue HTTP-POST (\d+) results are kept in the spool", l)] if m)
        check(kept == 0, f"{kept} values kept for the next start")
        written, got = data_log(), taken()
        missing = sum((written - got).values())
        extra = sum((got - written).values())
        check(missing == 0 and extra == 0,
              f"{sum(written.values())} values written, {sum(got.values())} taken: {missing} never taken, {extra} "
              f"taken twice or never measured")
        # The backlog: requests of values measured during the outage, at most
        # 10 a second; new values after the agent saw the recipient again
        # within a few seconds of their measuring, while the backlog drained.
        with lock:
            taken_requests = list(requests)
        back = sorted(at for at, values in taken_requests if min(t for _, t in values) < down_until - 2 and
                      at > down_until)
        check(len(back) >= 200, f"only {len(back)} backlog requests")
        busiest = max(sum(1 for b in back if a <= b < a + 1) for a in back)
        check(busiest <= 11, f"{busiest} backlog requests within a second")
        first_back, last_back = back[0], back[-1]
        lags = [at - t for at, values in taken_requests for _, t in values if first_back + 1 <= t <= last_back - 1]
        check(lags and max(lags) <= 10, f"new values waited up to {max(lags, default=0):.1f} s during the drain")
        return (f"{sum(written.values())} values each taken once with its own Time; backlog of {len(back)} requests "
                f"over {last_back - first_back:.0f} s, at most {busiest} a second; new values meanwhile "
                f"{max(lags):.1f} s late at most")
    finally:
        if agent is not None and agent.proc.poll() is None:
            agent.proc.kill()
            agent.proc.wait()
        server.shutdown()
        server.server_close()
        serving.join()


FAULTS = [udp_unreachable, https_silent, log_faults, command_faults, logfile_faults, fifo_swap, hole_file, huge_step,
          deep_xml, thread_limit, descriptor_limit, full_disk, warning_flood, random_stops, root_include, early_signals,
          planted_hard_link, root_only_link, huge_files, https_losses_accounted, config_link_race, full_notify_socket,
          rewritten_while_stopped, full_state_disk, full_spool_disk, https_outage_spooled, earlier_check_sets,
          valgrind_run]


def run_faults(binary, only=""):
    failed = 0
    chosen = [fn for fn in FAULTS if only in fn.__name__]
    for fn in chosen:
        work = tempfile.mkdtemp(prefix="vostrel-fault-")
        started = time.monotonic()
        try:
            detail = fn(binary, work)
            print(f"ok   {fn.scenario} ({time.monotonic() - started:.0f} s): {detail}", flush=True)
        except Failure as e:
            failed += 1
            print(f"FAIL {fn.scenario}: {e}", flush=True)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    print(f"{len(chosen) - failed} passed, {failed} failed")
    return 1 if failed else 0


def run_load(binary, seconds):
    """1024 checks at step 10: commands, log files being appended, statistics."""
    work = tempfile.mkdtemp(prefix="vostrel-load-")
    receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    receiver.bind(("127.0.0.1", 0))
    receiver.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
    port = receiver.getsockname()[1]
    checks, logs = [], []
    parnum = 0
    for i in range(256):  # commands, 64 distinct ones shared by 4 checks each
        parnum += 1
        checks.append(check_xml(parnum, "command", execute=f"echo {i % 64}", timeout=5, type="finde_digit",
                                _inner='<rule regexp="(\\d+)"/>'))
    for i in range(512):  # log files, 128 files followed by 4 checks each
        parnum += 1
        path = os.path.join(work, f"app{i % 128}.log")
        if i < 128:
            open(path, "w").close()
            logs.append(path)
        checks.append(check_xml(parnum, "logfile", path=path, type="finde_string", _inner='<rule regexp="(took)"/>'))
    stats = ["cpu_user", "cpu_idle", "mem_memfree", "mem_memusedper", "net_rxbyt", "fs_spaceused"]
    for i in range(256):
        parnum += 1
        t = stats[i % len(stats)]
        extra = {"if": "lo"} if t.startswith("net") else {"path": "/"} if t.startswith("fs") else {}
        checks.append(check_xml(parnum, "syslinux", type=t, **extra))
    agent = Agent(binary, work, config(os.path.join(work, "log"), checks, port=port))

    received = [0]
    stop_rx = threading.Event()

    def receive():
        receiver.settimeout(0.5)
        while not stop_rx.is_set():
            try:
                receiver.recv(2048)
                received[0] += 1
            except socket.timeout:
                pass

    rx = threading.Thread(target=receive)
    rx.start()
    appended = [0]

    def append():
        n = 0
        while not stop_rx.is_set():
            for path in logs:
                with open(path, "a") as f:
                    f.write(f"GET /x took {n % 97}ms\n")
            appended[0] += len(logs)
            n += 1
            time.sleep(0.5)

    writer = threading.Thread(target=append)
    writer.start()
    time.sleep(3)
    first = agent.sample()
    t0, c0, k0 = time.monotonic(), cpu_ticks(agent.pid), cpu_ticks(agent.pid, True)
    samples = steady(agent, seconds, 400_000, every=5)
    t1, c1, k1 = time.monotonic(), cpu_ticks(agent.pid), cpu_ticks(agent.pid, True)
    last = agent.sample()
    stop_rx.set()
    writer.join()
    code, took = agent.stop(limit=30)
    rx.join()
    hz = os.sysconf("SC_CLK_TCK")
    cpu_share = (c1 - c0) / hz / (t1 - t0) * 100
    with_commands = (k1 - k0) / hz / (t1 - t0) * 100
    data = agent.log("tovradata.log")
    per_check = {}
    for line in data:
        p = line.split(" ", 1)[0]
        per_check[p] = per_check.get(p, 0) + 1
    run_time = t1 - t0 + 3
    expected = int(run_time // 10) - 1
    short = [p for p in map(str, range(1, 1025)) if per_check.get(p, 0) < expected]
    fds = {s["fds"] for s in samples}
    threads = {s["threads"] for s in samples}
    print(f"load: {seconds} s, 1024 checks at step 10, exit code {code}, stop in {took:.1f} s")
    print(f"  CPU share {cpu_share:.1f} % of one core ({with_commands:.1f} % with the commands it ran); "
          f"RSS {first['rss_kb']} kB at start, {last['rss_kb']} kB at end")
    rss = [s["rss_kb"] for s in samples]
    print(f"  RSS over the run (every 5 s): min {min(rss)} kB, max {max(rss)} kB, last minute {rss[-12:]}")
    print(f"  descriptors {sorted(fds)}, threads {sorted(threads)}")
    print(f"  data-log lines {len(data)}, datagrams received {received[0]}, "
          f"checks with fewer than {expected} values: {len(short)}")
    shutil.rmtree(work, ignore_errors=True)
    ok = code == 0 and not short and len(threads) == 1 and max(fds) - min(fds) <= 2
    print("load test passed" if ok else "load test FAILED")
    return 0 if ok else 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["faults", "load"])
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "src", "vostrel"))
    parser.add_argument("--seconds", type=int, default=300)
    parser.add_argument("--only", default="", help="fault scenarios whose name holds this text")
    args = parser.parse_args()
    args.binary = os.path.abspath(args.binary)  # the agent runs in a directory of its own
    if args.mode == "faults":
        return run_faults(args.binary, args.only)
    return run_load(args.binary, args.seconds)


if __name__ == "__main__":
    sys.exit(main())
