#!/bin/sh
# The Linux download, as a user gets it: the archive holds the program, the
# manual page and the README; the program is static (no interpreter, no
# library it needs), and from an otherwise empty directory, with an empty
# environment, it splits, checks and rebuilds a file whose list then passes
# sha256sum -c.
set -eu
archive=$1
work=$2
rm -rf "$work"
mkdir -p "$work/unpacked" "$work/run"
tar xzf "$archive" -C "$work/unpacked"
unpacked=$(echo "$work"/unpacked/korvande-*-linux-x86_64)
for name in korvande korvande.1 README.md; do
  [ -f "$unpacked/$name" ] || { echo "the archive lacks $name"; exit 1; }
done
if readelf -l "$unpacked/korvande" | grep -q INTERP; then echo "the program asks for an interpreter"; exit 1; fi
if readelf -d "$unpacked/korvande" | grep -q NEEDED; then echo "the program needs shared libraries"; exit 1; fi
cp "$unpacked/korvande" "$work/run/"
cd "$work/run"
awk 'BEGIN { for (i = 0; i < 300000; i++) printf "%07d %s\n", i, (i * 7919) % 104729 }' > data.bin
cp data.bin ../original
env -i ./korvande data.bin P 1M
rm data.bin
env -i ./korvande -c P
env -i ./korvande -u P
cmp data.bin ../original
sha256sum --quiet --strict -c P.SHA
echo "the Linux download splits, checks and rebuilds on its own"
