#!/usr/bin/env python3
"""Holds the operator documentation to what the agent does.

1. Every example <check> in docs/ is loaded by the real binary with -list:
   on Linux each must validate without a finding and be active (eventlog and
   syswindows examples must be refused as Windows-only).
2. Every message the docs quote (a `ERROR ...`, `WARN ...` or `INFO ...`
   text) must match a message text of the sources, so a renamed message
   cannot leave the docs behind.
3. Every row of a "| The command prints | Sent as |" table is run: a command
   check printing the number must send exactly the documented value.
4. Every exit code of the README's table is produced by its example.
5. Every output of -test that docs/quickstart.md quotes (`INFO Test ...`) is
   what -test prints for the bundled example, word for word.

Usage: scripts/docs-check.py [--binary build/src/vostrel]
"""
import argparse
import xml.etree.ElementTree as ET
import pathlib
import re
import shlex
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
WINDOWS_ONLY = {"eventlog", "syswindows"}


def example_checks(text):
    """The <check> elements of the indented XML examples of a Markdown text."""
    blocks, current = [], []
    for line in text.splitlines() + [""]:
        if line.startswith("    ") and (current or line.strip().startswith("<")):
            current.append(line[4:])
        elif current:
            blocks.append("\n".join(current))
            current = []
    checks = []
    for block in blocks:
        try:
            root = ET.fromstring("<r>" + re.sub(r"<\?xml[^>]*\?>", "", block) + "</r>")
        except ET.ParseError:
            continue
        checks += [ET.tostring(c, encoding="unicode") for c in root.iter("check")]
    return checks


def check_examples(binary, failures):
    for doc in sorted((ROOT / "docs").rglob("*.md")):
        checks = example_checks(doc.read_text(encoding="utf-8"))
        if not checks:
            continue
        with tempfile.TemporaryDirectory() as tmp:
            cfg = pathlib.Path(tmp) / "v.xml"
            cfg.write_text('<vostrel>\n<common logdir="%s/log"/>\n'
                           '<server host="127.0.0.1" port="9888" objcode="docs-check-0001"/>\n%s\n</vostrel>\n'
                           % (tmp, "\n".join(checks)), encoding="utf-8")
            run = subprocess.run([binary, "-cfg", str(cfg), "-list"], capture_output=True, text=True,
                                 cwd=tmp, timeout=60)
        listed = {}
        for line in run.stdout.splitlines():
            m = re.search(r" (-?\d+) \S+ .* Active=(true|false) Group=(\S*) ", line)
            if m:
                listed[m.group(1)] = (m.group(2) == "true", m.group(3))
        findings = [l for l in run.stdout.splitlines()
                    if re.search(r" (WARN|ERROR) ConfigProcessor Check parnum=", l)]
        for parnum, (active, group) in listed.items():
            if group in WINDOWS_ONLY:
                if active:
                    failures.append("%s: Windows-only example %s is active on Linux" % (doc.name, parnum))
                continue
            if not active:
                failures.append("%s: example check %s is not active:\n  %s"
                                % (doc.name, parnum, "\n  ".join(f for f in findings if "parnum=%s " % parnum in f)))
            for f in findings:
                if "parnum=%s " % parnum in f and "not suitable for current OS" not in f:
                    failures.append("%s: example check %s gives a finding: %s" % (doc.name, parnum, f))
        if run.returncode != 0:
            failures.append("%s: -list on its examples ended with %d:\n%s" % (doc.name, run.returncode, run.stdout))
        print("examples of %s: %d checks" % (doc.relative_to(ROOT), len(listed)))


VERB = re.compile(r"%[-0-9.]*[sdqtwvf]")
PLACEHOLDER = re.compile(r"\.\.\.|<[a-z]+>|\bN\b")


def as_pattern(pieces):
    return re.compile(".*?".join(re.escape(p) for p in pieces))


def source_literals():
    """Every string literal of the sources with at least 12 fixed characters,
    as a pattern (format verbs match any text) and as a text (verbs as X)."""
    literals = []
    for src in (ROOT / "src").rglob("*.cc"):
        for lit in re.findall(r'"((?:[^"\\\n]|\\.)*)"', src.read_text(encoding="utf-8")):
            lit = lit.replace('\\"', '"').replace("\\\\", "\\")
            pieces = VERB.split(lit)
            if len("".join(pieces).strip()) >= 12:
                literals.append((as_pattern(pieces), VERB.sub("X", lit)))
    return literals


def quoted_messages(text):
    for m in re.finditer(r"`((?:ERROR|WARN|INFO) [^`]+)`", text.replace("\n", " ")):
        yield re.sub(r"\s+", " ", m.group(1))


def check_messages(failures):
    """A quoted message passes when a message text of the sources occurs in
    it, or it (its placeholders <n>, N and ... taken as any text) occurs in
    one: either way the fixed words must agree."""
    literals = source_literals()
    count = 0
    for doc in sorted(list((ROOT / "docs").rglob("*.md")) + [ROOT / "README.md"]):
        for message in quoted_messages(doc.read_text(encoding="utf-8")):
            count += 1
            pieces = PLACEHOLDER.split(message)
            mine = as_pattern(pieces) if len("".join(pieces).strip()) >= 12 else None
            text = PLACEHOLDER.sub("X", message)
            if not any(p.search(text) or (mine and mine.search(t)) for p, t in literals):
                failures.append("%s: no message of the agent reads `%s`" % (doc.relative_to(ROOT), message))
    print("quoted messages: %d" % count)


def table_rows(text, header):
    """The rows of the Markdown tables under `header` (a list of column
    titles), each as a list of cell texts."""
    rows, inside = [], False
    for line in text.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")] if line.startswith("|") else None
        if cells is None:
            inside = False
        elif cells == header:
            inside = True
        elif inside and not set("".join(cells)) <= set("-: "):
            rows.append(cells)
    return rows


def backticked(cell):
    m = re.search(r"`([^`]*)`", cell)
    return m.group(1) if m else None


def check_numbers(binary, failures):
    """What a command prints, sent as the docs say."""
    rows = []
    for doc in sorted((ROOT / "docs").rglob("*.md")):
        for cells in table_rows(doc.read_text(encoding="utf-8"), ["The command prints", "Sent as"]):
            rows.append((doc.relative_to(ROOT), backticked(cells[0]), backticked(cells[1])))
    if not rows:
        failures.append("no table of printed numbers and the values sent")
        return
    checks = "".join(
        '<check parnum="%d" parname="number%d" uom="" step="60" active="yes" group="command" type="finde_digit" '
        'execute="echo %s" timeout="5"><rule regexp="(\\S+)"/></check>\n' % (i + 1, i + 1, printed)
        for i, (_, printed, _) in enumerate(rows))
    with tempfile.TemporaryDirectory() as tmp:
        cfg = pathlib.Path(tmp) / "v.xml"
        cfg.write_text('<vostrel>\n<common logdir="%s/log"/>\n'
                       '<server host="127.0.0.1" port="9" objcode="docs-check-0001"/>\n%s</vostrel>\n'
                       % (tmp, checks), encoding="utf-8")
        run = subprocess.run([binary, "-cfg", str(cfg), "-test"], capture_output=True, text=True, cwd=tmp,
                             timeout=60)
    sent = dict(re.findall(r" (\d+) number\d+ (\S+) ", run.stdout))
    for i, (doc, printed, want) in enumerate(rows):
        got = sent.get(str(i + 1))
        if got != want:
            failures.append("%s: a command printing %s sends %s, the docs say %s" % (doc, printed, got, want))
    print("printed numbers: %d" % len(rows))


def check_exit_codes(binary, failures):
    """Each exit code of the README, from its example (a command, or for 2 a
    configuration without <server>)."""
    rows = table_rows((ROOT / "README.md").read_text(encoding="utf-8"), ["Code", "When", "For example"])
    codes = sorted(int(r[0]) for r in rows)
    if codes != [0, 1, 2]:
        failures.append("README: the exit codes documented are %s, not 0, 1 and 2" % codes)
    for code, _, example in ((int(r[0]), r[1], r[2]) for r in rows):
        with tempfile.TemporaryDirectory() as tmp:
            command = backticked(example)
            if command and command.startswith("vostrel "):
                argv = [binary] + shlex.split(command)[1:]
                cwd = ROOT
            elif "without `<server>`" in example:
                cfg = pathlib.Path(tmp) / "v.xml"
                cfg.write_text('<vostrel><check parnum="1" parname="one" active="no"/></vostrel>\n')
                argv = [binary, "-cfg", str(cfg)] + (["-list"] if "-list" in example else [])
                cwd = tmp
            else:
                failures.append("README: exit code %d has no example the check can run: %s" % (code, example))
                continue
            run = subprocess.run(argv, capture_output=True, text=True, cwd=cwd, timeout=60)
        if run.returncode != code:
            failures.append("README: %s ends with %d, documented as %d:\n%s"
                            % (example, run.returncode, code, run.stdout))
    print("exit codes: %d" % len(rows))


def check_quickstart_outputs(binary, failures):
    """The -test lines the quickstart quotes, as -test prints them for the
    bundled example."""
    doc = ROOT / "docs" / "quickstart.md"
    quotes = [" ".join(q.split()) for q in re.findall(r"`(INFO Test [^`]*)`", doc.read_text(encoding="utf-8"), re.S)]
    if not quotes:
        failures.append("docs/quickstart.md quotes no output of -test")
        return
    run = subprocess.run([binary, "-cfg", str(ROOT / "examples" / "vostrel.xml"), "-test"], capture_output=True,
                         text=True, cwd=ROOT, timeout=120)
    printed = [" ".join(line.split()) for line in run.stdout.splitlines()]
    for quote in quotes:
        if not any(quote in line for line in printed):
            failures.append("docs/quickstart.md quotes `%s`, which -test of the bundled example does not print"
                            % quote)
    print("quoted -test outputs: %d" % len(quotes))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=str(ROOT / "build" / "src" / "vostrel"))
    args = parser.parse_args()
    args.binary = str(pathlib.Path(args.binary).resolve())
    failures = []
    check_examples(args.binary, failures)
    check_messages(failures)
    check_numbers(args.binary, failures)
    check_exit_codes(args.binary, failures)
    check_quickstart_outputs(args.binary, failures)
    for f in failures:
        print("FAILED: " + f)
    if failures:
        sys.exit(1)
    print("Docs check passed")


if __name__ == "__main__":
    main()
