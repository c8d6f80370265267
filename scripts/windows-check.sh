#!/usr/bin/env bash
# The agent on Windows, proven under wine: builds everything for Windows
# (scripts/windows-build.sh), then in a fresh wine prefix
#   1. runs the unit tests that do not need Linux;
#   2. checks the service wrapper's statuses, isService, the pdh binding and
#      file creation times with a small program of their own;
#   3. runs the real vostrel.exe in the console and as a service with a
#      command check (.cmd script, exe with quoted arguments, one that
#      outlives its time limit and leaves a child), a log-file check on a
#      path with non-ASCII letters that another process appends to and
#      rotates, a performance counter and an event-log check (a stand-in
#      wevtapi.dll, since wine's is a stub), with the values received by
#      UDP on this side and the logs written with CR LF into a nested
#      directory that did not exist; stops with Ctrl+C and with sc stop;
#   4. installs the MSI with msiexec (the service starts, the shipped
#      example's values arrive), upgrades it with a higher version keeping
#      an edited configuration, and removes it;
#   5. builds again with a throw-away signing key: the shipped exe and the
#      MSI verify, and a copy with one byte changed fails verification.
# Any finding that is not as expected fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/windows-build.sh
out=$root/build-windows
version=$(sed -n 's/^project(vostrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

prefix=$(mktemp -d /tmp/vostrel-wine-XXXXXX)
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;wevtapi=n"
receiver_pid=
cleanup() {
  [ -n "$receiver_pid" ] && kill "$receiver_pid" 2>/dev/null
  wineserver -k >/dev/null 2>&1 || true
  [ -n "${VOSTREL_KEEP_PREFIX:-}" ] || rm -rf "$prefix"
}
trap cleanup EXIT
echo "== a fresh wine prefix"
timeout 300 wineboot -i >/dev/null 2>&1 || { echo "FAILED wine cannot start here"; exit 1; }
timeout 60 wineserver -w || true
# A persistent server keeps services running between the sc.exe calls.
wineserver -p >/dev/null 2>&1 &

failed=0
fail() { echo "FAILED $*"; failed=1; }
ok() { echo "ok $*"; }
# Output goes through a file: processes that wine starts on the way (its
# services) inherit the output and would hold a pipe open.
run() {
  timeout 300 wine "$@" > "$prefix/run.out" 2>/dev/null || true
  tr -d '\r' < "$prefix/run.out"
}

echo "== unit tests under wine"
if timeout 900 wine "$out/tests/vostrel_tests.exe" > "$prefix/unit.txt" 2>&1; then
  grep -E '^\[  PASSED' "$prefix/unit.txt" | tr -d '\r'
else
  grep -E '^\[  FAILED|Failure' -A4 "$prefix/unit.txt" | head -60
  fail "unit tests under wine"
fi

dir=$prefix/drive_c/vostrel
mkdir -p "$dir"
# The exe as shipped (without its debug sections).
cp "$out/dist/vostrel.exe" "$out/tests/vostrel_test_helper.exe" "$out/tests/wintest.exe" "$dir/"
cp "$out/tests/wevtapi.dll" "$prefix/drive_c/windows/system32/wevtapi.dll"

echo "== the shipped exe: its version resource and manifest, no debug sections or symbols"
if python3 - "$out/dist/vostrel.exe" "$version" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
def utf16(text):
    return text.encode("utf-16-le")
# A version resource's strings are UTF-16 key and value, NUL-terminated,
# the value aligned to four bytes: look for the value shortly after the key.
for key, value in (("ProductName", "Vostrel"), ("ProductVersion", sys.argv[2]), ("FileVersion", sys.argv[2])):
    at = data.find(utf16(key + "\0"))
    if at < 0 or data.find(utf16(value + "\0"), at, at + 64) < 0:
        sys.exit(f"no {key} {value} in the version resource")
for word in (b"longPathAware", b"asInvoker"):
    if word not in data:
        sys.exit(f"no {word.decode()} in the manifest")
PY
then
  ok "vostrel.exe says Vostrel $version, is long-path aware and runs as invoker"
else
  fail "vostrel.exe lacks its version resource or manifest"
fi
sections=$(x86_64-w64-mingw32-objdump -h "$out/dist/vostrel.exe")
debug=$(x86_64-w64-mingw32-objdump -h "$out/vostrel-$version-windows-x64.debug")
symbols=$(x86_64-w64-mingw32-objdump -t "$out/dist/vostrel.exe" | grep -c '^\[' || true)
# Counted, not grep -q: under pipefail objdump's broken pipe would fail it.
kept=$(x86_64-w64-mingw32-objdump -t "$out/vostrel-$version-windows-x64.debug" | grep -c AgentMain || true)
if ! grep -q '\.debug_' <<<"$sections" && [ "$symbols" = 0 ] && grep -q '\.gnu_debuglink' <<<"$sections" &&
  grep -q '\.debug_info' <<<"$debug" && [ "$kept" -gt 0 ]; then
  ok "the shipped exe has no debug sections nor symbols ($(stat -c %s "$out/dist/vostrel.exe") bytes, $(stat -c %s "$out/src/vostrel.exe") with them); they are in the .debug file it names"
else
  fail "the shipped exe still has debug sections or symbols ($symbols), or the .debug file lacks them"
fi

echo "== the zip for operators: its text files in CR LF, its example valid as shipped"
zipdir=$prefix/drive_c/unzipped
mkdir -p "$zipdir"
(cd "$zipdir" && python3 -m zipfile -e "$out/vostrel-$version-windows-x64.zip" .)
zipped=$zipdir
if [ "$(python3 -c 'import sys, zipfile; print(" ".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))' \
  "$out/vostrel-$version-windows-x64.zip")" = "README.txt vostrel.exe vostrel.xml" ]; then
  ok "the zip holds vostrel.exe, vostrel.xml and README.txt at its top, as the steps unpack it"
else
  fail "the zip does not hold exactly its three files at its top"
fi
readme=$(tr -d '\r' < "$zipped/README.txt")
if [[ $readme == "Vostrel $version for Windows"* && $readme == *"vostrel-$version-x64.msi"* ]] &&
  [ "$(wine "$zipped/vostrel.exe" -version 2>/dev/null | tr -d '\r')" = "$version" ]; then
  ok "README.txt and vostrel.exe -version name the project's version $version"
else
  fail "README.txt or vostrel.exe -version does not name the project's version $version"
fi
for f in vostrel.xml README.txt; do
  lines=$(wc -l < "$zipped/$f")
  if [ "$lines" -gt 0 ] && [ "$(grep -c $'\r$' "$zipped/$f")" = "$lines" ]; then ok "$f in the zip ends every line with CR LF"; else fail "$f in the zip is not CR LF"; fi
done
(cd "$zipped" && timeout 120 wine ./vostrel.exe -cfg vostrel.xml -list > "$prefix/ziplist.txt" 2>/dev/null) || true
# Wine's pdh lacks the Memory counters and its event log the System channel:
# those existence findings are wine's; any other finding is the example's.
if grep -q "List of checks:" "$prefix/ziplist.txt" &&
  ! grep -E " (WARN|ERROR) " "$prefix/ziplist.txt" | grep -vqE "unknown performance counter|Event log \"System\" not available"; then
  ok "the zip's example validates without a finding (but counters and channels wine lacks)"
else
  tr -d '\r' < "$prefix/ziplist.txt"
  fail "the zip's example gives findings"
fi

echo "== bindings: isService, pdh, creation times, the event-log channel test"
for what in isservice pdh "file C:\\vostrel" evt; do
  # shellcheck disable=SC2086
  run 'C:\vostrel\wintest.exe' $what | tee "$prefix/wintest.txt"
  grep -q FAILED "$prefix/wintest.txt" && failed=1
done

echo "== -test refuses a log directory on a drive that does not exist"
cat > "$dir/nodrive.xml" <<EOF
<vostrel><common logdir="Q:\\vostrel\\logs"/><server host="127.0.0.1" port="9" objcode="wine-e2e-000001"/>
<check parnum="1" parname="own_rss" uom="KiB" step="60" active="yes" group="agent" type="agent_rss"/></vostrel>
EOF
code=0
(cd "$dir" && timeout 120 wine 'C:\vostrel\vostrel.exe' -cfg 'C:\vostrel\nodrive.xml' -test > "$prefix/nodrive.txt" 2>/dev/null) ||
  code=$?
if [ "$code" = 1 ] && grep -q 'log directory Q:\\vostrel\\logs cannot be created' "$prefix/nodrive.txt"; then
  ok "-test on a missing drive: exit code 1, the directory named"
else
  tr -d '\r' < "$prefix/nodrive.txt"
  fail "-test on a missing drive ended with $code"
fi

echo "== an elevated agent refuses a configuration that others may change"
# wine gives a file the rights of its Unix mode: writable by all is
# "Everyone may change it". Owners and real access lists need a Windows host.
mkdir -p "$dir/open"
cat > "$dir/open/v.xml" <<EOF
<vostrel><common logdir="C:\\vostrel\\open"/><server host="127.0.0.1" port="9" objcode="wine-e2e-000001"/>
<check parnum="1" parname="own_rss" uom="KiB" step="60" active="yes" group="agent" type="agent_rss"/></vostrel>
EOF
for case in file folder; do
  chmod 644 "$dir/open/v.xml"
  chmod 755 "$dir/open"
  if [ "$case" = file ]; then chmod 666 "$dir/open/v.xml"; else chmod 777 "$dir/open"; fi
  code=0
  (cd "$dir" && timeout 120 wine 'C:\vostrel\vostrel.exe' -cfg 'C:\vostrel\open\v.xml' -test > "$prefix/open.txt" 2>/dev/null) ||
    code=$?
  if [ "$case" = file ]; then want='configuration file "C:\\vostrel\\open\\v.xml" may be changed by (\\)?Everyone'
  else want='lies in folder "C:\\vostrel\\open", which may be changed by (\\)?Everyone'; fi
  if [ "$code" != 0 ] && tr -d '\r' < "$prefix/open.txt" | grep -Eq "$want"; then
    ok "a $case writable by all is refused, Everyone named"
  else
    tr -d '\r' < "$prefix/open.txt"
    fail "a $case writable by all: exit code $code"
  fi
done
chmod 644 "$dir/open/v.xml"
chmod 755 "$dir/open"
code=0
(cd "$dir" && timeout 120 wine 'C:\vostrel\vostrel.exe' -cfg 'C:\vostrel\open\v.xml' -test > "$prefix/open.txt" 2>/dev/null) || code=$?
if [ "$code" = 0 ]; then ok "the same configuration, writable by its owner only, runs"; else
  tr -d '\r' < "$prefix/open.txt"; fail "a configuration of mode 644 ended with $code"; fi

# --- the real agent ---------------------------------------------------------
port=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
received=$prefix/received.txt
python3 - "$port" "$received" <<'PY' &
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", int(sys.argv[1])))
with open(sys.argv[2], "a", buffering=1) as out:
    while True:
        data, _ = s.recvfrom(65536)
        out.write(data.decode("utf-8", "replace") + "\n")
PY
receiver_pid=$!

logdir_win='C:\vostrel\logs\new\sub'
logdir=$dir/logs/new/sub
applog_dir="$dir/žurnál"
mkdir -p "$applog_dir"
printf 'line 0\r\n' > "$applog_dir/app.log"
printf '@echo off\r\necho value 42\r\n' > "$dir/check.cmd"
printf '\xff\xfe' > "$dir/u16.log"  # UTF-16LE, as many Windows programs write logs
: > "$dir/u8.log"
cat > "$dir/e2e.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<vostrel>
  <common logdir="$logdir_win" keepdays="3" sender="UDP"/>
  <server host="127.0.0.1" port="$port" objcode="wine-e2e-000001"/>
  <check parnum="1" parname="cmd_script" uom="n" step="10" active="yes" group="command" type="finde_digit"
         sendback="first" execute="C:\\vostrel\\check.cmd" timeout="20"><rule regexp="value (\\d+)"/></check>
  <check parnum="2" parname="quoted_args" uom="n" step="10" active="yes" group="command" type="finde_string"
         execute="C:\\vostrel\\vostrel_test_helper.exe args &quot;two words&quot; plain" timeout="20">
    <rule regexp="^\\[(two words)\\]$"/></check>
  <check parnum="3" parname="outlives" uom="n" step="30" active="yes" group="command" type="finde_string"
         execute="C:\\vostrel\\vostrel_test_helper.exe spawn C:\\vostrel\\child.pid" timeout="2">
    <rule regexp="(spawned)"/></check>
  <check parnum="4" parname="applog" uom="lines" step="10" active="yes" group="logfile" type="finde_string"
         path="C:\\vostrel\\žurnál\\app.log"><rule regexp="^(line) \\d+$"/></check>
  <check parnum="5" parname="cpu" uom="%" step="10" active="yes" group="syswindows"
         type="\\Processor(_Total)\\% Processor Time"/>
  <check parnum="6" parname="app_errors" uom="n" step="10" active="yes" group="eventlog" type="finde_string"
         path="Application" default="0"><rule regexp="\\|(Error)\\|10\\d\\d\\|VostrelFake\\|Disk C: is \\d+% full event \\d+$"/></check>
  <check parnum="8" parname="utf16_log" uom="lines" step="10" active="yes" group="logfile" type="finde_string"
         path="C:\\vostrel\\u16.log"><rule regexp="^(zápis) \\d+$"/></check>
  <check parnum="9" parname="utf8_log" uom="lines" step="10" active="yes" group="logfile" type="finde_string"
         path="C:\\vostrel\\u8.log"><rule regexp="^(zápis) \\d+$"/></check>
</vostrel>
EOF

# Once the log-file check has found the end of the file, another Windows
# process appends 80 numbered lines; this side rotates the file by renaming
# it once in between (rename and create). Then a copytruncate: the file is
# copied and emptied, and 2 more lines are appended. Every line counts once:
# 82 in all.
inits() { local n; n=$(grep -c "Init log-file" "$logdir/vostrel.log" 2>/dev/null); echo "${n:-0}"; }
append_and_rotate() {
  # All three log-file checks first find the ends of their files; a loaded
  # machine may take long to start the agent, so the bound is generous.
  for _ in $(seq 1 1500); do
    [ "$(inits)" -ge 3 ] && break
    sleep 0.2
  done
  [ "$(inits)" -ge 3 ] || fail "the log-file checks did not find their files within 5 minutes"
  # The same 40 lines in UTF-16LE and in UTF-8, in two writes a step apart,
  # the first ending inside a line.
  python3 - "$dir" <<'PY' &
import sys, time
d = sys.argv[1]
lines = "".join("zápis %d\r\n" % i for i in range(1, 41))
half = len(lines) // 2 + 3
for part in (lines[:half], lines[half:]):
    with open(d + "/u16.log", "ab") as f:
        f.write(part.encode("utf-16-le"))
    with open(d + "/u8.log", "ab") as f:
        f.write(part.encode("utf-8"))
    time.sleep(11)
PY
  local encodings=$!
  run 'C:\vostrel\vostrel_test_helper.exe' append 'C:\vostrel\žurnál\app.log' 80 >/dev/null &
  local writer=$!
  sleep 4
  mv "$applog_dir/app.log" "$applog_dir/app.log.1" 2>/dev/null || true
  wait "$writer"
  sleep 12  # a step reads the rest
  cp "$applog_dir/app.log" "$applog_dir/app.log.2"
  : > "$applog_dir/app.log"
  run 'C:\vostrel\vostrel_test_helper.exe' append 'C:\vostrel\žurnál\app.log' 2 >/dev/null
  wait "$encodings"
}

values_of() { awk -F: -v p="$1" '$2 == p { print $3 }' "$received"; }

check_values() {  # what: a label for the messages
  local what=$1
  [ -n "$(values_of 1 | grep -x '42.00')" ] && ok "$what: .cmd script value 42.00" || fail "$what: no 42.00 from the .cmd check"
  [ -n "$(values_of 2 | grep -x '1.00')" ] && ok "$what: quoted argument arrived whole" || fail "$what: quoted argument"
  [ -n "$(values_of 3 | grep -x '1.00')" ] && ok "$what: timed-out command measured" || fail "$what: timed-out command"
  local lines
  lines=$(values_of 4 | awk '{ s += $1 } END { print s + 0 }')
  [ "${lines%.*}" = 82 ] && ok "$what: every log-file line counted once: $lines" ||
    fail "$what: $lines log-file lines counted, 82 written"
  local utf16 utf8
  utf16=$(values_of 8 | awk '{ s += $1 } END { print s + 0 }')
  utf8=$(values_of 9 | awk '{ s += $1 } END { print s + 0 }')
  [ "${utf16%.*}" = 40 ] && [ "${utf8%.*}" = 40 ] && ok "$what: a UTF-16LE log and its UTF-8 copy: 40 lines each" ||
    fail "$what: UTF-16LE log $utf16 lines, its UTF-8 copy $utf8, 40 written"
  [ -n "$(values_of 5 | grep -E '^[0-9]+\.[0-9]{2}$')" ] && ok "$what: counter values" || fail "$what: no counter value"
  local errors
  errors=$(values_of 6 | awk '{ s += $1 } END { print s + 0 }')
  [ "${errors%.*}" -ge 1 ] && ok "$what: event-log errors counted: $errors" || fail "$what: no event-log error counted"
  local child
  child=$(tr -d '\r\n' < "$dir/child.pid" 2>/dev/null || echo 0)
  if [ "$(run 'C:\vostrel\vostrel_test_helper.exe' alive "$child")" = gone ]; then
    ok "$what: the timed-out command's child ($child) is gone"
  else
    fail "$what: the timed-out command's child $child still runs"
  fi
}

check_logs() {
  local what=$1
  [ -d "$logdir" ] || { fail "$what: log directory $logdir_win not created"; return; }
  for f in vostrel.log tovradata.log; do
    [ -s "$logdir/$f" ] || { fail "$what: $f empty or missing"; continue; }
    if [ "$(grep -c $'\r$' "$logdir/$f")" = "$(wc -l < "$logdir/$f")" ]; then
      ok "$what: $f lines end with CR LF"
    else
      fail "$what: $f has lines without CR LF"
    fi
  done
  tail -n 1 "$logdir/vostrel.log" | tr -d '\r' | grep -q 'INFO Main Stop Vostrel.$' &&
    ok "$what: the message log ends with the stop line" || fail "$what: no stop line at the end of the message log"
}

echo "== vostrel.exe in the console, stopped with Ctrl+C"
: > "$received"
rm -rf "$dir/logs" "$dir/child.pid"
(cd "$dir" && exec wine 'C:\vostrel\vostrel.exe' -cfg 'C:\vostrel\e2e.xml' -daemon) > "$prefix/console.txt" 2>/dev/null &
agent=$!
append_and_rotate
sleep 15
kill -INT "$agent"
code=0
wait "$agent" || code=$?
[ "$code" = 0 ] && ok "console: exit code 0 after Ctrl+C" || fail "console: exit code $code after Ctrl+C"
check_values console
check_logs console

echo "== vostrel.exe as the service vostrel, stopped with sc stop"
: > "$received"
rm -rf "$dir/logs" "$dir/child.pid"
printf 'line 0\r\n' > "$applog_dir/app.log"
field() { run sc query vostrel | awk -v f="$1" '$1 == f { print $3 }'; }
wait_state() {
  for _ in $(seq 1 300); do
    [ "$(field STATE)" = "$1" ] && return 0
    sleep 0.2
  done
  fail "service never reached state $1"
}
run sc create vostrel binPath= 'C:\vostrel\vostrel.exe -cfg C:\vostrel\e2e.xml' >/dev/null
run sc start vostrel >/dev/null
wait_state 4
append_and_rotate
sleep 15
# A check added to the configuration, read in by a parameter change (sc
# control vostrel paramchange on Windows; wine's sc lacks "control").
cp "$dir/e2e.xml" "$dir/e2e.xml.before"
python3 - "$dir/e2e.xml" <<'PY'
import sys
path = sys.argv[1]
text = open(path, encoding="utf-8").read()
added = ('  <check parnum="7" parname="reloaded" uom="n" step="10" active="yes" group="command" type="finde_digit" '
         'execute="cmd /c echo value 43" timeout="20"><rule regexp="value (\\d+)"/></check>\n')
open(path, "w", encoding="utf-8").write(text.replace("</vostrel>", added + "</vostrel>"))
PY
run 'C:\vostrel\wintest.exe' control vostrel 6 | tee "$prefix/control.txt"
grep -q FAILED "$prefix/control.txt" && fail "paramchange could not be sent"
for _ in $(seq 1 150); do
  [ -n "$(values_of 7 | grep -x '43.00')" ] && break
  sleep 0.2
done
grep -q 'INFO Main Reloaded configuration: 1 checks added' "$logdir/vostrel.log" &&
  ok "service: paramchange reloaded the configuration" || fail "service: no reload line after paramchange"
[ -n "$(values_of 7 | grep -x '43.00')" ] && ok "service: the added check's value arrived" ||
  fail "service: no value from the check added by the reload"
mv "$dir/e2e.xml.before" "$dir/e2e.xml"
run sc stop vostrel >/dev/null
wait_state 1
win32=$(field WIN32_EXIT_CODE)
[ "$win32" = 0 ] && ok "service: WIN32_EXIT_CODE 0 after sc stop" || fail "service: WIN32_EXIT_CODE $win32"
run sc delete vostrel >/dev/null
check_values service
check_logs service

echo "== an event-log check across a restart, with its position in statedir"
cat > "$dir/state.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<vostrel>
  <common logdir="C:\\vostrel\\state-logs" statedir="C:\\vostrel\\state" sender="UDP"/>
  <server host="127.0.0.1" port="$port" objcode="wine-e2e-000001"/>
  <check parnum="7" parname="app_events" uom="n" step="10" active="yes" group="eventlog" type="finde_string"
         path="Application" default="0"><rule regexp="\\|(VostrelFake)\\|"/></check>
</vostrel>
EOF
rm -rf "$dir/state" "$dir/state-logs"
# The stand-in's events go on across the restart, one every 2 seconds.
export VOSTREL_FAKE_EVENTS_FROM=$(date +%s)
state_run() {
  (cd "$dir" && exec wine 'C:\vostrel\vostrel.exe' -cfg 'C:\vostrel\state.xml' -daemon) >"$dir/state-run.out" 2>&1 &
  local pid=$!
  sleep 13
  # An agent that ended by itself is a failure of its own, with its output.
  if ! kill -INT "$pid" 2>/dev/null; then
    wait "$pid" && code=0 || code=$?
    fail "restart: the agent ended by itself (exit $code) before it was stopped"
    sed 's/^/   | /' "$dir/state-run.out"
    tail -n 5 "$dir/state-logs/vostrel.log" 2>/dev/null | sed 's/^/   | /'
    return
  fi
  wait "$pid" || true
}
state_run
sleep 20  # about ten events while the agent is stopped
state_run
unset VOSTREL_FAKE_EVENTS_FROM
state_values=$(awk '$3 == 7 { print $5 }' "$dir/state-logs/tovradata.log" | tr -d '\r' | paste -sd ' ')
echo "   values: $state_values"
first_after=$(echo "$state_values" | awk '{ print $2 }')
[ "${first_after%.*}" -ge 12 ] 2>/dev/null && ok "restart: the events written while stopped counted: $first_after" ||
  fail "restart: first value after the restart '$first_after', expected the events of the stop and the step"
grep -q 'Read event-log Application from the last event read before the stop.' "$dir/state-logs/vostrel.log" &&
  ok "restart: went on from the saved position" || fail "restart: no saved position taken"

# --- the service wrapper's statuses, with the test program ------------------
service_case() {  # mode, expected WIN32_EXIT_CODE, expected SERVICE_EXIT_CODE
  local mode=$1 win32=$2 specific=$3 status="$dir/status-$1.txt"
  rm -f "$status"
  run sc create vostrel binPath= "C:\\vostrel\\wintest.exe service $mode C:\\vostrel\\status-$mode.txt" >/dev/null
  run sc start vostrel >/dev/null
  if [ "$mode" = wait ]; then
    wait_state 4
    run sc stop vostrel >/dev/null
  fi
  # Stopped also means "not started yet": wait for the program's own report.
  for _ in $(seq 1 300); do
    grep -q '^status 1' "$status" 2>/dev/null && break
    sleep 0.2
  done
  wait_state 1
  local got_win32 got_specific
  got_win32=$(field WIN32_EXIT_CODE)
  got_specific=$(field SERVICE_EXIT_CODE)
  echo "   $mode: WIN32_EXIT_CODE=$got_win32 SERVICE_EXIT_CODE=$got_specific"
  [ "$got_win32" = "$win32" ] || fail "$mode: WIN32_EXIT_CODE $got_win32, expected $win32"
  [ "$got_specific" = "$specific" ] || fail "$mode: SERVICE_EXIT_CODE $got_specific, expected $specific"
  run sc delete vostrel >/dev/null
}

echo "== service statuses when stopped by the manager"
service_case wait 0 0
# A pending state is reported again every 5 s on a slow start or stop.
got=$(tr -d '\r' < "$dir/status-wait.txt" | grep '^status' | uniq | paste -sd '|')
[ "$got" = "status 2 accepts 0|status 4 accepts 13|status 3 accepts 0|status 1 accepts 0" ] &&
  ok "start pending, running, stop pending, stopped" || fail "reported statuses: $got"

echo "== service that ends by itself with code 2"
service_case exit2 1066 2
got=$(tr -d '\r' < "$dir/status-exit2.txt" | grep '^status' | uniq | paste -sd '|')
[ "$got" = "status 2 accepts 0|status 1 accepts 0" ] &&
  ok "start pending, then stopped, never running: the start fails" || fail "reported statuses: $got"

# --- the installer -----------------------------------------------------------
echo "== the zip's steps exactly as docs/windows.md prints them"
# Every line of the block but the unpacking runs in one cmd.exe batch, as an
# administrator types them; wine has no PowerShell, so Expand-Archive's
# work is done by Python into the folder that line names.
steps=$(awk '/^## Installing from the zip/ { on = 1; next } /^## / { on = 0 } on && /^    / { print substr($0, 5) }' \
  "$root/docs/windows.md")
if ! grep -qxF "powershell -Command \"Expand-Archive vostrel-$version-windows-x64.zip -DestinationPath 'C:\\Program Files\\Vostrel'\"" <<<"$steps"; then
  fail "the zip steps no longer unpack into C:\Program Files\Vostrel as this check does"
fi
zipto="$prefix/drive_c/Program Files/Vostrel"
mkdir -p "$zipto"
(cd "$zipto" && python3 -m zipfile -e "$out/vostrel-$version-windows-x64.zip" .)
{
  n=0
  while IFS= read -r line; do
    [[ $line == powershell* ]] && continue
    n=$((n + 1))
    printf '%s\r\necho step %d exit %%ERRORLEVEL%%: %s\r\n' "$line" "$n" "${line%% *}"
  done <<<"$steps"
} > "$prefix/drive_c/steps.cmd"
# From where an administrator's console starts.
(cd "$prefix/drive_c/windows/system32" && run cmd /c 'C:\steps.cmd') > "$prefix/steps.txt"
grep -E '^step ' "$prefix/steps.txt" | sed 's/^/   /'
if [ "$(grep -c '^step ' "$prefix/steps.txt")" -ge 7 ] && ! grep -E '^step ' "$prefix/steps.txt" | grep -vq ' exit 0:'; then
  ok "every step ended with errorlevel 0"
else
  tr -d '\r' < "$prefix/steps.txt" | tail -30
  fail "a step of the zip route failed"
fi
grep -q 'List of checks:' "$prefix/steps.txt" && ok "the steps' -list lists the example's checks" ||
  fail "the steps' -list listed nothing"
wait_state 4
grep -q 'INFO Main Start Vostrel' "$zipto/log/vostrel.log" 2>/dev/null &&
  ok "the service the steps made runs the unpacked example, its log in Program Files\\Vostrel\\log" ||
  fail "no start line in the log beside the unpacked vostrel.exe"
# -list reads no log directory: it works beside the service that holds it.
(cd "$zipto" && run ./vostrel.exe -cfg vostrel.xml -list) > "$prefix/besidelist.txt"
grep -q 'List of checks:' "$prefix/besidelist.txt" && ! grep -q 'in use by another agent' "$prefix/besidelist.txt" &&
  ok "-list beside the running service lists the checks" ||
  fail "-list beside the running service: $(tail -3 "$prefix/besidelist.txt")"
run sc stop vostrel >/dev/null
wait_state 1
run sc delete vostrel >/dev/null
rm -rf "$zipto"

echo "== the MSI: install, upgrade keeping an edited configuration, removal"
msi=$out/vostrel-$version-x64.msi
attributes=$(msiinfo export "$msi" Component | awk -F'\t' '$1 == "Configuration" { print $4 }')
[ "$attributes" = 400 ] && ok "the configuration's component is never overwritten nor removed (attributes 400)" ||
  fail "the configuration's component has attributes '$attributes'"
# A higher version of the same package, as the next release would be.
next=${version%.*}.$((${version##*.} + 1))
cmake -DVERSION="$next" -DFILES="$out/dist" -DWXS="$root/packaging/windows/vostrel.wxs" \
  -DOUTPUT="$prefix/vostrel-$next-x64.msi" -P cmake/windows-msi.cmake
# The first install is given the recipient's port and an object code on
# msiexec's command line, as a fleet deployment gives them; the shipped
# example would send to 127.0.0.1:9888 as example-host-01.
msi_received=$prefix/msi-received.txt
python3 - "$msi_received" <<'PY' &
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 9889))
with open(sys.argv[1], "a", buffering=1) as out:
    while True:
        data, _ = s.recvfrom(65536)
        out.write(data.decode("utf-8", "replace") + "\n")
PY
msi_receiver=$!
installed=$prefix/drive_c/Program\ Files/Vostrel
wait_value() {  # objcode: up to 150 s, past the example's step of 60 s
  for _ in $(seq 1 750); do
    grep -q "^$1:" "$msi_received" 2>/dev/null && return 0
    sleep 0.2
  done
  return 1
}
msiexec_run() {  # action, package, properties...
  cp "$2" "$prefix/drive_c/package.msi"
  local action=$1
  shift 2
  timeout 300 wine msiexec "$action" 'C:\package.msi' /qn "$@" >/dev/null 2>&1
}
msiexec_run /i "$msi" OBJCODE=wine-fleet-0001 SERVERHOST=127.0.0.1 SERVERPORT=9889 &&
  ok "msiexec /i OBJCODE=wine-fleet-0001 SERVERHOST=127.0.0.1 SERVERPORT=9889 ended with 0" || fail "msiexec /i failed"
wait_state 4
[ -f "$installed/vostrel.exe" ] && [ -f "$installed/vostrel.xml" ] && [ -f "$installed/README.txt" ] &&
  ok "installed into Program Files\\Vostrel" || fail "the installed files are not all in Program Files\\Vostrel"
grep -q 'port="9889" objcode="wine-fleet-0001"' "$installed/vostrel.xml" &&
  ok "MSI: the properties are written into the installed configuration" ||
  fail "MSI: the installed configuration lacks the properties: $(grep '<server' "$installed/vostrel.xml")"
wait_value wine-fleet-0001 && ok "MSI: the installed service's values arrive with the object code given" ||
  fail "MSI: no value with the object code given"
source=$(run reg query 'HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Vostrel' /v EventMessageFile |
  awk '$1 == "EventMessageFile" { $1 = $2 = ""; print substr($0, 3) }')
[ "$source" = 'C:\Program Files\Vostrel\vostrel.exe' ] &&
  ok "MSI: the event source Vostrel is registered with vostrel.exe as its message file" ||
  fail "MSI: the event source is not registered (EventMessageFile '$source')"
image=$(run reg query 'HKLM\System\CurrentControlSet\Services\vostrel' /v ImagePath | awk '$1 == "ImagePath" { $1 = $2 = ""; print substr($0, 3) }')
echo "   ImagePath: $image"
[ "$image" = '"C:\Program Files\Vostrel\vostrel.exe" -cfg "C:\Program Files\Vostrel\vostrel.xml"' ] &&
  ok "MSI: the service's image path is quoted" || fail "MSI: the service's image path is not quoted"
sed -i 's/wine-fleet-0001/edited-host-01/' "$installed/vostrel.xml"
# An upgrade given other properties keeps the edited configuration.
msiexec_run /i "$prefix/vostrel-$next-x64.msi" OBJCODE=other-fleet-001 SERVERPORT=9888 &&
  ok "msiexec /i of $next ended with 0" || fail "msiexec /i of $next failed"
wait_state 4
# Wine's service manager keeps no failure actions: the agent says so there;
# on Windows it sets restart-on-failure.
line=$(grep -m1 -E 'had no failure actions|failure actions of service vostrel' "$installed/log/vostrel.log" | tr -d '\r')
[ -n "$line" ] && ok "MSI: the service looked at its failure actions: ${line#* * }" ||
  fail "MSI: no line about the service's failure actions"
grep -q edited-host-01 "$installed/vostrel.xml" && ok "upgrade: the edited configuration is kept" ||
  fail "upgrade: the edited configuration was replaced"
wait_value edited-host-01 && ok "upgrade: the new service sends with the edited configuration" ||
  fail "upgrade: no value with the edited configuration"
starts=$(grep -c 'INFO Main Start Vostrel' "$installed/log/vostrel.log")
stops=$(grep -c 'INFO Main Stop Vostrel' "$installed/log/vostrel.log")
[ "$starts" = 2 ] && [ "$stops" = 1 ] && ok "upgrade: the old service stopped in order, the new one started" ||
  fail "upgrade: $starts starts and $stops stops in the message log"
# The same version built again (a new product code) replaces it too.
cmake -DVERSION="$next" -DFILES="$out/dist" -DWXS="$root/packaging/windows/vostrel.wxs" \
  -DOUTPUT="$prefix/vostrel-$next-rebuilt-x64.msi" -P cmake/windows-msi.cmake
msiexec_run /i "$prefix/vostrel-$next-rebuilt-x64.msi" && ok "msiexec /i of $next built again ended with 0" ||
  fail "msiexec /i of $next built again failed"
wait_state 4
products=$(run reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s | grep -c 'DisplayName.*Vostrel' || true)
[ "$products" = 1 ] && ok "upgrades: one product installed" || fail "upgrades: $products products named Vostrel installed"
msiexec_run /x "$prefix/vostrel-$next-rebuilt-x64.msi" && ok "msiexec /x ended with 0" || fail "msiexec /x failed"
left=$(field STATE)
[ -z "$left" ] && ok "removal: the service is gone" || fail "removal: the service is still there (state $left)"
[ ! -e "$installed/vostrel.exe" ] && [ -f "$installed/vostrel.xml" ] &&
  ok "removal: the exe is gone, the edited configuration stays" || fail "removal: the wrong files were left"
grep -q 'INFO Main Stop Vostrel' <(tail -n 3 "$installed/log/vostrel.log") && ok "removal: the service stopped in order" ||
  fail "removal: no stop line at the end of the message log"
kill "$msi_receiver" 2>/dev/null || true

# --- signatures ----------------------------------------------------------------
echo "== signing with a throw-away certificate, as an operator signs with a real one"
signdir=$prefix/signing
mkdir -p "$signdir"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=Vostrel throw-away signing" \
  -addext extendedKeyUsage=codeSigning -addext keyUsage=digitalSignature \
  -keyout "$signdir/key.pem" -out "$signdir/cert.pem" 2>/dev/null
head -c 24 /dev/urandom | base64 > "$signdir/password"
openssl pkcs12 -export -inkey "$signdir/key.pem" -in "$signdir/cert.pem" -out "$signdir/key.pfx" \
  -passout "file:$signdir/password"
# The build given the key (as an operator gives the real one) signs what it
# ships; the same build without it ships unsigned files again.
VOSTREL_SIGN_PKCS12=$signdir/key.pfx VOSTREL_SIGN_PASSWORD_FILE=$signdir/password scripts/windows-build.sh >/dev/null
cp "$out/dist/vostrel.exe" "$msi" "$signdir/"
scripts/windows-build.sh >/dev/null
if osslsigncode verify -CAfile "$signdir/cert.pem" -in "$out/dist/vostrel.exe" >/dev/null 2>&1; then
  fail "the build without a key still ships a signed exe"
else
  ok "the build without a key ships an unsigned exe"
fi
for name in vostrel.exe "$(basename "$msi")"; do
  if osslsigncode verify -CAfile "$signdir/cert.pem" -in "$signdir/$name" >/dev/null 2>&1; then
    ok "signed $name verifies"
  else
    fail "signed $name does not verify"
  fi
  # One byte changed in what the signature covers: the code of the exe, the
  # cabinet of the MSI.
  cp "$signdir/$name" "$signdir/tampered-$name"
  if [ "${name##*.}" = exe ]; then
    at=$((0x1000))
  else
    at=$(($(grep -m1 -obUaP 'MSCF' "$signdir/$name" | cut -d: -f1) + 200))
  fi
  printf "$(printf '\\x%02x' $(( $(od -An -tu1 -j "$at" -N1 "$signdir/$name") ^ 1 )))" |
    dd of="$signdir/tampered-$name" bs=1 seek="$at" conv=notrunc status=none
  if osslsigncode verify -CAfile "$signdir/cert.pem" -in "$signdir/tampered-$name" >/dev/null 2>&1; then
    fail "$name with one byte changed still verifies"
  else
    ok "$name with one byte changed fails verification"
  fi
done
got=$(cd "$signdir" && timeout 120 wine ./vostrel.exe -version 2>/dev/null | tr -d '\r')
[ "$got" = "$version" ] && ok "the signed exe runs" || fail "the signed exe says '$got' for -version"

if [ "$failed" != 0 ]; then
  echo "Windows checks FAILED"
  exit 1
fi
echo "Windows checks passed under wine"
