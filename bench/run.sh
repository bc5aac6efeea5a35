#!/bin/bash
# Every performance figure of the project in one run:
# - the checksum kernel against the byte-at-a-time reference (Google Benchmark);
# - whole-process timing of split, check and rejoin against the standard tools
#   that move the same bytes (and -c against openssl dgst of the parts on
#   every processor at once, through xargs -P), on a file of random bytes in
#   /dev/shm (page cache, no disk). The commands of each comparison run alternately in the
#   same loop so that machine noise falls on both; the figure is the ratio of
#   medians;
# - the floor of a split and of a rejoin on this machine, for each way of
#   moving the bytes: the processor time of the least work each must do (move
#   the bytes as cat or as GNU split does, read and hash them as -c does) over
#   the processors, against the rivals' time: the best ratio a program built
#   that way could reach here;
# - the same on an XFS file system with reflink (a loop-mounted image, as
#   root; skipped with a message elsewhere), where split and rejoin let the
#   kernel share blocks: there also against dd reading the input, -u against
#   -c, and the new space each takes;
# - split, -c and -u against an earlier build (a git revision, built here, or
#   a build directory: one without PREFIX.SHA shows what the parts' SHA-256
#   costs, the landed one what a change costs), and -c against sha256sum -c
#   of the parts; in /dev/shm once with the processor's SHA extensions and
#   once with OpenSSL told to leave them alone, as on the many processors
#   without them, once with both held to one processor (taskset -c 0); then
#   on ext4 and XFS with reflink loop images (as root);
# - what a durable split costs ("Finished." means every part, the manifest,
#   the list and the directory are on the disk): the split against the same
#   program with its fsync and sync_file_range made no-ops by eatmydata, and
#   against cp of the input followed by sync, in /dev/shm and on ext4 and
#   XFS loop images (as root);
# - peak resident memory of each operation, for that file and for a sparse
#   4 GiB one, to show that it does not grow with the input; and the peak of
#   its own memory, without the library files' pages that the resident set
#   also counts.
#
#   bench/run.sh [build-dir] [runs] [size-MiB] [earlier-revision-or-build-dir]
set -euo pipefail
build=${1:-build}
runs=${2:-11}
size_mib=${3:-1024}
earlier=${4:-}
repo=$(cd "$(dirname "$0")/.." && pwd)
korvande=$(realpath "$build/korvande")
earlier_korvande=""
if [ -n "$earlier" ] && [ -x "$earlier/korvande" ]; then
  earlier_korvande=$(realpath "$earlier/korvande")
elif [ -n "$earlier" ]; then
  earlier_tree=/var/tmp/korvande-bench-earlier
  rm -rf "$earlier_tree"
  git -C "$repo" worktree add -f -q "$earlier_tree/src" "$earlier"
  cmake -S "$earlier_tree/src" -B "$earlier_tree/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKORVANDE_TESTS=OFF -DKORVANDE_DOS=OFF -DKORVANDE_WINDOWS=OFF > /dev/null
  cmake --build "$earlier_tree/build" --target korvande > /dev/null
  earlier_korvande=$earlier_tree/build/korvande
fi
if [ -x "$build/bench/checksum_bench" ]; then
  "$build/bench/checksum_bench" --benchmark_min_time=0.2 --benchmark_color=false 2>/dev/null | tail -2
else
  echo "checksum kernel: $build/bench/checksum_bench not built (needs libbenchmark-dev)"
fi
work=$(mktemp -d /dev/shm/korvande-bench-XXXXXX)
xfs_image=$(mktemp /var/tmp/korvande-bench-xfs-XXXXXX)
cleanup() {
  cd /
  local m
  for m in xfs ext4; do
    if mountpoint -q "$work/$m" 2>/dev/null; then umount "$work/$m"; fi
  done
  rm -rf "$work" "$xfs_image"
  if [ -n "${earlier_tree:-}" ]; then
    git -C "$repo" worktree remove --force "$earlier_tree/src" 2> /dev/null || true
    rm -rf "$earlier_tree"
  fi
}
trap cleanup EXIT
cd "$work"
head -c "$((size_mib * 1048576))" /dev/urandom > input
part=$((100 * 1048576))

# shellcheck source=bench/timing.sh
. "$repo/bench/timing.sh"
clean() { rm -f S.* G.* copy rebuilt input.KVP; }
# Runs the commands named, each with its outputs removed first, starting
# with the i-th: every command goes first as often as the others. (On virtual
# machines the first writer after memory was freed can pay seconds to have it
# mapped again; a fixed order would put that on one side.)
round() {  # i name...
  local i=$1 n k name
  shift
  n=$#
  local names=("$@")
  for ((k = 0; k < n; k++)); do
    name=${names[$(((i + k + n) % n))]}
    prepare_$name
    if ((i < 0)); then "$name" > /dev/null 2>&1; else sample "$name" "$name"; fi
  done
}

declare -A samples
sample() {  # name command...
  local name=$1
  shift
  samples[$name]+="$(microseconds "$@") "
}
least() { sort -n | head -1; }
report() {  # ours theirs label
  local a b c d
  a=$(median_of "$1")
  b=$(median_of "$2")
  c=$(tr ' ' '\n' <<< "${samples[$1]}" | grep . | least)
  d=$(tr ' ' '\n' <<< "${samples[$2]}" | grep . | least)
  awk -v a="$a" -v b="$b" -v c="$c" -v d="$d" -v l="$3" 'BEGIN {
    printf "%-44s %8.1f ms %8.1f ms  ratio %.3f   (fastest runs: ratio %.3f)\n", l, a / 1000, b / 1000, a / b, c / d }'
}

parts() { local f; for f in S.[0-9][0-9][0-9]; do [ "$f" != S.000 ] && echo "$f"; done; }

# run_on: empty, or taskset -c 0 for the figures at one processor.
run_on=""
split_set() { $run_on "$korvande" input S "$part"; }
dd_copy() { dd if=input of=copy bs=36864 status=none; }
dd_read_input() { dd if=input of=/dev/null bs=36864 status=none; }
prepare_dd_read_input() { :; }
gnu_split() { split -b "$part" -d -a 3 --numeric-suffixes=1 input G.; }
prepare_split_set() { rm -f S.*; }
prepare_dd_copy() { rm -f copy; }
prepare_gnu_split() { rm -f G.*; }

check_set() { $run_on "$korvande" -c S; }
# The one-liner that hashes the parts on every processor at once.
xargs_sha256() { parts | xargs -P "$(nproc)" -n1 openssl dgst -sha256; }
prepare_xargs_sha256() { :; }
dd_read_parts() { local f; for f in $(parts); do dd if="$f" of=/dev/null bs=36864 status=none; done; }
cksum_input() { cksum original; }
prepare_check_set() { :; }
prepare_dd_read_parts() { :; }
prepare_cksum_input() { :; }

rejoin_set() { $run_on "$korvande" -u S; }
cat_parts() { cat $(parts) > rebuilt; }
# What a rejoin does on a file system that shares blocks: clone the parts
# into one file, then read back what landed there.
cat_parts_read_back() { cat $(parts) > rebuilt && dd if=rebuilt of=/dev/null bs=36864 status=none; }
prepare_cat_parts_read_back() { rm -f rebuilt; }
dd_parts() { local f; for f in $(parts); do dd if="$f" bs=36864 status=none; done > rebuilt; }
prepare_rejoin_set() { rm -f input input.KVP; }
prepare_cat_parts() { rm -f rebuilt; }
prepare_dd_parts() { rm -f rebuilt; }

# Times every comparison in the current directory, which holds `input`.
# Each loop starts with one untimed round.
compare_all() {  # extra-split-rivals...; extra rejoin rivals in rejoin_rivals
  samples=()
  for ((i = -1; i < runs; i++)); do round "$i" split_set dd_copy gnu_split "$@"; done
  clean
  split_set > /dev/null
  mv input original
  for ((i = -1; i < runs; i++)); do round "$i" check_set dd_read_parts cksum_input "${check_rivals[@]}"; done
  for ((i = -1; i < runs; i++)); do round "$i" rejoin_set cat_parts dd_parts "${rejoin_rivals[@]}"; done
  rm -f input
  mv original input
}

rejoin_rivals=()
check_rivals=(xargs_sha256)
compare_all
echo "input ${size_mib} MiB in /dev/shm, parts of 100 MiB, $runs runs each; median korvande, median other, ratio"
report split_set dd_copy "split vs dd bs=36864 copy"
report split_set gnu_split "split vs GNU split -b"
report check_set dd_read_parts "-c vs dd bs=36864 reading the parts"
report check_set cksum_input "-c vs cksum of the file"
report check_set xargs_sha256 "-c vs openssl dgst of the parts, xargs -P nproc"
report rejoin_set cat_parts "-u vs cat of the parts"
report rejoin_set dd_parts "-u vs dd bs=36864 of the parts into one file"

# The least time a split and a rejoin can take here. Each must move every
# byte, and must read and hash every byte as -c does. Moving the bytes in the
# kernel (cat's way, and the program's on Linux) costs cat's processor time,
# and the reading is then a read back; moving them by read and write (GNU
# split's way) costs GNU split's processor time, and the reading is then
# already done, so -c's less that of dd reading the parts. The processor time
# of either, spread perfectly over every processor, is its floor; its ratio to
# the rival's time is the best ratio any program built that way could reach on
# this machine.
cpu_sample() {  # name command...: user + system time, in microseconds
  local name=$1
  shift
  local TIMEFORMAT="%3U %3S"
  { time "$@" > /dev/null 2>&1; } 2> "$work/cpu"
  samples[$name]+="$(awk '{ printf "%d", ($1 + $2) * 1000000 }' "$work/cpu") "
}
cat_input() { cat input > copy; }
floor_bench() {
  local i
  samples=()
  for ((i = 0; i < runs; i++)); do
    rm -f copy
    cpu_sample cpu_cat_input cat_input
    rm -f copy G.*
    cpu_sample cpu_gnu_split gnu_split
    rm -f G.*
    sample gnu_split gnu_split
    rm -f S.*
    sample split_set split_set
  done
  rm -f copy G.*
  mv input original
  for ((i = 0; i < runs; i++)); do
    cpu_sample cpu_check check_set
    cpu_sample cpu_read_parts dd_read_parts
    rm -f rebuilt
    cpu_sample cpu_cat_parts cat_parts
    rm -f rebuilt
    sample cat_parts cat_parts
    rm -f input input.KVP
    sample rejoin_set rejoin_set
  done
  rm -f input rebuilt
  mv original input
  clean
  echo "floors, ${size_mib} MiB in /dev/shm, parts of 100 MiB, $runs runs each"
  awk -v p="$(nproc)" -v ci="$(median_of cpu_cat_input)" -v cg="$(median_of cpu_gnu_split)" -v cc="$(median_of cpu_check)" \
    -v cr="$(median_of cpu_read_parts)" -v cp="$(median_of cpu_cat_parts)" -v g="$(median_of gnu_split)" -v s="$(median_of split_set)" \
    -v c="$(median_of cat_parts)" -v u="$(median_of rejoin_set)" 'BEGIN {
    printf "processor time (ms): cat of the input %.0f, GNU split %.0f, -c %.0f, dd reading the parts %.0f, cat of the parts %.0f; %d processors\n", ci / 1000, cg / 1000, cc / 1000, cr / 1000, cp / 1000, p
    printf "%-44s %8.1f ms  split vs GNU split %.3f\n", "median split", s / 1000, s / g
    printf "%-44s %8.1f ms  floor vs GNU split %.3f\n", "floor, kernel copy and read back", (ci + cc) / p / 1000, (ci + cc) / p / g
    printf "%-44s %8.1f ms  floor vs GNU split %.3f\n", "floor, read and write, hashed from the buffer", (cg - cr + cc) / p / 1000, (cg - cr + cc) / p / g
    printf "%-44s %8.1f ms  -u vs cat of the parts %.3f\n", "median -u", u / 1000, u / c
    printf "%-44s %8.1f ms  floor vs cat of the parts %.3f\n", "floor, kernel copy and read back", (cp + cc) / p / 1000, (cp + cc) / p / c
    printf "%-44s %8.1f ms  floor vs cat of the parts %.3f\n", "floor, read and write, hashed from the buffer", (cg - cr + cc) / p / 1000, (cg - cr + cc) / p / c
  }'
}
floor_bench

earlier_split_set() { $run_on "$earlier_korvande" input S "$part"; }
prepare_earlier_split_set() { rm -f S.*; }
earlier_check_set() { $run_on "$earlier_korvande" -c S; }
prepare_earlier_check_set() { :; }
earlier_rejoin_set() { $run_on "$earlier_korvande" -u S; }
prepare_earlier_rejoin_set() { rm -f input input.KVP; }
sha256sum_parts() { sha256sum --quiet -c S.SHA; }
prepare_sha256sum_parts() { :; }
hash_bench() {  # label
  samples=()
  for ((i = -1; i < runs; i++)); do round "$i" split_set earlier_split_set; done
  clean
  split_set > /dev/null
  mv input original
  for ((i = -1; i < runs; i++)); do round "$i" check_set earlier_check_set sha256sum_parts; done
  for ((i = -1; i < runs; i++)); do round "$i" rejoin_set earlier_rejoin_set; done
  rm -f input
  mv original input
  clean
  echo "$1"
  report split_set earlier_split_set "split vs the earlier build"
  report check_set earlier_check_set "-c vs the earlier build"
  report check_set sha256sum_parts "-c vs sha256sum -c of the parts"
  report rejoin_set earlier_rejoin_set "-u vs the earlier build"
}
# The same on a disk's file systems: what flushing and naming cost there.
earlier_on_disks() {
  on_disk_images 6 hash_bench "against the earlier build," ""
}
if [ -n "$earlier_korvande" ]; then
  hash_bench "against the earlier build, ${size_mib} MiB in /dev/shm, with the SHA extensions where the processor has them"
  # Bit 29 of the second word is the SHA extensions (CPUID leaf 7, EBX); the
  # program then takes the system's digest, as where they are missing.
  export OPENSSL_ia32cap=":~0x20000000" KORVANDE_SHA256=system
  hash_bench "against the earlier build, ${size_mib} MiB in /dev/shm, without the SHA extensions (OPENSSL_ia32cap, KORVANDE_SHA256=system)"
  unset OPENSSL_ia32cap KORVANDE_SHA256
  run_on="taskset -c 0"
  hash_bench "against the earlier build, ${size_mib} MiB in /dev/shm, both on one processor (taskset -c 0)"
  run_on=""
fi

free_bytes() { sync; df -B1 --output=avail . | tail -1; }
space() {  # label command...: the new space a command takes, in % of the input
  local label=$1 before after
  shift
  before=$(free_bytes)
  "$@" > /dev/null 2>&1
  after=$(free_bytes)
  awk -v b="$before" -v a="$after" -v s="$((size_mib * 1048576))" -v l="$label" 'BEGIN {
    printf "%-44s %8.1f MiB = %.2f %% of the input\n", l, (b - a) / 1048576, 100 * (b - a) / s }'
}
xfs_bench() {
  truncate -s "$((size_mib * 8 + 2048))M" "$xfs_image"
  mkdir -p "$work/xfs"
  if ! mkfs.xfs -q -f -m reflink=1 "$xfs_image" > /dev/null 2>&1 || ! mount -o loop "$xfs_image" "$work/xfs" 2> /dev/null; then
    echo "XFS with reflink: skipped (needs xfsprogs and root to mount a loop image)"
    return
  fi
  mv "$work/input" "$work/xfs/input"
  cd "$work/xfs"
  rejoin_rivals=(cat_parts_read_back)
  check_rivals=()
  compare_all dd_read_input
  echo "input ${size_mib} MiB on XFS with reflink, parts of 100 MiB, $runs runs each"
  report split_set dd_read_input "split vs dd bs=36864 reading the input"
  report split_set gnu_split "split vs GNU split -b"
  report split_set dd_copy "split vs dd bs=36864 copy"
  report split_set check_set "split (reading each part back) vs -c of it"
  report rejoin_set check_set "-u vs -c of the same set"
  report rejoin_set cat_parts "-u vs cat of the parts"
  report rejoin_set cat_parts_read_back "-u vs cat of the parts, then dd reading it"
  report check_set dd_read_parts "-c vs dd bs=36864 reading the parts"
  clean
  space "new space of GNU split -b, for comparison" gnu_split
  space "new space of a split" split_set
  mv input original
  space "new space of a rejoin (-u)" rejoin_set
  rm -f input
  mv original "$work/input"
  clean
  cd "$work"
  umount "$work/xfs"
}
xfs_bench

split_unflushed() { eatmydata "$korvande" input S "$part"; }
prepare_split_unflushed() { rm -f S.*; }
cp_sync() { cp input copy && sync -f copy; }
prepare_cp_sync() { rm -f copy; }
durable_round() {  # label
  samples=()
  for ((i = -1; i < runs; i++)); do round "$i" split_set split_unflushed cp_sync; done
  clean
  echo "$1"
  report split_set split_unflushed "split vs the same without flushes (eatmydata)"
  report split_set cp_sync "split vs cp of the input, then sync"
}
make_file_system() {  # type image
  case $1 in
    ext4) mkfs.ext4 -q -F "$2" ;;
    xfs) mkfs.xfs -q -f -m reflink=1 "$2" ;;
  esac > /dev/null 2>&1
}
# Runs `$2 label` on an ext4 and an XFS (with reflink) loop image, as root,
# each `$1` times the input in size, with `input` moved there meanwhile; the
# label is `$3`, the image and `$4`.
on_disk_images() {  # size-factor command label-start label-end
  local fs image
  for fs in ext4 xfs; do
    image=$(mktemp /var/tmp/korvande-bench-$fs-XXXXXX)
    truncate -s "$((size_mib * $1 + 2048))M" "$image"
    mkdir -p "$work/$fs"
    if ! make_file_system "$fs" "$image" || ! mount -o loop "$image" "$work/$fs" 2> /dev/null; then
      echo "$3 on $fs: skipped (needs mkfs.$fs and root to mount a loop image)"
      rm -f "$image"
      continue
    fi
    mv "$work/input" "$work/$fs/input"
    cd "$work/$fs"
    "$2" "$3 ${size_mib} MiB on an $fs loop image$4"
    mv input "$work/input"
    cd "$work"
    umount "$work/$fs"
    rm -f "$image"
  done
}
durable_bench() {
  if ! command -v eatmydata > /dev/null; then
    echo "durable split: skipped (needs eatmydata)"
    return
  fi
  durable_round "durable split, ${size_mib} MiB in /dev/shm, parts of 100 MiB, $runs runs each"
  on_disk_images 4 durable_round "durable split," ", parts of 100 MiB, $runs runs each"
}
durable_bench
if [ -n "$earlier_korvande" ]; then
  earlier_on_disks
else
  echo "against an earlier build: give an earlier revision or build as the fourth argument to compare"
fi

peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
# The resident set also counts the clean pages of the libraries' files
# (libcrypto's, mostly), which every process that maps them shares; the
# program's own memory is what is private and dirty, sampled every 10 ms.
own_peak() {
  local pid most=0 now
  "$@" > /dev/null 2>&1 &
  pid=$!
  while kill -0 "$pid" 2> /dev/null; do
    now=$(awk '/^Private_Dirty/ { print $2 }' "/proc/$pid/smaps_rollup" 2> /dev/null || true)
    if [ -n "$now" ] && [ "$now" -gt "$most" ]; then most=$now; fi
    sleep 0.01
  done
  wait "$pid" || true
  echo "$most"
}
peaks() {  # measure input prefix part-size
  local split check rejoin
  split=$("$1" "$korvande" "$2" "$3" "$4")
  check=$("$1" "$korvande" -c "$3")
  mv "$2" "$2.orig"
  rejoin=$("$1" "$korvande" -u "$3")
  mv "$2.orig" "$2"
  echo "split $split, -c $check, -u $rejoin"
}
clean
echo "peak resident memory (KiB), ${size_mib} MiB input: $(peaks peak input S "$part")"
clean
echo "peak of its own memory, private and dirty (KiB), ${size_mib} MiB input: $(peaks own_peak input S "$part")"
clean
rm -f input
truncate -s 4G big
echo "peak resident memory (KiB), 4 GiB input: $(peaks peak big B 1000000000)"
rm -f B.*
echo "peak of its own memory, private and dirty (KiB), 4 GiB input: $(peaks own_peak big B 1000000000)"
