#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (FUZZ_SECONDS, default 60) from the seed corpus in fuzz/corpus. Any crash,
# sanitizer report or broken invariant fails the run; the input that caused
# it is left in build-fuzz/crashes.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
CC=clang-19 CXX=clang++-19 cmake -S . -B build-fuzz -DVOSTREL_FUZZ=ON -DVOSTREL_BUILD_TESTS=OFF \
  -DVOSTREL_BUILD_BENCHMARKS=OFF -DVOSTREL_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$(nproc)" >/dev/null
mkdir -p build-fuzz/crashes
for dir in fuzz/corpus/*/; do
  target=$(basename "$dir")
  # New inputs go to a scratch copy, never into the committed seeds.
  work=$(mktemp -d)
  cp "$dir"* "$work/"
  echo "== fuzz_$target for ${seconds}s"
  if ! build-fuzz/fuzz/fuzz_"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix=build-fuzz/crashes/"$target"- -print_final_stats=1 "$work" >"build-fuzz/$target.log" 2>&1; then
    tail -40 "build-fuzz/$target.log"
    echo "FAILED: fuzz_$target"
    exit 1
  fi
  grep -E '^stat::number_of_executed_units' "build-fuzz/$target.log" || true
  rm -rf "$work"
done
echo "Fuzzing passed"
