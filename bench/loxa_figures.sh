#!/usr/bin/env bash
# Whole runs of loxa refs against their goals: one file of 62 KB against the
# read floor (bench/floor.c: open, read the file, write what loxa writes),
# dynamic and static alike; 2,000 such files, and one flat file of 1 GB,
# against ripgrep counting the address's two bytes (rg -a --count-matches),
# which finds only the data words where loxa finds every default kind at
# once. Then loxa map of a 62 KB file of random bytes against a floor that
# reads it and writes as many bytes as the map, and loxa entries against the
# read floor, dynamic and static alike. The other images come from
# bench/images.c: the same code-like bytes on every run, in a temporary
# folder that is removed at the end, and in the page cache after the
# warm-up. Each pair is run in turn, A B A B, by bench/alternate.c; each
# figure is printed with its goal. Peak memory comes from /usr/bin/time, a
# median of nine runs, also at the thread counts of a small and a large
# machine.
#
# Usage: bench/loxa_figures.sh LOXA STATIC_LOXA [ROUNDS]
#   LOXA         the default build, dynamically linked
#   STATIC_LOXA  the same, linked statically (make STATIC=1)
#   ROUNDS       pairs for the one-file figures (300); the larger ones take fewer
# Needs a C compiler, the static C library (libc6-dev), /usr/bin/time, about
# 1.2 GB in $TMPDIR (or /tmp), and Debian's ripgrep for the comparisons with
# it (skipped without it).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
rounds=${3:-300}
folder=$(mktemp -d "${TMPDIR:-/tmp}/loxa-bench-XXXXXX")
trap 'rm -rf "$folder"' EXIT
# Started from the same folder as the floors: where a program lies changes
# its start by a few per cent here.
cp "$1" "$folder/loxa"
cp "$2" "$folder/loxa-static"
cd "$folder"
loxa=$folder/loxa
static=$folder/loxa-static

cc -O2 -o alternate "$here/alternate.c"
cc -O2 -o floor "$here/floor.c"
cc -O2 -static -o floor-static "$here/floor.c"
cc -O2 -o images "$here/images.c"

# A typical address, and its two bytes for ripgrep, low byte first.
address=1234
pattern='(?-u:\x34\x12)'
size=$((0xF800))
./images one.com "$size"
mkdir many
./images many 2000 "$size"
./images big.com $((1 << 30))
bytes=$("$loxa" refs "$address" one.com | wc -c)
rg=$(command -v rg || true)

# figure TITLE GOAL ROUNDS A-ARGS... -- B-ARGS...: the pair's medians and
# ratios, and whether the ratio of the medians is within the goal.
figure() {
  local title=$1 goal=$2 n=$3
  shift 3
  echo "== $title"
  local report
  report=$(./alternate "$n" "$@")
  echo "$report"
  local ratio
  ratio=$(sed -n 's/^ratio of the medians A\/B: \([0-9.]*\);.*/\1/p' <<<"$report")
  awk -v r="$ratio" -v g="$goal" \
    'BEGIN { printf "goal: at most %.2fx; %.3fx %s\n", g, r, r <= g ? "holds" : "MISSED" }'
}

figure "1. one 62 KB file, typical address: loxa refs $address one.com (A) against the read floor (B)" \
  1.15 "$rounds" "$loxa" refs "$address" one.com -- ./floor one.com "$bytes"
figure "1. the same, static (A) against the static read floor (B)" \
  1.15 "$rounds" "$static" refs "$address" one.com -- ./floor-static one.com "$bytes"
if [ -n "$rg" ]; then
  figure "2. 2,000 files of 62 KB, default kinds and threads: loxa refs -c -r (A) against rg -a --count-matches (B)" \
    1.5 40 "$loxa" refs -c -r "$address" many -- "$rg" -a --count-matches "$pattern" many
  figure "3. one flat file of 1 GB: loxa refs -c (A) against rg -a --count-matches (B)" \
    1.5 15 "$loxa" refs -c "$address" big.com -- "$rg" -a --count-matches "$pattern" big.com
  figure "3. the same, each reference a line: loxa refs, the file in parts on the threads (A) against rg (B)" \
    1.5 15 "$loxa" refs "$address" big.com -- "$rg" -a --count-matches "$pattern" big.com
  # As on a small machine: two threads each. (With -c a file is searched
  # whole, on one thread, as ripgrep searches one file.)
  echo "== 2,000 files, two threads each (A: loxa -j 2, B: rg -j 2; no goal)"
  ./alternate 20 "$loxa" refs -c -r -j 2 "$address" many -- "$rg" -a --count-matches -j 2 "$pattern" many
  echo "== 1 GB in parts on two threads (A: loxa refs -j 2, B: rg; no goal)"
  ./alternate 10 "$loxa" refs -j 2 "$address" big.com -- "$rg" -a --count-matches "$pattern" big.com
else
  echo "== 2. and 3. skipped: rg (Debian's ripgrep) is not installed"
fi

pair() {
  echo "== $1"
  shift
  ./alternate "$rounds" "$@"
}
# map and entries on random bytes (the same on every run), whose map has as
# many targets as that of a program: one for every 11 bytes or so.
./images -r random.com "$size"
map_bytes=$("$loxa" map random.com | wc -c)
echo "loxa map random.com writes $map_bytes bytes"
pair "loxa map of one 62 KB file (A) against the floor that writes as many bytes (B)" \
  "$loxa" map random.com -- ./floor random.com "$map_bytes"
pair "loxa map, static (A) against the static floor that writes as many bytes (B)" \
  "$static" map random.com -- ./floor-static random.com "$map_bytes"
pair "loxa entries of one 62 KB file (A) against the read floor (B)" \
  "$loxa" entries random.com -- ./floor random.com
pair "loxa entries, static (A) against the static read floor (B)" \
  "$static" entries random.com -- ./floor-static random.com

# The median of nine peaks, whatever the run's status (entries of an image
# without any is 1).
peak() {
  for _ in $(seq 9); do
    { setsid /usr/bin/time -f %M "$@" </dev/null 2>&1 >/dev/null || true; } | tail -1
  done | sort -n | sed -n 5p
}
# peak_row NAME ARGS...: a row of the table of peaks, with the goal.
peak_row() {
  local name=$1
  shift
  local kb
  kb=$(peak "$@")
  printf '%-44s %7s kB  %s\n' "$name" "$kb" "$([ "$kb" -le 16384 ] && echo holds || echo MISSED)"
}
echo "== 4. peak resident size, median of nine runs (goal: at most 16,384 kB for loxa)"
peak_row "loxa refs $address one.com" "$loxa" refs "$address" one.com
peak_row "loxa refs -c -r $address many" "$loxa" refs -c -r "$address" many
peak_row "loxa refs -c $address big.com" "$loxa" refs -c "$address" big.com
peak_row "loxa refs -c -r -j 2 $address many" "$loxa" refs -c -r -j 2 "$address" many
peak_row "loxa refs -c -r -j 16 $address many" "$loxa" refs -c -r -j 16 "$address" many
peak_row "loxa refs -c -r -j 64 $address many" "$loxa" refs -c -r -j 64 "$address" many
# Every zero word of the folder, written out: the ordered output's budget at work.
peak_row "loxa refs -r -j 16 0 many" "$loxa" refs -r -j 16 0 many
# The large file in parts on 64 threads at once: what each holds of a large file.
peak_row "loxa refs $address big.com" "$loxa" refs "$address" big.com
peak_row "loxa refs -j 64 $address big.com" "$loxa" refs -j 64 "$address" big.com
peak_row "loxa map random.com" "$loxa" map random.com
peak_row "loxa entries random.com" "$loxa" entries random.com
peak_row "loxa entries --flat big.com" "$loxa" entries --flat big.com
if [ -n "$rg" ]; then
  printf '%-44s %7s kB\n' "rg -a --count-matches on big.com" \
    "$(peak "$rg" -a --count-matches "$pattern" big.com)"
fi
