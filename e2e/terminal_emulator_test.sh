#!/usr/bin/env bash
# The dialogue on a real terminal emulator, tmux: the rows it shows at 40, 80
# and 120 columns; the ways out under `sh -c`, which repairs nothing, with
# `stty -g` compared before and after; stops, continues, resizes and pastes
# under `dash -i`, a shell with job control that repairs nothing either; and
# Ctrl-Z or SIGSTOP with `fg` under an interactive bash.
#
# Usage: terminal_emulator_test.sh BRISO VERSION
set -uo pipefail

for tool in tmux dash; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is not installed: skipped"
    exit 77
  fi
done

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

# Sends SIG to the program running in this run's pane, a child of the
# pane's shell; never to a copy that another run has started.
signal_program() {
  local shell pid
  shell=$(tm display -p -t loxa '#{pane_pid}') || return 1
  pid=$(pgrep -P "$shell" -x briso) || return 1
  kill -"$1" $pid
}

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
  tm -u -f "$folder/tmux.conf" new-session -d -s loxa -x "$width" -y 40 -c "$folder" "$@"
}

# Room in the history for a whole listing of zeros.com.
echo "set -g history-limit 20000" >"$folder/tmux.conf"

# Characters of two columns need a UTF-8 locale in the pane; C.UTF-8 is
# Debian's own.
if locale -a 2>/dev/null | grep -qix 'c\.utf-\?8'; then
  export LC_ALL=C.UTF-8
  wide=$(printf '\xe4\xb8\xad')
else
  wide=
fi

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

# An interactive dash, with job control, its prompt "sh> " and TOSTOP off,
# so that only the program itself keeps its output from a background job.
start_under_dash() {
  start "${1:-80}" env -u ENV dash -i
  tm send-keys -t loxa "PS1='sh> '; stty -tostop; clear" Enter
  wait_for "sh>" || fail "dash did not start"
}

# Runs the program under dash, its settings noted before.
run_under_dash() {
  tm send-keys -t loxa "stty -g >before; '$briso' $1" Enter
}

# Asks dash for its jobs until one shows as stopped; false after ten seconds.
wait_stopped() {
  for _ in $(seq 100); do
    pane | grep -q "Stopped" && return 0
    tm send-keys -t loxa "jobs" Enter
    sleep 0.1
  done
  return 1
}

# After the program has ended under dash: its status is STATUS and the
# settings are as before.
ends_under_dash() {
  local name=$1 status=$2
  tm send-keys -t loxa "echo status=\$?; stty -g >after" Enter
  if wait_for "status=$status" && same_settings; then
    ok "$name: status $status, settings as before"
  else
    fail "$name: the end"
  fi
}

# Notes the settings while the program is stopped: they must be those from
# before.
settings_while_stopped() {
  tm send-keys -t loxa "stty -g >during" Enter
  for _ in $(seq 100); do [ -s "$folder/during" ] && break; sleep 0.05; done
  cmp -s "$folder/before" "$folder/during"
}

resize() {
  tm resize-window -t loxa -x "$1"
  settles_to "tm display -p -t loxa '#{pane_width}'" "$1"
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
last_rows() { pane | grep -v '^$' | tail -"$1"; }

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
head -c 63488 /dev/zero >"$folder/zeros.com"  # 63,487 entries for 0000h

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
way_out "SIGUSR1 at the prompt" 'signal_program USR1' 138
way_out "SIGTERM at the prompt" 'signal_program TERM' 143
# Every signal whose default action ends the program, real-time ones too.
for sig in STKFLT PWR RTMIN RTMAX; do
  n=$(kill -l "$sig")
  way_out "SIG$sig at the prompt" "signal_program $n" $((128 + n))
done

# The window closed: the shell that led the session outlives the hang-up
# and passes it on to nobody, so the program learns of it from the terminal
# alone. It ends as SIGHUP ends it, writing nothing into its redirected
# standard output.
start 80 sh -c "trap : HUP; '$briso' six.com >out; echo \$? >status; exec sleep 600"
wait_for " Address:" || fail "hang-up: no prompt"
tm send-keys -t loxa "12"
wait_for " Address: 12" || fail "hang-up: no echo"
tm kill-server
for _ in $(seq 200); do [ -s "$folder/status" ] && break; sleep 0.05; done
if [ "$(cat "$folder/status" 2>/dev/null)" = 129 ] && [ ! -s "$folder/out" ]; then
  ok "hang-up: status 129, nothing written"
else
  echo "FAILED: hang-up: status $(cat "$folder/status" 2>/dev/null), output: $(cat "$folder/out")"
  failures=$((failures + 1))
fi
rm -f "$folder/status" "$folder/out"

# ---- Stops, continues, resizes and pastes under dash -i ---------------------

# Started in the background, it waits, stopped, without drawing over the
# shell's line, and goes on at the prompt when brought to the foreground.
start_under_dash
run_under_dash "six.com &"
wait_stopped || fail "started in the background: not stopped"
if pane | grep -q "LOXA"; then
  fail "started in the background: drew from the background"
else
  ok "started in the background: waits, stopped, drawing nothing"
fi
tm send-keys -t loxa "fg" Enter
wait_for " Address:" || fail "started in the background: no prompt after fg"
tm send-keys -t loxa "1234" Enter
wait_for "References to: 1234H" || fail "started in the background: no search after fg"
tm send-keys -t loxa Enter
ends_under_dash "started in the background, then fg" 0

# Ctrl-Z, bg (where it stops again, for the terminal), fg: the prompt and the
# answer so far are back, and the settings are as before while stopped.
start_under_dash
run_under_dash six.com
wait_for " Address:" || fail "Ctrl-Z, bg, fg: no prompt"
tm send-keys -t loxa "12"
wait_for " Address: 12" || fail "Ctrl-Z, bg, fg: no echo"
tm send-keys -t loxa C-z
wait_for "Stopped" || fail "Ctrl-Z, bg, fg: not stopped"
settings_while_stopped || fail "Ctrl-Z: the settings while stopped"
rm -f "$folder/during"
tm send-keys -t loxa "clear; bg" Enter
wait_stopped || fail "Ctrl-Z, bg, fg: not stopped again in the background"
settings_while_stopped || fail "bg: the settings while stopped"
tm send-keys -t loxa "fg" Enter
settles_to last_row " Address: 12" || fail "Ctrl-Z, bg, fg: the row is not drawn again"
tm send-keys -t loxa "34" Enter
wait_for "References to: 1234H" || fail "Ctrl-Z, bg, fg: the answer"
tm send-keys -t loxa Enter
ends_under_dash "Ctrl-Z, bg, fg" 0

# SIGTTIN and SIGTTOU sent by kill stop it as Ctrl-Z does.
for sig in TTIN TTOU; do
  start_under_dash
  run_under_dash six.com
  wait_for " Address:" || fail "SIG$sig: no prompt"
  signal_program "$sig"
  wait_for "Stopped" || fail "SIG$sig: not stopped"
  if settings_while_stopped; then
    ok "SIG$sig: the settings while stopped are those from before"
  else
    fail "SIG$sig: the settings while stopped"
  fi
  tm send-keys -t loxa "fg" Enter
  settles_to last_row " Address:" || fail "SIG$sig: no prompt after fg"
  tm send-keys -t loxa Enter
  ends_under_dash "SIG$sig, then fg" 0
done

# A resize while stopped counts after fg: the entries wrap at the new width
# of 50 columns.
start_under_dash 80
run_under_dash six.com
wait_for " Address:" || fail "resize while stopped: no prompt"
tm send-keys -t loxa C-z
wait_for "Stopped" || fail "resize while stopped: not stopped"
resize 50 || fail "resize while stopped: the pane stays wide"
tm send-keys -t loxa "fg" Enter
settles_to last_row " Address:" || fail "resize while stopped: no prompt after fg"
tm send-keys -t loxa "1234" Enter
wait_for "References to:" || fail "resize while stopped: no search"
if settles_to listing "$(printf '%s' "$(entries 1 6)" | fold -w 50 | sed "s/ *$//")

 Address:"; then
  ok "resize while stopped: the new width counts after fg"
else
  fail "resize while stopped: the new width counts after fg"
  diff <(printf '%s' "$(entries 1 6)" | fold -w 50 | sed "s/ *$//") <(listing) | sed 's/^/  /'
fi
tm send-keys -t loxa Enter
ends_under_dash "resize while stopped" 0

# Ctrl-Z during a long listing, then bg and fg: nothing is drawn from the
# background, no entry is lost, and the row that was being written when it
# stopped is begun again whole below the shell's lines.
# Fifty answers typed ahead, so that a listing is still being written when
# Ctrl-Z comes, however fast the terminal; the key discards those not yet
# taken.
start_under_dash
run_under_dash zeros.com
wait_for " Address:" || fail "Ctrl-Z during a listing: no prompt"
tm send-keys -t loxa -l "$(printf '0\r%.0s' {1..50})"
wait_for "  DW @ " || fail "Ctrl-Z during a listing: no listing"
tm send-keys -t loxa C-z
wait_stopped || fail "Ctrl-Z during a listing: not stopped"
tm send-keys -t loxa "clear; bg" Enter
wait_for "[1] " || fail "Ctrl-Z during a listing: no bg"
wait_stopped || fail "Ctrl-Z during a listing: not stopped again in the background"
if pane | grep -q "DW @"; then
  fail "Ctrl-Z during a listing, then bg: drew from the background"
else
  ok "Ctrl-Z during a listing, then bg: nothing drawn from the background"
fi
tm send-keys -t loxa "fg" Enter
for _ in $(seq 10); do settles_to last_row " Address:" && break; done
scrollback() { tm capture-pane -p -S - -t loxa; }
# The first line written after fg, past the job's name that the shell
# shows; a stop after the last row leaves the blank line before the prompt
# to come first, so blank lines are passed over.
after_fg=$(scrollback | sed -n '/^sh> fg$/{n;:next;n;/^ *$/b next;p;q}')
# The first gap in the entries, in the order they were written (a row
# begun again repeats some, a new listing starts afresh); empty when there
# is none.
first_gap() {
  local hex n last=-1
  while read -r _ _ hex; do
    n=$((16#$hex))
    if ((last >= 0 && n > last + 1)); then
      printf '%04X after %04X' "$n" "$last"
      return
    fi
    last=$n
  done < <(scrollback | grep -o 'DW @ [0-9A-F]\{4\}')
  ((last == 0xF8FE)) || echo "the last is not F8FE"
}
gap=$(first_gap)
# A row of entries, or, should the key have come between two of them, the
# heading or the prompt; never a piece of a row.
whole_row='^(  DW @ [0-9A-F]{4}|References to: | Address: )'
if [[ $after_fg =~ $whole_row ]] && [ -z "$gap" ]; then
  ok "Ctrl-Z during a listing, then fg: every entry, the row begun again whole"
else
  fail "Ctrl-Z during a listing, then fg: after fg \"$after_fg\", entries: ${gap:-none lost}"
fi
tm send-keys -t loxa Enter
ends_under_dash "Ctrl-Z during a listing, then fg" 0

# Ctrl-Z and fg with an answer of two rows: both are drawn again, and
# Backspace goes back over both and no further.
start_under_dash 40
run_under_dash six.com
wait_for " Address:" || fail "two rows, Ctrl-Z: no prompt"
tm send-keys -t loxa -l "$(printf 'g%.0s' {1..50})"
wait_for "$(printf 'g%.0s' {1..20})" || fail "two rows, Ctrl-Z: no echo"
tm send-keys -t loxa C-z
wait_for "Stopped" || fail "two rows, Ctrl-Z: not stopped"
tm send-keys -t loxa "fg" Enter
if settles_to "last_rows 2" " Address: $(printf 'g%.0s' {1..30})
$(printf 'g%.0s' {1..20})"; then
  ok "two rows, Ctrl-Z and fg: both rows drawn again"
else
  fail "two rows, Ctrl-Z and fg: both rows drawn again"
fi
for _ in {1..55}; do tm send-keys -t loxa BSpace; done
tm send-keys -t loxa "1"
if settles_to last_row " Address: 1" && ! last_rows 2 | head -1 | grep -q '^g'; then
  ok "two rows, Ctrl-Z and fg: Backspace goes back to the prompt and no further"
else
  fail "two rows, Ctrl-Z and fg: Backspace goes back to the prompt and no further"
fi
tm send-keys -t loxa BSpace Enter
ends_under_dash "two rows, Ctrl-Z and fg" 0

# Keys pasted after the final empty answer reach the shell.
start_under_dash
run_under_dash six.com
wait_for " Address:" || fail "a paste after the end: no prompt"
tm send-keys -t loxa Enter "echo pasted-\$((1 + 1))" Enter
if wait_for "pasted-2"; then
  ok "a paste after the final answer reaches the shell"
else
  fail "a paste after the final answer reaches the shell"
fi
ends_under_dash "a paste after the end" 0

# ---- Resizes and wide characters under sh -c --------------------------------

# Widened while typing: the answer is drawn again at the new width, and
# Backspace then erases what it shows. Narrowed again (tmux rewraps the
# rows): drawn again once, where it began.
start_under_sh 40 six.com
wait_for " Address:" || fail "resize while typing: no prompt"
tm send-keys -t loxa -l "$(printf 'g%.0s' {1..50})"
wait_for "$(printf 'g%.0s' {1..20})" || fail "resize while typing: no echo"
resize 80 || fail "resize while typing: the pane stays narrow"
tm send-keys -t loxa BSpace BSpace BSpace b
if settles_to "last_rows 2" "
 Address: $(printf 'g%.0s' {1..47})b" || settles_to last_row " Address: $(printf 'g%.0s' {1..47})b"; then
  ok "widened while typing: the answer drawn again at the new width"
else
  fail "widened while typing: the answer drawn again at the new width"
fi
resize 40 || fail "resize while typing: the pane stays wide"
tm send-keys -t loxa c
if settles_to "last_rows 2" " Address: $(printf 'g%.0s' {1..30})
$(printf 'g%.0s' {1..17})bc" && [ "$(pane | grep -c 'Address:')" = 1 ]; then
  ok "narrowed while typing: the answer drawn again once, where it began"
else
  fail "narrowed while typing: the answer drawn again once, where it began"
fi
tm send-keys -t loxa Enter
wait_for "Hit enter" || fail "resize while typing: the answer"
tm send-keys -t loxa Enter
wait_for " Address:" || fail "resize while typing: the next prompt"
tm send-keys -t loxa Enter
wait_for "status=0" || fail "resize while typing: the end"
same_settings || fail "resize while typing: settings changed"

# Continued where no shell took the terminal meanwhile (a SIGCONT alone, or
# SIGSTOP and SIGCONT sent from elsewhere): an answer of two rows is drawn
# again where it stands, once.
for signals in "CONT" "STOP CONT"; do
  start_under_sh 40 six.com
  wait_for " Address:" || fail "SIG${signals// /, SIG}: no prompt"
  tm send-keys -t loxa -l "$(printf 'g%.0s' {1..50})"
  wait_for "$(printf 'g%.0s' {1..20})" || fail "SIG${signals// /, SIG}: no echo"
  for sig in $signals; do
    signal_program "$sig"
    sleep 0.2
  done
  tm send-keys -t loxa x
  if settles_to "last_rows 2" " Address: $(printf 'g%.0s' {1..30})
$(printf 'g%.0s' {1..20})x" && [ "$(pane | grep -c 'Address:')" = 1 ]; then
    ok "SIG${signals// /, SIG} without a shell: the answer drawn again where it stands"
  else
    fail "SIG${signals// /, SIG} without a shell: the answer drawn again where it stands"
  fi
  tm send-keys -t loxa Enter
  wait_for "Hit enter" || fail "SIG${signals// /, SIG}: the answer"
  tm send-keys -t loxa Enter
  wait_for " Address:" || fail "SIG${signals// /, SIG}: the next prompt"
  tm send-keys -t loxa Enter
  wait_for "status=0" || fail "SIG${signals// /, SIG}: the end"
  same_settings || fail "SIG${signals// /, SIG}: settings changed"
done

# A character of two columns that did not fit in the last column starts the
# next row; Backspace erases it there, and the next key lands in that last
# column.
if [ -n "$wide" ]; then
  start_under_sh 80 six.com
  wait_for " Address:" || fail "wide character: no prompt"
  tm send-keys -t loxa -l "$(printf 'g%.0s' {1..69})$wide"
  wait_for "$wide" || fail "wide character: no echo"
  tm send-keys -t loxa BSpace b
  if settles_to last_row " Address: $(printf 'g%.0s' {1..69})b"; then
    ok "wide character pushed to the next row: Backspace erases it there"
  else
    fail "wide character pushed to the next row: Backspace erases it there"
  fi
  tm send-keys -t loxa Enter
  wait_for "Hit enter" || fail "wide character: the answer"
  tm send-keys -t loxa Enter
  wait_for " Address:" || fail "wide character: the next prompt"
  tm send-keys -t loxa Enter
  wait_for "status=0" || fail "wide character: the end"
  same_settings || fail "wide character: settings changed"
else
  echo "skipped: wide character (no C.UTF-8 locale)"
fi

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
stop_row "SIGSTOP" 'signal_program STOP'

exit $((failures > 0))
