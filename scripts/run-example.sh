#!/usr/bin/env bash
# Installs what building and running need (no test tools), builds the agent
# and runs it in the console on the bundled example configuration. Stop it
# with Ctrl+C.
#
# A root agent reads a configuration only when root alone can change it and
# every directory above it. A checkout cloned by another user and run with
# sudo is that user's: the example then runs from a copy that root owns, and
# the script says so.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -DVOSTREL_WERROR=ON -DVOSTREL_BUILD_TESTS=OFF -DVOSTREL_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build -j "$(nproc)" --target vostrel

# Whether root alone can change `path` and every directory above it (a
# sticky directory, as /tmp, may be passed through).
root_alone() {
  local path
  path=$(readlink -f "$1")
  while :; do
    read -r owner mode < <(stat -c '%u %a' "$path")
    if [ "$owner" != 0 ]; then return 1; fi
    local bits=$((8#$mode))
    if [ -d "$path" ] && [ $((bits & 01000)) -ne 0 ]; then
      :
    elif [ $((bits & 022)) -ne 0 ]; then
      return 1
    fi
    [ "$path" = / ] && return 0
    path=$(dirname "$path")
  done
}

config=examples/vostrel.xml
if [ "$(id -u)" = 0 ] && ! { root_alone examples/vostrel.xml && root_alone examples/conf.d/disk.xml; }; then
  copy=$(mktemp -d /tmp/vostrel-example.XXXXXX)
  cp -r examples/. "$copy/"
  chown -R root:root "$copy"
  chmod -R go-w "$copy"
  echo "The example configuration is not root's alone (this checkout belongs to $(stat -c %U examples/vostrel.xml))," \
    "and a root agent reads only what root alone can change: running from the copy $copy." >&2
  config=$copy/vostrel.xml
fi
exec build/src/vostrel -cfg "$config" "$@"
