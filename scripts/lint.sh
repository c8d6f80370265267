#!/usr/bin/env bash
# The sources against .clang-format and .clang-tidy: lint.sh [BUILD_DIR]
# (a configured build with compile_commands.json; default build). Any
# layout difference or any finding fails. clang-tidy reads the files the
# Linux build compiles, with the headers of src/ they include.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

mapfile -t sources < <(git ls-files 'src/*.cc' 'src/*.h')
clang-format-19 --dry-run --Werror "${sources[@]}"

log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! run-clang-tidy-19 -quiet -p "$build" -j "$(nproc)" "$(pwd)/src/.*" >"$log" 2>&1; then
  grep -E -A3 '(warning|error): ' "$log" | grep -v ' warnings generated' >&2 || cat "$log" >&2
  echo "clang-tidy found the above in src/" >&2
  exit 1
fi
echo "clang-format and clang-tidy: src/ is clean (${#sources[@]} files)"
