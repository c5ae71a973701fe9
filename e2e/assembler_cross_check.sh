#!/usr/bin/env bash
# Assembles the fixture programs with nasm, lets ndisasm list their near CALL
# and JMP instructions, and checks that briso reports every one of them for
# its target, with its kind and the address of its opcode.
#
# Usage: assembler_cross_check.sh BRISO FIXTURE_FOLDER
set -uo pipefail

if ! command -v nasm >/dev/null || ! command -v ndisasm >/dev/null; then
  echo "nasm is not installed: skipped"
  exit 77
fi

briso=$(realpath "$1")
fixtures=$2
folder=$(mktemp -d /tmp/loxa-nasm-XXXXXX)
trap 'rm -rf "$folder"' EXIT
checked=0
failures=0

# check FILE OFFSET SKIP: the image of FILE begins SKIP bytes in and is loaded
# at OFFSET (both hexadecimal).
check() {
  local file=$1 offset=$2 skip=$3 address bytes mnemonic target kind entry
  while read -r address bytes mnemonic target; do
    kind=$([ "${bytes:0:2}" == "E8" ] && echo "Call" || echo " Jmp")
    entry=$(printf '%s @ %04X' "$kind" $((0x$address & 0xFFFF)))
    target=$(printf '%X' $((target & 0xFFFF)))
    if "$briso" "$file" "$offset" "$target" 2>/dev/null | grep -qF -- "$entry"; then
      checked=$((checked + 1))
    else
      echo "FAILED: $(basename "$file") at offset $offset: no '$entry' for $mnemonic to ${target}H"
      failures=$((failures + 1))
    fi
  done < <(ndisasm -b 16 -o "0x$offset" -e "$((0x$skip))" "$file" |
           awk '$2 ~ /^E[89][0-9A-F][0-9A-F][0-9A-F][0-9A-F]$/ && ($3 == "call" || $3 == "jmp") && $4 ~ /^0x/')
}

nasm -f bin -o "$folder/calls.com" "$fixtures/calls.asm" || exit 1
nasm -f bin -o "$folder/mz.exe" "$fixtures/mz.asm" || exit 1

check "$folder/calls.com" 100 0
before=$checked
check "$folder/mz.exe" 0 200
check "$folder/mz.exe" F000 200  # targets past FFFFh wrap to the bottom
if [ "$before" -lt 10 ] || [ $((checked - before)) -lt 10 ]; then
  echo "FAILED: too few instructions listed; is the disassembly still in step?"
  failures=$((failures + 1))
fi

echo "$checked near calls and jumps reported, $failures missing"
exit $((failures > 0))
