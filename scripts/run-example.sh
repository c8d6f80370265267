#!/usr/bin/env bash
# Installs what is missing, builds the agent and runs it in the console on the
# bundled example configuration. Stop it with Ctrl+C.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -DVOSTREL_WERROR=ON >/dev/null
cmake --build build -j "$(nproc)" --target vostrel
exec build/src/vostrel -cfg examples/vostrel.xml "$@"
