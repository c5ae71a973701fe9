#!/usr/bin/env bash
# Whole-process figures of briso beside the floor that `cat` sets on the same
# machine in the same run: medians and their ratios, and peak memory.
#
# Usage: bench/whole_process.sh [BRISO]   (default build/briso)
# Needs hyperfine and /usr/bin/time (Debian packages hyperfine and time).
set -euo pipefail
briso=$(realpath "${1:-build/briso}")
folder=$(mktemp -d /tmp/loxa-bench-XXXXXX)
trap 'rm -rf "$folder"' EXIT
cd "$folder"

# A full window of random bytes, and one of zeros: the worst case, an entry
# at every position when searched for 0000, about a megabyte of output.
head -c $((0xF800)) /dev/urandom >random.com
head -c $((0xF800)) /dev/zero >zeros.com
"$briso" zeros.com 100 0 >entries.txt 2>/dev/null
echo "worst-case output: $(stat -c %s entries.txt) bytes"

hyperfine -N --warmup 50 --runs 500 --export-json times.json \
  "$briso random.com 100 1234" "cat random.com" \
  "$briso zeros.com 100 0" "cat entries.txt" >/dev/null 2>&1 ||
  hyperfine --warmup 50 --runs 500 --export-json times.json \
    "$briso random.com 100 1234 >/dev/null" "cat random.com >/dev/null" \
    "$briso zeros.com 100 0 >/dev/null" "cat entries.txt >/dev/null" >/dev/null

python3 - <<'PY'
import json
results = json.load(open("times.json"))["results"]
median = {r["command"].split("/")[-1]: r["median"] for r in results}
names = list(median)
print(f"{'command':40} {'median':>10}")
for name in names:
    print(f"{name:40} {median[name] * 1e6:8.0f} us")
print(f"typical search / cat of the file:      {median[names[0]] / median[names[1]]:.2f}")
print(f"worst case / cat of its output:        {median[names[2]] / median[names[3]]:.2f}")
PY

# A dialogue piped in: its time should grow with the number of answers and
# nothing else.
for n in 1000 10000; do
  for ((i = 0; i < n; i++)); do echo 1234; done >"answers-$n.txt"
  echo >>"answers-$n.txt"
done
hyperfine --warmup 3 --runs 20 --export-json load.json \
  "setsid $briso random.com < answers-1000.txt" "setsid $briso random.com < answers-10000.txt" \
  >/dev/null 2>&1
python3 - <<'PY'
import json
results = json.load(open("load.json"))["results"]
short, long = (r["median"] for r in results)
print(f"dialogue of 1,000 answers: {short * 1e3:.1f} ms, of 10,000: {long * 1e3:.1f} ms, "
      f"ratio {long / short:.1f}")
PY

for command in "$briso random.com 100 1234" "cat random.com" "$briso zeros.com 100 0" \
               "cat entries.txt"; do
  kb=$(/usr/bin/time -f %M $command 2>&1 >/dev/null | tail -1)
  printf '%-40s peak resident %6s kB\n' "${command##*/}" "$kb"
done
