#!/usr/bin/env bash
# Builds briso for s390x, a big-endian machine, links it statically, runs it
# under qemu-s390x-static, and compares every byte it writes with what the
# native build writes, on a handful of files: zeros, random bytes, an .EXE,
# the demo program, and calls and jumps in every place of a block; in a
# single search and in a dialogue piped in.
#
# Usage: big_endian_check.sh NATIVE_BRISO SOURCE_DIR VERSION
# Skipped (77) when the cross compiler (g++-s390x-linux-gnu) or the emulator
# (qemu-user-static) is missing.
set -uo pipefail
native=$(realpath "$1")
source=$(realpath "$2")
version=$3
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
sources=$(cd "$source" && ls driver/*.cc search/*.cc platform/*.cc | grep -v '_test\.cc$')
(cd "$source" && $cross -std=c++20 -O2 -static -I. -I"$folder/generated" $sources \
  -o "$folder/briso") || { echo "FAILED: the cross build"; exit 1; }

cd "$folder"
head -c $((0xF800)) /dev/zero >zeros.com
head -c 70000 /dev/urandom >random.com
# Calls, jumps and words at every alignment, and the same as an .EXE of a
# 20h-paragraph header.
for i in $(seq 0 40); do printf "\\xE8\\x$(printf %02x "$i")\\x00\\xE9\\xFD\\xFF\\x34\\x12\\x90"; done >mixed.com
{ printf 'MZ\0\0\0\0\0\0\x20\0'; head -c 502 /dev/zero; cat mixed.com; } >mixed.exe
cp "$source/examples/demo.com" demo.com

# run NAME ARGS...: both builds, standard input from `input`, compared.
run() {
  local name=$1
  shift
  setsid "$native" "$@" <input >native.out 2>native.err
  local native_status=$?
  setsid "$qemu" ./briso "$@" <input >cross.out 2>cross.err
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

exit $((failures > 0))
