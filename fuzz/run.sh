#!/usr/bin/env bash
# Builds the fuzz targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for a bounded time from the seed
# corpus in fuzz/corpus. New inputs go to a scratch folder, not the repo.
#
# Usage: fuzz/run.sh [SECONDS_EACH] [BUILD_FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${2:-build-fuzz}

CC=clang CXX=clang++ cmake -S . -B "$build" -DLOXA_BUILD_TESTS=OFF -DLOXA_BUILD_FUZZERS=ON \
  -DLOXA_SANITIZE=address,undefined -DLOXA_WERROR="${LOXA_WERROR:-OFF}" >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

scratch=$(mktemp -d /tmp/loxa-fuzz-corpus-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
for target in command_line image parse_hex reference_scan scan search; do
  echo "== ${target}_fuzzer, ${seconds} s"
  mkdir -p "$scratch/$target"
  # Long enough for a whole window after the largest .EXE header.
  status=0
  "$build/${target}_fuzzer" -max_total_time="$seconds" -max_len=140000 \
    -artifact_prefix="$build/${target}-" "$scratch/$target" "fuzz/corpus/$target" \
    >"$scratch/$target.log" 2>&1 || status=$?
  grep -E "^Done" "$scratch/$target.log" || true
  if [ "$status" -ne 0 ]; then
    tail -40 "$scratch/$target.log"
    echo "${target}_fuzzer failed; the input is in $build/${target}-*"
    exit 1
  fi
done
