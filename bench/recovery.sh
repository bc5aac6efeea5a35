#!/bin/bash
# Recovery data against the par2 tools, on a file of random bytes in
# /dev/shm (page cache, no disk), parts of 100 MiB, 10 % recovery data. The
# commands of each comparison run alternately in the same loop so that
# machine noise falls on both; the figure is the ratio of medians:
# - korvande -r 10% against GNU split followed by par2cmdline-turbo create
#   with the slice size korvande chose (read from PREFIX.par2) and 10 %, and
#   with each tool's default slice size;
# - -c of the intact set with its recovery files against -c of the same set
#   without them (the recovery files are only read when a part fails);
# - -u with one part lost against -u of the intact set, and against
#   par2-turbo repair followed by cat of the parts;
# - peak resident memory of korvande -r and of par2-turbo create;
# - with BENCH_DEBIAN_PAR2=1, Debian's par2 create once (minutes for 1 GiB).
# KORVANDE_GF16_KERNEL=avx2 (or gfni-avx2, ssse3, portable) and
# KORVANDE_MD5_KERNEL=avx2 (or portable) in the environment measure a
# processor without the faster kernels.
#
#   bench/recovery.sh [build-dir] [runs] [size-MiB] [par2-turbo]
set -euo pipefail
build=${1:-build}
runs=${2:-5}
size_mib=${3:-1024}
repo=$(cd "$(dirname "$0")/.." && pwd)
turbo=${4:-$(command -v par2-turbo || echo "$repo/../shared/peers/par2-turbo")}
korvande=$(realpath "$build/korvande")
[ -x "$turbo" ] || { echo "par2-turbo not found (give its path as the fourth argument)" >&2; exit 2; }
work=$(mktemp -d /dev/shm/korvande-recovery-XXXXXX)
trap 'cd /; rm -rf "$work"' EXIT
cd "$work"
head -c "$((size_mib * 1048576))" /dev/urandom > input
part=$((100 * 1048576))

# shellcheck source=bench/timing.sh
. "$repo/bench/timing.sh"
declare -A samples
sample() { samples[$1]+="$(microseconds "${@:2}") "; }
report() {  # ours theirs label
  local a b
  a=$(median_of "$1")
  b=$(median_of "$2")
  awk -v a="$a" -v b="$b" -v l="$3" 'BEGIN { printf "%-58s %9.1f ms %9.1f ms  ratio %.3f\n", l, a / 1000, b / 1000, a / b }'
}
parts() { local f; for f in "$1".[0-9][0-9][0-9]; do [ "$f" != "$1.000" ] && echo "$f"; done; }

# The slice size korvande chose: the first 8 bytes of the Main packet's body,
# the first packet of PREFIX.par2.
"$korvande" -r 10% input S "$part" > /dev/null
slice=$(od -An -tu8 -j64 -N8 S.par2 | tr -d ' ')
echo "input ${size_mib} MiB in /dev/shm, parts of 100 MiB, 10 %, slice size $slice bytes; $runs runs each"

korvande_recovery() { rm -f S.*; "$korvande" -r 10% input S "$part"; }
split_and_turbo() { rm -f G.*; split -b "$part" -d -a 3 --numeric-suffixes=1 input G. && "$turbo" create -q -s"$slice" -r10 G.par2 $(parts G); }
for ((i = 0; i < runs; i++)); do
  if ((i % 2)); then sample ours korvande_recovery; sample theirs split_and_turbo; else sample theirs split_and_turbo; sample ours korvande_recovery; fi
done
report ours theirs "korvande -r 10% vs split + par2-turbo create -s"

# What users get: each tool's own default slice size.
split_and_turbo_default() { rm -f G.*; split -b "$part" -d -a 3 --numeric-suffixes=1 input G. && "$turbo" create -q -r10 G.par2 $(parts G); }
samples=()
for ((i = 0; i < runs; i++)); do
  if ((i % 2)); then sample ours korvande_recovery; sample theirs split_and_turbo_default; else sample theirs split_and_turbo_default; sample ours korvande_recovery; fi
done
report ours theirs "korvande -r 10% vs split + par2-turbo create, defaults"
ours_memory=$( { /usr/bin/time -f %M "$korvande" -r 10% input S "$part" > /dev/null; } 2>&1 )
rm -f G.*par2
turbo_memory=$( { /usr/bin/time -f %M "$turbo" create -q -s"$slice" -r10 G.par2 $(parts G) > /dev/null; } 2>&1 )
echo "peak resident memory: korvande -r ${ours_memory} KiB, par2-turbo create ${turbo_memory} KiB"

mv input original
mkdir -p aside
check_with() { "$korvande" -c S; }
check_without() { mv S.*par2 aside/; "$korvande" -c S; mv aside/* .; }
samples=()
for ((i = 0; i < runs; i++)); do sample with check_with; sample without check_without; done
report with without "-c intact, recovery files beside vs none"

rejoin_intact() { rm -f input; "$korvande" -u S; }
rejoin_lost() { rm -f input; mv S.004 aside/; "$korvande" -u S; mv aside/S.004 .; }
turbo_repair_cat() { mv G.004 aside/; "$turbo" repair -q G.par2 && cat $(parts G) > rebuilt; rm -f rebuilt G.*.1; mv aside/G.004 G.004 2>/dev/null || true; }
samples=()
for ((i = 0; i < runs; i++)); do sample lost rejoin_lost; sample intact rejoin_intact; sample turbo turbo_repair_cat; done
report lost intact "-u one part lost vs -u intact"
report lost turbo "-u one part lost vs par2-turbo repair + cat"
rm -f input
mv original input

if [ "${BENCH_DEBIAN_PAR2:-}" = 1 ] && command -v par2 > /dev/null; then
  samples=()
  sample ours korvande_recovery
  rm -f G.*par2
  sample debian par2 create -q -s"$slice" -r10 G.par2 $(parts G)
  report ours debian "korvande -r 10% vs Debian par2 create (once)"
fi
