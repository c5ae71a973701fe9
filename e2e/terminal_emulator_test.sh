#!/usr/bin/env bash
# The dialogue on a real terminal emulator: tmux, 80 columns by 24 rows.
# Checks the visible rows of dialogues with six and ten entries, and Ctrl-Z
# with `fg` under an interactive shell.
#
# Usage: terminal_emulator_test.sh BRISO VERSION
set -uo pipefail

if ! command -v tmux >/dev/null; then
  echo "tmux is not installed: skipped"
  exit 77
fi

briso=$(realpath "$1")
version=$2
folder=$(mktemp -d /tmp/loxa-tmux-XXXXXX)
socket=
runs=0
failures=0

cleanup() {
  for s in "$folder"/socket-*; do tmux -S "$s" kill-server 2>/dev/null; done
  rm -rf "$folder"
}
trap cleanup EXIT

tm() { tmux -S "$socket" "$@"; }

# Waits until the pane shows TEXT somewhere; fails after ten seconds.
wait_for() {
  local text=$1
  for _ in $(seq 200); do
    if tm capture-pane -p -t loxa 2>/dev/null | grep -qF -- "$text"; then return 0; fi
    sleep 0.05
  done
  echo "timed out waiting for: $text"
  tm capture-pane -p -t loxa 2>&1 | sed 's/^/  | /'
  return 1
}

# Compares the pane's visible rows with the expected ones, given one per line.
expect_rows() {
  local what=$1 expected=$2 actual
  actual=$(tm capture-pane -p -t loxa)
  if [ "$actual" == "$expected" ]; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    diff <(echo "$expected") <(echo "$actual") | sed 's/^/  /'
    failures=$((failures + 1))
  fi
}

# Starts a command in a tmux server of its own.
start() {
  runs=$((runs + 1))
  socket="$folder/socket-$runs"
  tm -f /dev/null new-session -d -s loxa -x 80 -y 24 -c "$folder" "$@"
}

# Words 1234h, one after the other: every even position is a DW entry.
printf '\x34\x12%.0s' {1..6} >"$folder/six.com"
printf '\x34\x12%.0s' {1..10} >"$folder/ten.com"

entries() {  # the DW entries at 0100h, 0102h... from number $1 to $2
  local i line=""
  for ((i = $1; i <= $2; i++)); do line+=$(printf '  DW @ %04X     ' $((0x100 + 2 * (i - 1)))); done
  echo "${line%"${line##*[! ]}"}"  # tmux shows no trailing blanks
}

banner_rows="

    LOXA - Find Reference Utility
    Version $version
    Lists the data words, near calls and jumps that refer to an address


"

# Six entries: five fill the first row, the sixth begins the next; the
# prompt follows one empty row.
start "$briso" six.com
wait_for " Address:" || failures=$((failures + 1))
tm send-keys -t loxa "1234" Enter
sleep 0.2
wait_for "References to:" || failures=$((failures + 1))
expect_rows "six entries" "$banner_rows
 Address: 1234


References to: 1234H found in six.com, Offset: 0100

$(entries 1 5)
$(entries 6 6)

 Address:"

# Ten entries fill two rows exactly; the prompt follows two empty rows.
start "$briso" ten.com
wait_for " Address:" || failures=$((failures + 1))
tm send-keys -t loxa "1234" Enter
wait_for "References to:" || failures=$((failures + 1))
sleep 0.2
expect_rows "ten entries" "$banner_rows
 Address: 1234


References to: 1234H found in ten.com, Offset: 0100

$(entries 1 5)
$(entries 6 10)


 Address:"

# Ctrl-Z under a shell with job control: the shell gets its terminal back in
# its own mode; `fg` brings back the dialogue with the line typed so far.
start bash --norc --noprofile -i
tm send-keys -t loxa "PS1='sh> '; clear" Enter
wait_for "sh>" || failures=$((failures + 1))
tm send-keys -t loxa "'$briso' ten.com" Enter
wait_for " Address:" || failures=$((failures + 1))
tm send-keys -t loxa "12"
wait_for " Address: 12" || failures=$((failures + 1))
tm send-keys -t loxa C-z
wait_for "Stopped" || failures=$((failures + 1))
tm send-keys -t loxa "stty -a | tr ' ' '\n' | grep -xE -- '-?(icanon|echo)' | tr '\n' ' '; echo" Enter
if wait_for "icanon echo"; then echo "ok: settings restored while stopped"; else failures=$((failures + 1)); fi
tm send-keys -t loxa "fg" Enter
sleep 0.3
tm send-keys -t loxa "34" Enter
if wait_for "References to: 1234H"; then echo "ok: the dialogue goes on after fg"; else failures=$((failures + 1)); fi
tm send-keys -t loxa Enter
tm send-keys -t loxa "echo status=\$?" Enter
if wait_for "status=0"; then echo "ok: the empty answer ends it"; else failures=$((failures + 1)); fi

exit $((failures > 0))
