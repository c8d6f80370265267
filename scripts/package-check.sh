#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian and systemd-analyze,
# installs it, runs the installed agent, removes it and checks that the
# configuration survived as a conffile does, then purges it. Also checks that
# `cmake --install` never overwrites an existing configuration.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build-package
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVOSTREL_WERROR=ON -DVOSTREL_BUILD_TESTS=OFF \
  -DVOSTREL_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" >/dev/null
(cd "$dir" && cpack >/dev/null)
arch=$(dpkg --print-architecture)
deb="$dir/vostrel_4.0.0_${arch}.deb"
test -f "$deb"
echo "== built $deb"

fail() { echo "FAILED: $*"; exit 1; }

echo "== lintian"
lintian --fail-on error "$deb" 2>&1 | grep -v 'running with root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports errors"
if lintian "$deb" 2>/dev/null | grep -q "maintainer-script-calls-systemctl"; then
  fail "a maintainer script calls systemctl where Debian's helpers belong"
fi

test "$(dpkg-deb -f "$deb" Recommends)" = ca-certificates || fail "the package does not recommend ca-certificates"

echo "== cmake --install after a build of the agent alone, as the run command builds it"
rm -f "$dir/vostrel.1.gz" "$dir/changelog.gz"
cmake --build "$dir" --target vostrel >/dev/null
stage=$(mktemp -d)
DESTDIR=$stage cmake --install "$dir" >/dev/null || fail "cmake --install after building the agent alone"
test -f "$stage/usr/share/man/man1/vostrel.1.gz" || fail "no manual page after building the agent alone"
rm -rf "$stage"

echo "== cmake --install keeps an existing configuration"
stage=$(mktemp -d)
DESTDIR=$stage cmake --install "$dir" >/dev/null
test -x "$stage/usr/bin/vostrel" || fail "no /usr/bin/vostrel"
test -f "$stage/lib/systemd/system/vostrel.service" || fail "no unit"
test -f "$stage/usr/share/man/man1/vostrel.1.gz" || fail "no manual page"
test -f "$stage/usr/share/doc/vostrel/README.md" || fail "no README, which the quickstart refers to"
test -f "$stage/etc/tovra/conf.d/disk.xml" || fail "no configuration directory conf.d"
echo "<!-- mine -->" >> "$stage/etc/tovra/vostrel.xml"
DESTDIR=$stage cmake --install "$dir" >/dev/null
grep -q "mine" "$stage/etc/tovra/vostrel.xml" || fail "cmake --install overwrote the configuration"
rm -rf "$stage"

if dpkg-query -W vostrel >/dev/null 2>&1; then
  echo "SKIPPED: a vostrel package is already installed here; not touching it"
  exit 0
fi
echo "== install"
dpkg -i "$deb" >/dev/null
trap 'dpkg -P vostrel >/dev/null 2>&1 || true' EXIT
systemd-analyze verify /lib/systemd/system/vostrel.service || fail "systemd-analyze verify"
test "$(vostrel -v)" = "4.0.0" || fail "vostrel -v"
# From / the default places lead to /etc/tovra/vostrel.xml.
(cd / && vostrel -list) | grep -q "List of checks:" || fail "vostrel -list with the installed configuration"
(cd / && vostrel -list) | grep -q " 50 disk_read " || fail "the checks of /etc/tovra/conf.d are not included"
man -w vostrel >/dev/null || fail "no manual page"
# The configuration may hold a password, and a relative include would be
# looked for in the working directory first.
test "$(stat -c %a /etc/tovra/vostrel.xml)" = 640 || fail "the configuration is not rw-r-----"
test "$(stat -c %a /etc/tovra/conf.d/disk.xml)" = 640 || fail "conf.d/disk.xml is not rw-r-----"
grep -q 'path="/etc/tovra/conf.d/\*.xml"' /etc/tovra/vostrel.xml || fail "conf.d is not included by absolute path"
grep -q 'statedir="/var/lib/vostrel"' /etc/tovra/vostrel.xml || fail "the configuration keeps no positions in /var/lib/vostrel"
grep -q '^StateDirectoryMode=0700$' /lib/systemd/system/vostrel.service || fail "the state directory is not root's alone"
grep -q '^Type=notify' /lib/systemd/system/vostrel.service || fail "the unit does not wait for the agent's start"
# Without -cfg the look-up order begins in the working directory.
grep -q '^ExecStart=/usr/bin/vostrel -cfg /etc/tovra/vostrel.xml ' /lib/systemd/system/vostrel.service ||
  fail "the unit does not name its configuration"

# Enabled by the operator while no systemd runs (a container, a chroot): the
# purge must still take the link away.
wants=/etc/systemd/system/multi-user.target.wants/vostrel.service
systemctl enable vostrel.service >/dev/null 2>&1 || true
enabled=no
if [ -L "$wants" ]; then enabled=yes; fi

echo "== remove keeps the changed configuration"
echo "<!-- changed by the operator -->" >> /etc/tovra/vostrel.xml
dpkg -r vostrel >/dev/null
test ! -e /usr/bin/vostrel || fail "binary left after remove"
grep -q "changed by the operator" /etc/tovra/vostrel.xml || fail "configuration lost on remove"
dpkg -P vostrel >/dev/null
test ! -e /etc/tovra/vostrel.xml || fail "configuration left after purge"
if [ "$enabled" = yes ]; then
  test ! -L "$wants" || fail "purge left the link $wants"
else
  echo "SKIPPED: systemctl enable made no link here; purge of links not checked"
fi
trap - EXIT
echo "Package checks passed"
