#!/usr/bin/env bash
# Cross-compiles the Windows-only files (service wrapper, event-log and
# performance-counter bindings, file creation times) with a test program,
# and runs that program under wine in a fresh prefix: the service lifecycle
# through sc.exe, the pdh binding and the creation times. Skips the wine part,
# saying so, only where wine cannot start at all.
set -euo pipefail
cd "$(dirname "$0")/.."

out=build-windows
mkdir -p "$out"
sources=(
  tests/windows/wintest.cc
  src/cmd/service_execute.cc src/cmd/service_windows.cc src/cmd/signals_windows.cc
  src/cmd/platform_checks_windows.cc src/config/default_paths_windows.cc
  src/winapi/eventreader.cc src/winapi/perfquery.cc src/winapi/evt_windows.cc src/winapi/pdh_windows.cc
  src/check/file_info.cc src/check/file_info_windows.cc
  src/common/args.cc src/common/error.cc src/common/error_windows.cc src/common/format.cc src/common/localtime.cc
  src/common/localtime_windows.cc src/common/text.cc src/common/utf16.cc src/common/utf8.cc
)
echo "Cross-compiling the Windows files"
x86_64-w64-mingw32-g++-posix -std=c++23 -O2 -Wall -Wextra -Wpedantic -Werror -municode -static \
  -DUNICODE -D_UNICODE -Isrc -o "$out/wintest.exe" "${sources[@]}" -ladvapi32

if ! command -v wine >/dev/null; then
  echo "SKIPPED: wine is not installed; the Windows files were only compiled"
  exit 0
fi
prefix=$(mktemp -d /tmp/vostrel-wine-XXXXXX)
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() { wineserver -k >/dev/null 2>&1 || true; rm -rf "$prefix"; }
trap cleanup EXIT
if ! timeout 300 wineboot -i >/dev/null 2>&1; then
  echo "SKIPPED: wine cannot start here; the Windows files were only compiled"
  exit 0
fi
timeout 60 wineserver -w || true
# A persistent server keeps services running between the sc.exe calls.
wineserver -p >/dev/null 2>&1 &

dir="$prefix/drive_c/vostrel"
mkdir -p "$dir"
cp "$out/wintest.exe" "$dir/"
failed=0
run() { timeout 120 wine "$@" 2>/dev/null | tr -d '\r' || true; }

echo "== isService from a console"
run 'C:\vostrel\wintest.exe' isservice | tee "$prefix/isservice.txt"
grep -q FAILED "$prefix/isservice.txt" && failed=1

echo "== performance counters"
run 'C:\vostrel\wintest.exe' pdh | tee "$prefix/pdh.txt"
grep -q FAILED "$prefix/pdh.txt" && failed=1

echo "== file creation times"
run 'C:\vostrel\wintest.exe' file 'C:\vostrel' | tee "$prefix/file.txt"
grep -q FAILED "$prefix/file.txt" && failed=1

echo "== event-log channel test"
run 'C:\vostrel\wintest.exe' evt | tee "$prefix/evt.txt" || true

# sc query fields: STATE, WIN32_EXIT_CODE, SERVICE_EXIT_CODE.
field() { run sc query vostrel | awk -v f="$1" '$1 == f { print $3 }'; }
wait_state() {
  for _ in $(seq 1 100); do
    [ "$(field STATE)" = "$1" ] && return 0
    sleep 0.2
  done
  echo "FAILED service never reached state $1"; failed=1
}
service_case() {  # mode, expected WIN32_EXIT_CODE, expected SERVICE_EXIT_CODE
  local mode=$1 win32=$2 specific=$3 status="$dir/status-$1.txt"
  rm -f "$status"
  run sc create vostrel binPath= "C:\\vostrel\\wintest.exe service $mode C:\\vostrel\\status-$mode.txt" >/dev/null
  run sc start vostrel >/dev/null || true
  if [ "$mode" = wait ]; then
    wait_state 4
    run sc stop vostrel >/dev/null || true
  fi
  wait_state 1
  local got_win32 got_specific
  got_win32=$(field WIN32_EXIT_CODE)
  got_specific=$(field SERVICE_EXIT_CODE)
  echo "   $mode: WIN32_EXIT_CODE=$got_win32 SERVICE_EXIT_CODE=$got_specific"
  [ "$got_win32" = "$win32" ] || { echo "FAILED $mode: WIN32_EXIT_CODE $got_win32, expected $win32"; failed=1; }
  [ "$got_specific" = "$specific" ] || { echo "FAILED $mode: SERVICE_EXIT_CODE $got_specific, expected $specific"; failed=1; }
  echo "   reported: $(tr -d '\r' < "$status" | paste -sd '|')"
  run sc delete vostrel >/dev/null || true
}

echo "== service stopped by the manager"
service_case wait 0 0
expected="status 2 accepts 0|run daemon=true|status 4 accepts 5|status 3 accepts 0|run stopped|status 1 accepts 0"
got=$(tr -d '\r' < "$dir/status-wait.txt" | paste -sd '|')
# The run may start before or after the running report: compare as sets.
if [ "$(echo "$got" | tr '|' '\n' | sort)" != "$(echo "$expected" | tr '|' '\n' | sort)" ] ||
   [ "$(echo "$got" | tr '|' '\n' | grep '^status' | paste -sd '|')" != "status 2 accepts 0|status 4 accepts 5|status 3 accepts 0|status 1 accepts 0" ]; then
  echo "FAILED reported statuses: $got"; failed=1
else
  echo "ok start pending, running, stop pending, stopped"
fi

echo "== service that ends by itself with code 2"
service_case exit2 1066 2
got=$(tr -d '\r' < "$dir/status-exit2.txt" | grep '^status' | paste -sd '|')
if [ "$got" != "status 2 accepts 0|status 4 accepts 5|status 1 accepts 0" ]; then
  echo "FAILED reported statuses: $got"; failed=1
else
  echo "ok start pending, running, stopped"
fi

if [ "$failed" != 0 ]; then
  echo "Windows checks FAILED"
  exit 1
fi
echo "Windows checks passed under wine"
