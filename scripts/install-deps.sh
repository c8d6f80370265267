#!/usr/bin/env bash
# Installs the Debian packages that building and testing the agent need.
# Idempotent: when everything is there it only asks dpkg and returns.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libre2-dev libexpat1-dev libcurl4-openssl-dev libssl-dev openssl
  libgtest-dev libbenchmark-dev logrotate
  g++-mingw-w64-x86-64-posix wine wine64
  dpkg-dev lintian systemd man-db file
  clang-19 libclang-rt-19-dev valgrind python3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    SUDO=sudo
  else
    SUDO=
  fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
