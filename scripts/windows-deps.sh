#!/usr/bin/env bash
# Cross-builds RE2, expat and libcurl (Schannel, static, HTTP only) for
# x86_64-w64-mingw32 from Debian's source packages into a cache outside the
# clone, keyed by the three library versions and by this script, so a second
# run only checks the key. Prints the prefix (include/, lib/) on its last
# line.
#
#   scripts/windows-deps.sh            build or reuse; prints the prefix
#   VOSTREL_WINDOWS_DEPS=DIR ...       another cache directory
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

cache=${VOSTREL_WINDOWS_DEPS:-/var/cache/vostrel/windows-deps}
host=x86_64-w64-mingw32
jobs=$(nproc)

log() { echo "windows-deps: $*" >&2; }

# Debian's source packages need a deb-src entry for the mirror already in
# use; only that mirror is added, nothing else is touched.
ensure_deb_src() {
  if apt-cache showsrc re2 2>/dev/null | grep -q '^Version:'; then return; fi
  local uri=""
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    uri=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; exit } }' \
      /etc/apt/sources.list.d/debian.sources)
  fi
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1 == "deb" && $2 !~ /security/ { print $2; exit }' /etc/apt/sources.list)
  fi
  [ -n "$uri" ] || { log "no Debian mirror configured"; exit 1; }
  local codename
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  log "adding deb-src for $uri $codename"
  cat > /etc/apt/sources.list.d/vostrel-deb-src.sources <<EOF
Types: deb-src
URIs: $uri
Suites: $codename
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  apt-get update -qq
}

src_version() { apt-cache showsrc "$1" | awk '/^Version:/ { print $2 }' | sort -V | tail -n 1; }

ensure_deb_src
re2_v=$(src_version re2)
expat_v=$(src_version expat)
curl_v=$(src_version curl)
script_sum=$(sha256sum "$0" | cut -c1-12)
key="re2-${re2_v}_expat-${expat_v}_curl-${curl_v}_${script_sum}"
prefix="$cache/$key"
if [ -f "$prefix/.complete" ]; then
  log "cached: $prefix"
  echo "$prefix"
  exit 0
fi

log "building $key"
work=$(mktemp -d /tmp/vostrel-windows-deps-XXXXXX)
trap 'rm -rf "$work"' EXIT
rm -rf "$prefix"
mkdir -p "$prefix"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"

fetch() {  # source package name, version -> prints the unpacked directory
  (cd "$work" && apt-get source -qq --only-source "$1=$2" >/dev/null 2>&1) ||
    (cd "$work" && apt-get source --only-source "$1=$2" >&2)
  find "$work" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -n 1
}

# RE2: Debian's tarball leaves out the generated Unicode tables; RE2's own
# scripts make them again from the Unicode data of the unicode-data package
# instead of fetching them.
build_re2() {
  local dir
  dir=$(fetch re2 "$re2_v")
  sed -i 's|^_UNICODE_DIR = .*|_UNICODE_DIR = "/usr/share/unicode"|' "$dir/re2/unicode.py"
  (cd "$dir/re2" &&
    { [ -f unicode_casefold.cc ] || python3 make_unicode_casefold.py > unicode_casefold.cc; } &&
    { [ -f unicode_groups.cc ] || python3 make_unicode_groups.py > unicode_groups.cc; } &&
    { [ -f perl_groups.cc ] || perl make_perl_groups.pl > perl_groups.cc; })
  cmake -S "$dir" -B "$work/re2-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DRE2_BUILD_TESTING=OFF >/dev/null
  cmake --build "$work/re2-build" -j "$jobs" >/dev/null
  cmake --install "$work/re2-build" >/dev/null
}

build_expat() {
  local dir
  dir=$(fetch expat "$expat_v")/expat
  # Its CMake template defines XML_DTD empty, while the sources test
  # "#if XML_DTD == 1".
  sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' "$dir/expat_config.h.cmake"
  cmake -S "$dir" -B "$work/expat-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
    -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=ON >/dev/null
  cmake --build "$work/expat-build" -j "$jobs" >/dev/null
  cmake --install "$work/expat-build" >/dev/null
}

build_curl() {
  local dir
  dir=$(fetch curl "$curl_v")
  (cd "$dir" &&
    { [ -x configure ] || autoreconf -fi >/dev/null 2>&1; } &&
    ./configure -q --host="$host" --prefix="$prefix" --enable-static --disable-shared \
      --with-schannel --without-zlib --without-brotli --without-zstd --without-libpsl \
      --without-libidn2 --without-nghttp2 --without-ngtcp2 --without-nghttp3 --without-librtmp \
      --without-libssh2 --without-libssh --disable-ldap --disable-ldaps --disable-rtsp --disable-dict \
      --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp \
      --disable-gopher --disable-mqtt --disable-ftp --disable-file --disable-manual \
      --disable-ntlm --disable-alt-svc --disable-hsts --disable-unix-sockets \
      --enable-ipv6 >/dev/null &&
    make -s -j "$jobs" -C lib >/dev/null && make -s -C lib install >/dev/null &&
    make -s -C include install >/dev/null)
  [ -f "$prefix/lib/libcurl.a" ] || { log "curl did not build"; exit 1; }
}

start=$SECONDS
build_re2
log "re2 done ($((SECONDS - start)) s)"
build_expat
log "expat done ($((SECONDS - start)) s)"
build_curl
log "curl done ($((SECONDS - start)) s)"
touch "$prefix/.complete"
# Older builds of other versions are of no use any more.
find "$cache" -mindepth 1 -maxdepth 1 -type d ! -name "$key" -exec rm -rf {} +
echo "$prefix"
