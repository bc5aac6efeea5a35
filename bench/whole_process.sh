#!/bin/bash
# Whole-process timing of split, check and rejoin against the standard tools
# that move the same bytes, on a 1 GiB file of random bytes in /dev/shm (page
# cache, no disk). The commands of each comparison run alternately in the same
# loop so that machine noise falls on both; the figure is the ratio of medians.
#
#   bench/whole_process.sh [build-dir] [runs] [size-MiB]
set -euo pipefail
build=${1:-build}
runs=${2:-7}
size_mib=${3:-1024}
korvande=$(realpath "$build/korvande")
work=$(mktemp -d /dev/shm/korvande-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c "$((size_mib * 1048576))" /dev/urandom > input
part=$((100 * 1048576))

microseconds() {
  local start end
  start=$(date +%s%N)
  "$@" > /dev/null 2>&1
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
clean() { rm -f S.* G.* copy rebuilt input.KVP; }

declare -A samples
sample() {  # name command...
  local name=$1
  shift
  samples[$name]+="$(microseconds "$@") "
}
report() {  # ours theirs label
  local a b
  a=$(tr ' ' '\n' <<< "${samples[$1]}" | grep . | median)
  b=$(tr ' ' '\n' <<< "${samples[$2]}" | grep . | median)
  awk -v a="$a" -v b="$b" -v l="$3" 'BEGIN { printf "%-44s %8.1f ms %8.1f ms  ratio %.3f\n", l, a / 1000, b / 1000, a / b }'
}

split_set() { "$korvande" input S "$part"; }
dd_copy() { dd if=input of=copy bs=36864 status=none; }
gnu_split() { split -b "$part" -d -a 3 --numeric-suffixes=1 input G.; }
check_set() { "$korvande" -c S; }
parts() { local f; for f in S.[0-9][0-9][0-9]; do [ "$f" != S.000 ] && echo "$f"; done; }
dd_read_parts() { local f; for f in $(parts); do dd if="$f" of=/dev/null bs=36864 status=none; done; }
rejoin_set() { "$korvande" -u S; }
cat_parts() { cat $(parts) > rebuilt; }

for ((i = 0; i < runs; i++)); do
  clean; sample split split_set
  clean; sample dd_copy dd_copy
  clean; sample gnu_split gnu_split
  clean; split_set > /dev/null
  sample check check_set
  sample dd_read dd_read_parts
  sample cksum cksum input
  mv input original
  sample rejoin rejoin_set
  rm -f input; sample cat cat_parts
  mv original input
done

echo "input ${size_mib} MiB, parts of 100 MiB, $runs runs each; median korvande, median other, ratio"
report split dd_copy "split vs dd bs=36864 copy"
report split gnu_split "split vs GNU split -b"
report check dd_read "-c vs dd bs=36864 reading the parts"
report check cksum "-c vs cksum of the file"
report rejoin cat "-u vs cat of the parts"

peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
clean
echo "peak resident memory (KiB): split $(peak "$korvande" input S "$part")," \
  "-c $(peak "$korvande" -c S), -u $(mv input original; peak "$korvande" -u S; mv original input)"
