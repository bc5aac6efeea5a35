#!/bin/sh
# Builds the Debian package from a build directory, lints it, installs it,
# round-trips a real file with the installed program, shows its manual page
# and removes the package again. Exits 77 (skipped) where a tool is missing
# or where it may not install packages.
#
#   test/package_test.sh BUILD-DIR
set -eu
build=$(cd "$1" && pwd)
for tool in cpack lintian dpkg man; do
  command -v "$tool" > /dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
[ "$(id -u)" = 0 ] || { echo "skipped: installing a package needs root"; exit 77; }
if dpkg -s korvande > /dev/null 2>&1; then
  echo "skipped: a korvande package is installed already; this test would replace it"
  exit 77
fi

work=$(mktemp -d)
trap 'dpkg -r korvande > /dev/null 2>&1 || true; rm -rf "$work"' EXIT
cd "$build"
cpack -G DEB -B "$work/package" > "$work/cpack.log"
deb=$(ls "$work"/package/korvande_*.deb)

# Left at information level, and why: hardening-no-fortify-functions (none of
# the calls it fortifies are made with sizes it cannot check) and
# binary-has-unneeded-section .comment (the compiler's identification).
lintian --fail-on error,warning --pedantic "$deb"
# The parts' SHA-256 comes from libcrypto, which shlibs names.
dpkg-deb -f "$deb" Depends | grep -q libssl3

dpkg -i "$deb" > /dev/null
cd "$work"
head -c 2500000 /dev/urandom > data.bin
cp data.bin original.bin
/usr/bin/korvande data.bin DATA 1000000
rm data.bin
/usr/bin/korvande -c DATA
sha256sum --quiet -c DATA.SHA
/usr/bin/korvande286 -u DATA
cmp data.bin original.bin
man -w korvande korvande286
MANWIDTH=80 man korvande 2> /dev/null | grep -q "EXIT STATUS"
echo "package installed, round trip byte-exact, manual page found"
