#!/usr/bin/env bash
# Installs the Debian packages the agent needs, in two sets:
#   scripts/install-deps.sh          building and running the agent, and
#                                    building its Debian package
#   scripts/install-deps.sh --test   the above and the test tools (sanitizer
#                                    runtimes, fuzzing, clang-tidy and
#                                    clang-format, valgrind, wine and
#                                    mingw-w64 for the Windows build, wixl
#                                    and msitools for its installer,
#                                    osslsigncode for its signatures, lintian)
# Idempotent: when everything is there it only asks dpkg and returns.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libre2-dev libexpat1-dev libcurl4-openssl-dev
  procps dpkg-dev file
)
if [ "${1:-}" = --test ]; then
  packages+=(
    libssl-dev openssl libgtest-dev libbenchmark-dev logrotate python3
    clang-19 libclang-rt-19-dev clang-tidy-19 clang-format-19 valgrind
    lintian systemd man-db
    g++-mingw-w64-x86-64-posix wine wine64 unicode-data wixl msitools osslsigncode
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  # Said first: on a fresh machine the download and set-up take minutes.
  echo "Installing ${#missing[@]} Debian packages and what they need: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    SUDO=sudo
  else
    SUDO=
  fi
  echo "Updating the package lists (apt-get update)..."
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
  echo "Installed: ${missing[*]}"
else
  echo "All ${#packages[@]} Debian packages needed are installed."
fi
