#!/usr/bin/env bash
# Installs what building and running need (no test tools), builds the agent
# and runs it in the console on the bundled example configuration. Stop it
# with Ctrl+C.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -DVOSTREL_WERROR=ON -DVOSTREL_BUILD_TESTS=OFF -DVOSTREL_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build -j "$(nproc)" --target vostrel
exec build/src/vostrel -cfg examples/vostrel.xml "$@"
