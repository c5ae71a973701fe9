#!/usr/bin/env bash
# Builds briso and loxa for s390x, a big-endian machine, links them
# statically, runs them under qemu-s390x-static, and compares every byte they
# write with what the native builds write, on a handful of files: zeros,
# random bytes, an .EXE, the demo program, and calls and jumps in every place
# of a block; briso in a single search and in a dialogue piped in, loxa's
# refs, map and entries.
#
# Usage: big_endian_check.sh NATIVE_BRISO SOURCE_DIR VERSION [NATIVE_LOXA]
# Skipped (77) when the cross compiler (g++-s390x-linux-gnu) or the emulator
# (qemu-user-static) is missing.
set -uo pipefail
native=$(realpath "$1")
source=$(realpath "$2")
version=$3
native_loxa=${4:+$(realpath "$4")}
cross=s390x-linux-gnu-g++
qemu=qemu-s390x-static
for tool in "$cross" "$qemu"; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is not installed: skipped"
    exit 77
  fi
done

folder=$(mktemp -d /tmp/loxa-big-endian-XXXXXX)
trap 'rm -rf "$folder"' EXIT
failures=0

mkdir "$folder/generated"
sed "s/@PROJECT_VERSION@/$version/" "$source/version.h.in" >"$folder/generated/version.h"
shared=$(cd "$source" && ls search/*.cc platform/*.cc | grep -v '_test\.cc$')
(cd "$source" && $cross -std=c++20 -O2 -static -I. -I"$folder/generated" $shared $(ls driver/*.cc | grep -v '_test\.cc$') \
  -o "$folder/briso") || { echo "FAILED: the cross build of briso"; exit 1; }
if [ -n "$native_loxa" ]; then
  (cd "$source" && $cross -std=c++20 -O2 -static -pthread -I. -I"$folder/generated" $shared \
    $(ls loxa/*.cc | grep -v '_test\.cc$') -o "$folder/loxa") ||
    { echo "FAILED: the cross build of loxa"; exit 1; }
fi

cd "$folder"
head -c $((0xF800)) /dev/zero >zeros.com
head -c 70000 /dev/urandom >random.com
# Calls, jumps and words at every alignment, and the same as an .EXE of a
# 20h-paragraph header.
for i in $(seq 0 40); do printf "\\xE8\\x$(printf %02x "$i")\\x00\\xE9\\xFD\\xFF\\x34\\x12\\x90"; done >mixed.com
{ printf 'MZ\0\0\0\0\0\0\x20\0'; head -c 502 /dev/zero; cat mixed.com; } >mixed.exe
# For loxa, an MZ program of three segments (0, CS 8 and SS 10h) with one
# relocation, whose load module is mixed.com.
{ printf 'MZ\x91\x01\x01\x00\x01\x00\x02\x00\x00\x00\xff\xff\x10\x00\x00\x01'
  printf '\x00\x00\x00\x00\x08\x00\x1c\x00\x00\x00\x04\x00\x00\x00'; cat mixed.com; } >segments.exe
cp "$source/examples/demo.com" demo.com

# run NAME ARGS...: both builds of briso, standard input from `input`,
# compared; with program=loxa, both builds of loxa.
program=briso
run() {
  local name=$1
  shift
  local built=$native
  [ "$program" = loxa ] && built=$native_loxa
  setsid "$built" "$@" <input >native.out 2>native.err
  local native_status=$?
  setsid "$qemu" "./$program" "$@" <input >cross.out 2>cross.err
  local cross_status=$?
  if [ "$native_status" == "$cross_status" ] && cmp -s native.out cross.out &&
    cmp -s native.err cross.err; then
    echo "ok: $name ($(stat -c %s native.out) bytes out, status $native_status)"
  else
    echo "FAILED: $name: status $native_status and $cross_status"
    cmp native.out cross.out
    cmp native.err cross.err
    failures=$((failures + 1))
  fi
}

: >input
run "zeros, every position" zeros.com 100 0
run "zeros, nothing" zeros.com 100 1234
run "random bytes" random.com 100 1234
run "random bytes, an address past the window" random.com 0 FFFF
run "calls and jumps" mixed.com 100 0103
run "data words" mixed.com 100 1234
run "an .EXE" mixed.exe 0 0003
run "the demo" demo.com 100 10D
printf '10D\n+\nzz\n\n0\n\n' >input
run "a dialogue piped in" demo.com
printf '1234\n0103\n\n' >input
run "a dialogue of calls and words" mixed.com

if [ -n "$native_loxa" ]; then
  program=loxa
  : >input
  run "loxa: zeros, every position" refs -k all 0 zeros.com
  run "loxa: calls and jumps, every kind" refs --json -k all 0103 mixed.com
  run "loxa: an .EXE, with a segment" refs -k all 0008:0003 segments.exe
  run "loxa: counts" refs -c -j1 10D random.com zeros.com demo.com
  run "loxa: the map" map -k all mixed.com segments.exe demo.com
  run "loxa: the map of the code kinds" map random.com mixed.com segments.exe
  run "loxa: entries" entries --all random.com segments.exe demo.com
fi

exit $((failures > 0))
