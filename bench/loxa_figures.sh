#!/usr/bin/env bash
# Whole runs of loxa refs against what they are held to, each pair run in
# turn, A B A B, by bench/alternate.c: one file of 62 KB against the read
# floor (bench/floor.c), dynamic and static alike; 2,000 such files in a folder, in the page cache,
# against ripgrep counting the address's two bytes at its default threads;
# one flat file of 1 GB against ripgrep likewise. loxa map of the 62 KB
# file against a floor that reads it and writes as many bytes as the map,
# and loxa entries against the read floor, dynamic and static alike. Then
# the peak resident size of each loxa run, a median of nine.
#
# Usage: bench/loxa_figures.sh LOXA STATIC_LOXA [ROUNDS]
#   LOXA         the default build, dynamically linked
#   STATIC_LOXA  the same, linked statically (make STATIC=1)
# Needs a C compiler, the static C library, ripgrep (rg) and /usr/bin/time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
loxa=$(realpath "$1")
static=$(realpath "$2")
rounds=${3:-20}
rg=$(command -v rg) || { echo "ripgrep (rg) is not installed" >&2; exit 1; }
folder=$(mktemp -d /tmp/loxa-bench-XXXXXX)
trap 'rm -rf "$folder"' EXIT
cd "$folder"

cc -O2 -o alternate "$here/alternate.c"
cc -O2 -o floor "$here/floor.c"
cc -O2 -static -o floor-static "$here/floor.c"

head -c $((0xF800)) /dev/urandom >random.com
mkdir many
for i in $(seq -w 0 1999); do head -c $((0xF800)) /dev/urandom >"many/f$i.com"; done
head -c $((1 << 30)) /dev/urandom >large.bin
# Read once, so that every run finds them in the page cache.
cat random.com many/* large.bin >/dev/null

pair() {
  echo "== $1"
  shift
  ./alternate "$rounds" "$@" | grep -v ' kB peak' || true
}

pair "one 62 KB file, typical address (A) against the read floor (B)" \
  "$loxa" refs 1234 random.com -- ./floor random.com
pair "one 62 KB file, static (A) against the static read floor (B)" \
  "$static" refs 1234 random.com -- ./floor-static random.com
pair "2,000 files of 62 KB, default kinds and threads (A) against rg -a --count-matches (B)" \
  "$loxa" refs -r 1234 many -- "$rg" -a --count-matches '\x34\x12' many
pair "one flat file of 1 GB (A) against rg -a --count-matches (B)" \
  "$loxa" refs --flat 1234 large.bin -- "$rg" -a --count-matches '\x34\x12' large.bin

# The map of random bytes has as many targets as that of a program: one for
# every 11 bytes or so.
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

peak() {
  for _ in $(seq 9); do setsid /usr/bin/time -f %M "$@" </dev/null 2>&1 >/dev/null | tail -1; done |
    sort -n | sed -n 5p
}
echo "== peak resident size, median of nine runs"
printf '%-40s %6s kB\n' "loxa refs 1234 random.com" "$(peak "$loxa" refs 1234 random.com)"
printf '%-40s %6s kB\n' "loxa refs -r 1234 many" "$(peak "$loxa" refs -r 1234 many)"
printf '%-40s %6s kB\n' "loxa refs --flat 1234 large.bin" \
  "$(peak "$loxa" refs --flat 1234 large.bin)"
printf '%-40s %6s kB\n' "loxa map random.com" "$(peak "$loxa" map random.com)"
printf '%-40s %6s kB\n' "loxa entries random.com" "$(peak "$loxa" entries random.com)"
printf '%-40s %6s kB\n' "loxa entries --flat large.bin" "$(peak "$loxa" entries --flat large.bin)"
