#!/usr/bin/env bash
# loxa map --dot and loxa entries --dot write call graphs that Graphviz's dot
# draws: the demo program's and that of a two-segment MZ program assembled
# by fasm (e2e/fixtures/graph.asm), each compared in full and drawn as SVG
# with as many nodes and edges as the DOT text holds; several files give a
# graph each; a name with quotes and a control character stays one string,
# one that is not UTF-8 too.
#
# Usage: call_graph_test.sh LOXA SOURCE_DIR
set -euo pipefail
for tool in dot fasm; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed: skipped"; exit 77; }
done
loxa=$(realpath "$1")
source_dir=$(realpath "$2")
work=$(mktemp -d /tmp/loxa-graph-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$source_dir/examples/demo.com" demo.com
fasm "$source_dir/e2e/fixtures/graph.asm" graph.exe >/dev/null
failures=0

fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# The DOT text that both commands write for FILE, and that dot draws it with
# a node for each node line and an edge for each edge line.
check() {
  local file=$1 expected=$2
  for command in map entries; do
    local got
    got=$("$loxa" "$command" --dot "$file") || fail "loxa $command --dot $file: status $?"
    [ "$got" == "$expected" ] || fail "loxa $command --dot $file wrote:"$'\n'"$got"
  done
  local svg nodes edges
  svg=$(printf '%s\n' "$expected" | dot -Tsvg) || { fail "dot did not draw $file"; return; }
  nodes=$(grep -c '<g id="node' <<<"$svg" || true)
  edges=$(grep -c '<g id="edge' <<<"$svg" || true)
  [ "$nodes" -eq "$(grep -c '^  "[^>]*;$' <<<"$expected")" ] || fail "$file: $nodes nodes drawn"
  [ "$edges" -eq "$(grep -c ' -> ' <<<"$expected")" ] || fail "$file: $edges edges drawn"
}

# The demo: the program's start calls greet, which follows a jump.
check demo.com 'digraph "demo.com" {
  node [shape=box, fontname="monospace"];
  "0100";
  "010D";
  "0100" -> "010D";
}'

# start calls twice (far) and helper; helper, after the program's exit,
# calls once (far); twice and once call near_once. The call in helper
# belongs to helper, the nearest routine below it; those of util to the
# routines of util.
check graph.exe 'digraph "graph.exe" {
  node [shape=box, fontname="monospace"];
  "0000:0000";
  "0000:000D";
  "0002:0000";
  "0002:0007";
  "0002:000B";
  "0000:0000" -> "0000:000D";
  "0000:0000" -> "0002:0000";
  "0000:000D" -> "0002:0007";
  "0002:0000" -> "0002:000B";
  "0002:0007" -> "0002:000B";
}'

# Two files: a graph each, which dot draws one after the other.
both=$("$loxa" map --dot demo.com graph.exe)
[ "$(grep -c '^digraph' <<<"$both")" -eq 2 ] || fail "two files did not give two graphs"
printf '%s\n' "$both" | dot -Tsvg >/dev/null || fail "dot did not draw two graphs"

# A name with quotes, a backslash and a tab is one DOT string.
odd=$'a "b"\\\tc.com'
cp demo.com "$odd"
named=$("$loxa" entries --dot "$odd")
[ "$(head -1 <<<"$named")" == 'digraph "a \"b\"\\^Ic.com" {' ] ||
  fail "the name's graph begins: $(head -1 <<<"$named")"
printf '%s\n' "$named" | dot -Tsvg >/dev/null || fail "dot did not draw the graph of an odd name"

# A name that is not UTF-8 has its high bytes shown as "?".
latin=$'caf\xe9.com'
cp demo.com "$latin"
named=$("$loxa" map --dot "$latin")
[ "$(head -1 <<<"$named")" == 'digraph "caf?.com" {' ] ||
  fail "the graph of a name that is not UTF-8 begins: $(head -1 <<<"$named")"
printf '%s\n' "$named" | dot -Tsvg >/dev/null || fail "dot did not draw the graph of a Latin-1 name"

# Nothing to draw: a graph without nodes, and status 1.
printf '\x90\x90\x90' >empty.com
status=0
none=$("$loxa" map --dot empty.com) || status=$?
[ "$status" -eq 1 ] || fail "a graph without entries: status $status"
printf '%s\n' "$none" | dot -Tsvg >/dev/null || fail "dot did not draw an empty graph"

[ "$failures" -eq 0 ] && echo "call graphs: all drawn"
exit $((failures > 0))
