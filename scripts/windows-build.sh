#!/usr/bin/env bash
# Builds the agent for Windows with mingw-w64: build-windows/src/vostrel.exe
# (statically linked, importing only system DLLs), what operators get (in
# build-windows: dist/vostrel.exe without debug sections, the zip
# vostrel-<version>-windows-x64.zip, the installer vostrel-<version>-x64.msi
# and the debug sections in vostrel-<version>-windows-x64.debug), and the
# unit tests that run under wine (build-windows/tests/vostrel_tests.exe with
# its helper). The libraries come from scripts/windows-deps.sh (built once,
# then cached).
#
# Signing: with VOSTREL_SIGN_PKCS12 (a .pfx file with the code-signing key
# and certificate) and VOSTREL_SIGN_PASSWORD_FILE (a file holding its
# password) in the environment, the shipped exe and the MSI are signed;
# VOSTREL_SIGN_TIMESTAMP_URL adds a time stamp. Without them nothing is
# signed.
set -euo pipefail
cd "$(dirname "$0")/.."

prefix=$(scripts/windows-deps.sh | tail -n 1)
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DVOSTREL_WINDOWS_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
  -DVOSTREL_WERROR=ON -DVOSTREL_BUILD_BENCHMARKS=OFF -DVOSTREL_BUILD_TESTS=ON \
  -DVOSTREL_SIGN_PKCS12="${VOSTREL_SIGN_PKCS12:-}" -DVOSTREL_SIGN_PASSWORD_FILE="${VOSTREL_SIGN_PASSWORD_FILE:-}" \
  -DVOSTREL_SIGN_TIMESTAMP_URL="${VOSTREL_SIGN_TIMESTAMP_URL:-}" >/dev/null
cmake --build build-windows -j "$(nproc)"

# Only system DLLs may be imported: anything else would be missing on a
# Windows host that got just the zip.
allowed='^(advapi32|bcrypt|crypt32|kernel32|msvcrt|ws2_32|secur32|user32|shell32|ole32)\.dll$'
bad=$(x86_64-w64-mingw32-objdump -p build-windows/src/vostrel.exe | awk '/DLL Name:/ { print tolower($3) }' |
  grep -v -E "$allowed" || true)
if [ -n "$bad" ]; then
  echo "vostrel.exe imports DLLs that Windows does not ship: $bad" >&2
  exit 1
fi
echo "Built build-windows/src/vostrel.exe, build-windows/dist/vostrel.exe, $(ls build-windows/vostrel-*-windows-x64.zip) and $(ls build-windows/vostrel-*-x64.msi)"
