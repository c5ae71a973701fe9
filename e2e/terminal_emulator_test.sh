#!/usr/bin/env bash
# The dialogue on a real terminal emulator, tmux: the rows it shows at 40, 80
# and 120 columns; the ways out under `sh -c`, which repairs nothing, with
# `stty -g` compared before and after; and Ctrl-Z or SIGSTOP with `fg` under
# an interactive bash.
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
pane() { tm capture-pane -p -t loxa 2>/dev/null; }

fail() {
  echo "FAILED: $*"
  pane | sed 's/^/  | /'
  failures=$((failures + 1))
}
ok() { echo "ok: $*"; }

# Waits until the pane shows TEXT somewhere; false after ten seconds.
wait_for() {
  local text=$1
  for _ in $(seq 200); do
    pane | grep -qF -- "$text" && return 0
    sleep 0.05
  done
  echo "timed out waiting for: $text"
  return 1
}

# Starts a command in a tmux server of its own, in a pane of WIDTH columns.
start() {
  local width=$1
  shift
  runs=$((runs + 1))
  socket="$folder/socket-$runs"
  rm -f "$folder/before" "$folder/after"
  tm -f /dev/null new-session -d -s loxa -x "$width" -y 40 -c "$folder" "$@"
}

# The program under `sh -c`, which neither repairs the terminal nor survives
# the keys that end the program unless it catches them. Its settings are
# noted before and after, then the status is shown.
start_under_sh() {
  start "$1" sh -c "trap : INT QUIT; stty -g >before; '$briso' $2; s=\$?; stty -g >after; \
echo status=\$s; exec sleep 600"
}

# An interactive bash with job control, its prompt "sh> ".
start_under_bash() {
  start 80 bash --norc --noprofile -i
  tm send-keys -t loxa "PS1='sh> '; clear" Enter
  wait_for "sh>" || fail "bash did not start"
}

# Waits until COMMAND prints EXPECTED (the pane may still be drawing); false
# after ten seconds.
settles_to() {
  local command=$1 expected=$2
  for _ in $(seq 200); do
    [ "$(eval "$command")" == "$expected" ] && return 0
    sleep 0.05
  done
  return 1
}

last_row() { pane | grep -v '^$' | tail -1; }

same_settings() {
  for _ in $(seq 100); do [ -s "$folder/after" ] && break; sleep 0.05; done
  cmp -s "$folder/before" "$folder/after"
}

# The visible rows from the first entry down to the next prompt, trailing
# blanks dropped as tmux drops them.
listing() { pane | sed -n '/^  DW @ /,/Address:/p'; }

# Words 1234h, one after the other: every even position is a DW entry.
printf '\x34\x12%.0s' {1..6} >"$folder/six.com"
printf '\x34\x12%.0s' {1..10} >"$folder/ten.com"

entries() { # the DW entries at 0100h, 0102h... from number $1 to $2
  local i line=""
  for ((i = $1; i <= $2; i++)); do line+=$(printf '  DW @ %04X     ' $((0x100 + 2 * (i - 1)))); done
  echo "${line%"${line##*[! ]}"}"
}

# ---- Rows of entries ------------------------------------------------------

# width file rows: the listing as it must show, one row a line.
layout_row() {
  local width=$1 file=$2 expected=$3
  start_under_sh "$width" "$file"
  wait_for " Address:" || fail "no prompt at $width columns"
  tm send-keys -t loxa "1234" Enter
  wait_for "References to:"
  if settles_to listing "$expected"; then
    ok "$file at $width columns"
  else
    fail "$file at $width columns"
    diff <(echo "$expected") <(listing) | sed 's/^/  /'
  fi
  tm send-keys -t loxa Enter
  wait_for "status=0" || fail "$file at $width columns: the empty answer"
  same_settings || fail "$file at $width columns: settings changed"
}

layout_row 80 six.com "$(entries 1 5)
$(entries 6 6)

 Address:"
layout_row 80 ten.com "$(entries 1 5)
$(entries 6 10)


 Address:"
layout_row 120 ten.com "$(entries 1 5)
$(entries 6 10)


 Address:"
layout_row 40 six.com "  DW @ 0100       DW @ 0102       DW @ 0
104       DW @ 0106       DW @ 0108
  DW @ 010A

 Address:"

# The whole screen at 80 columns, banner and all.
start_under_sh 80 six.com
wait_for " Address:" || fail "no prompt"
tm send-keys -t loxa "1234" Enter
wait_for "References to:"
expected="

    LOXA - Find Reference Utility
    Version $version
    Lists the data words, near calls and jumps that refer to an address



 Address: 1234


References to: 1234H found in six.com, Offset: 0100

$(entries 1 5)
$(entries 6 6)

 Address:"
if settles_to 'pane | sed -n "1,$(echo "$expected" | wc -l)p"' "$expected"; then
  ok "the whole screen"
else
  fail "the whole screen"
fi

# ---- Ways out under sh -c ---------------------------------------------------

# name keys status: the keys end the program with the status, the terminal
# as it was.
way_out() {
  local name=$1 status=$3
  start_under_sh 80 six.com
  wait_for " Address:" || fail "$name: no prompt"
  eval "$2"
  if wait_for "status=$status" && same_settings; then
    ok "$name: status $status, settings as before"
  else
    fail "$name"
  fi
}

way_out "Ctrl-\\ at the prompt" 'tm send-keys -t loxa 12 "C-\\"' 131
way_out "Ctrl-\\ at the wait" 'tm send-keys -t loxa zz Enter; wait_for "Hit enter"; tm send-keys -t loxa "C-\\"' 131
way_out "Ctrl-C at the prompt" 'tm send-keys -t loxa 12 C-c' 255
way_out "SIGUSR1 at the prompt" 'pkill -USR1 -f "^$briso six.com"' 138
way_out "SIGTERM at the prompt" 'pkill -TERM -f "^$briso six.com"' 143

# ---- Stops under an interactive bash ---------------------------------------

# Stopped by Ctrl-Z, or by SIGSTOP, which cannot be caught: while stopped the
# shell has its terminal in its own mode; after `fg` the row of the prompt
# and the answer typed so far are drawn again, and the console's mode is
# back: a key shows once, Backspace erases.
stop_row() {
  local name=$1 stop=$2
  start_under_bash
  tm send-keys -t loxa "stty -g >before" Enter "'$briso' ten.com" Enter
  wait_for " Address:" || fail "$name: no prompt"
  tm send-keys -t loxa "12"
  wait_for " Address: 12" || fail "$name: no echo"
  eval "$stop"
  wait_for "Stopped" || fail "$name: not stopped"
  tm send-keys -t loxa "stty -a | tr ' ' '\n' | grep -xE -- '-?(icanon|echo)' | tr '\n' ' '; echo" Enter
  wait_for "icanon echo" || fail "$name: the shell's settings while stopped"
  tm send-keys -t loxa "fg" Enter
  if settles_to last_row " Address: 12"; then
    ok "$name: the row is drawn again after fg"
  else
    fail "$name: the row is not drawn again after fg"
  fi
  tm send-keys -t loxa "3" BSpace "4"
  if settles_to last_row " Address: 124"; then
    ok "$name: keys after fg show once, Backspace erases"
  else
    fail "$name: keys after fg"
  fi
  tm send-keys -t loxa Enter
  wait_for "References to: 0124H" || fail "$name: the answer after fg"
  tm send-keys -t loxa Enter
  wait_for "sh> " || fail "$name: the empty answer ends it"
  tm send-keys -t loxa "echo status=\$?; stty -g >after" Enter
  wait_for "status=0" || fail "$name: the empty answer ends it"
  same_settings || fail "$name: settings changed"
}

stop_row "Ctrl-Z" 'tm send-keys -t loxa C-z'
stop_row "SIGSTOP" 'pkill -STOP -f "^$briso ten.com"'

exit $((failures > 0))
