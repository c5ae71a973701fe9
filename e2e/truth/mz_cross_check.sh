#!/usr/bin/env bash
# Assembles the multi-segment MZ fixtures (mz/*.asm) with fasm, or with
# --flat the .COM and boot sector fixtures (flat/*.asm) with nasm, and checks
# that loxa refs reports every near and far branch that ndisasm decodes in
# them, segment by segment, for its target (cross_check.py says how).
#
# Usage: mz_cross_check.sh [--flat] LOXA
set -euo pipefail

style=fasm-mz folder=mz tools=(fasm ndisasm python3)
if [ "${1-}" == "--flat" ]; then
  style=nasm-flat folder=flat tools=(nasm ndisasm python3)
  shift
fi
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed: skipped"; exit 77; }
done
if [ $# -ne 1 ]; then
  echo "usage: mz_cross_check.sh [--flat] LOXA" >&2
  exit 2
fi
here=$(dirname "$(realpath "$0")")
loxa=$(realpath "$1")
work=$(mktemp -d /tmp/loxa-truth-XXXXXX)
trap 'rm -rf "$work"' EXIT

files=()
for source in "$here/$folder"/*.asm; do
  name=$work/$(basename "$source" .asm)
  if [ "$style" == fasm-mz ]; then
    fasm "$source" "$name.exe" -s "$name.fas" >/dev/null
    files+=("$name.exe" "$name.fas")
  else
    nasm -f bin -o "$name.com" -l "$name.lst" "$source"
    files+=("$name.com" "$name.lst")
  fi
done
python3 -B "$here/cross_check.py" "$loxa" "$style" "${files[@]}"
