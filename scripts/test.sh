#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite three
# times: as built (then clang-format and clang-tidy over src/), under
# AddressSanitizer and UndefinedBehaviorSanitizer, and under
# ThreadSanitizer; then the fuzz targets for a bounded time, the fault
# scenarios with the real binary, the Windows build under wine, the Debian
# package checks and the docs against the agent. Any failure or sanitizer
# report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --test

scripts/build.sh build -DVOSTREL_BUILD_TESTS=ON -DVOSTREL_BUILD_BENCHMARKS=ON
(cd build && ctest --output-on-failure -j "$(nproc)")
# The layout and naming rules and a few bug-prone patterns, over src/.
scripts/lint.sh build
# The operator docs against the agent: examples validate, quoted messages exist.
python3 scripts/docs-check.py --binary build/src/vostrel

scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DVOSTREL_SANITIZE=address,undefined \
  -DVOSTREL_BUILD_BENCHMARKS=OFF
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest --output-on-failure -j "$(nproc)")

# ThreadSanitizer over the whole suite: the queue and senders, the logger,
# the runner and command checks, the HTTPS sender all run threads.
scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOSTREL_SANITIZE=thread \
  -DVOSTREL_BUILD_BENCHMARKS=OFF
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --output-on-failure -j "$(nproc)")

# libFuzzer targets, about a minute each.
scripts/fuzz.sh

# Faults with the real binary (each under about a minute), a valgrind run.
python3 scripts/stress.py faults --binary build/src/vostrel

# The whole agent for Windows: its libraries cross-built from Debian's
# sources (cached), the executable and the zip, the unit tests and the agent
# in the console and as a service under wine.
scripts/windows-check.sh

# The Debian package: lintian, systemd-analyze, install, run, remove.
scripts/package-check.sh

echo "All tests passed: unit and end-to-end tests (plain, ASan+UBSan, TSan), fuzzing, faults, Windows and package checks."
