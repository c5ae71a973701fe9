#!/usr/bin/env bash
# Whole runs of briso against the floors that this script builds from a few
# lines of C (bench/floor.c): one that opens the file, reads a window and
# exits; one that also makes and writes as many bytes as briso's worst case.
# Each pair of commands is run in turn, A B A B, by bench/alternate.c, so that
# the machine's drift falls on both alike; it prints the medians, the ratio of
# the medians and the median of the pair-by-pair ratios. Peak memory comes
# from /usr/bin/time, a median of nine runs.
#
# Usage: bench/whole_process.sh BRISO STATIC_BRISO AVX2_BRISO [ROUNDS]
#   BRISO         the default build: dynamically linked, the portable scan
#   STATIC_BRISO  the same, linked statically (make STATIC=1)
#   AVX2_BRISO    with the AVX2 copy of the block search and its dispatch
# Needs a C compiler, the static C library (libc6-dev) and /usr/bin/time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
briso=$(realpath "$1")
static=$(realpath "$2")
avx2=$(realpath "$3")
rounds=${4:-300}
folder=$(mktemp -d /tmp/loxa-bench-XXXXXX)
trap 'rm -rf "$folder"' EXIT
cd "$folder"

cc -O2 -o alternate "$here/alternate.c"
cc -O2 -o floor "$here/floor.c"
cc -O2 -static -o floor-static "$here/floor.c"

# A full window of random bytes: the typical search, a few references. One of
# zeros: the worst case, an entry at every position when searched for 0000.
head -c $((0xF800)) /dev/urandom >random.com
head -c $((0xF800)) /dev/zero >zeros.com
bytes=$(setsid "$briso" zeros.com 100 0 2>/dev/null </dev/null | wc -c)
echo "worst-case output: $bytes bytes"

pair() {
  echo "== $1"
  shift
  ./alternate "$rounds" "$@" | grep -v ' kB peak' || true
}

pair "typical search (A) against the read floor (B), both dynamic" \
  "$briso" random.com 100 1234 -- ./floor random.com
pair "worst case (A) against the read-and-write floor (B), both dynamic" \
  "$briso" zeros.com 100 0 -- ./floor zeros.com "$bytes"
pair "typical search, static (A) against the static read floor (B)" \
  "$static" random.com 100 1234 -- ./floor-static random.com
pair "worst case, static (A) against the static read-and-write floor (B)" \
  "$static" zeros.com 100 0 -- ./floor-static zeros.com "$bytes"
pair "typical search: static (A) against dynamic (B)" \
  "$static" random.com 100 1234 -- "$briso" random.com 100 1234
pair "typical search: AVX2 copy with its dispatch (A) against the portable copy alone (B)" \
  "$avx2" random.com 100 1234 -- "$briso" random.com 100 1234
pair "worst case: AVX2 copy with its dispatch (A) against the portable copy alone (B)" \
  "$avx2" zeros.com 100 0 -- "$briso" zeros.com 100 0

# A dialogue piped in: its time grows with the answers, its memory does not.
for n in 1000 10000; do
  for ((i = 0; i < n; i++)); do echo 1234; done >"answers-$n.txt"
  echo >>"answers-$n.txt"
done
echo "== a dialogue of 10,000 piped answers (A) against one of 1,000 (B)"
./alternate 20 /bin/sh -c 'exec "$0" random.com <answers-10000.txt' "$briso" -- \
  /bin/sh -c 'exec "$0" random.com <answers-1000.txt' "$briso" | grep -v ' kB peak'

peak() {
  for _ in $(seq 9); do setsid /usr/bin/time -f %M "$@" </dev/null 2>&1 >/dev/null | tail -1; done |
    sort -n | sed -n 5p
}
echo "== peak resident size, median of nine runs"
printf '%-48s %6s kB\n' "briso random.com 100 1234" "$(peak "$briso" random.com 100 1234)"
printf '%-48s %6s kB\n' "briso zeros.com 100 0" "$(peak "$briso" zeros.com 100 0)"
printf '%-48s %6s kB\n' "floor zeros.com $bytes" "$(peak ./floor zeros.com "$bytes")"
printf '%-48s %6s kB\n' "briso random.com < 1,000 answers" \
  "$(peak /bin/sh -c 'exec "$0" random.com <answers-1000.txt' "$briso")"
printf '%-48s %6s kB\n' "briso random.com < 10,000 answers" \
  "$(peak /bin/sh -c 'exec "$0" random.com <answers-10000.txt' "$briso")"
