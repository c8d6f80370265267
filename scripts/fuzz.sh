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
# One target per core at a time: each still fuzzes for its own time.
fuzz_target() {
  local target=$1 dir=$2 work
  # New inputs go to a scratch copy, never into the committed seeds.
  work=$(mktemp -d)
  cp "$dir"* "$work/"
  if ! build-fuzz/fuzz/fuzz_"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix=build-fuzz/crashes/"$target"- -print_final_stats=1 "$work" >"build-fuzz/$target.log" 2>&1; then
    tail -40 "build-fuzz/$target.log"
    echo "FAILED: fuzz_$target"
    touch "build-fuzz/failed-$target"
    rm -rf "$work"
    return 1
  fi
  echo "== fuzz_$target for ${seconds}s: $(grep -E '^stat::number_of_executed_units' "build-fuzz/$target.log" || true)"
  rm -rf "$work"
}
# Each failure leaves a mark: a finished job's status is not always the one
# the next wait sees.
rm -f build-fuzz/failed-*
for dir in fuzz/corpus/*/; do
  while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n || true; done
  fuzz_target "$(basename "$dir")" "$dir" &
done
wait
if compgen -G "build-fuzz/failed-*" >/dev/null; then
  echo "Fuzzing FAILED"
  exit 1
fi
echo "Fuzzing passed"
