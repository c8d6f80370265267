#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite twice: once
# as built for release, once under AddressSanitizer and
# UndefinedBehaviorSanitizer; then cross-compiles the Windows files and runs
# their checks under wine. Any failure or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

scripts/build.sh build
(cd build && ctest --output-on-failure -j "$(nproc)")

scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DVOSTREL_SANITIZE=address,undefined \
  -DVOSTREL_BUILD_BENCHMARKS=OFF
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest --output-on-failure -j "$(nproc)")

# The Windows files, cross-compiled and run under wine.
scripts/windows-check.sh

# The Debian package: lintian, systemd-analyze, install, run, remove.
scripts/package-check.sh

echo "All tests passed, including under the sanitizers, the Windows checks and the package checks."
