#!/usr/bin/env bash
# Runs vorla-sim as a user does and compares what it prints with the
# decisions worked out by hand for the samples.
# Usage: vorla_sim_test.sh MODE PROGRAM EXAMPLES-DIR EXPECTED-DIR
#   MODE: samples | restore | bad-input | server-group | binder-gave-up
set -u
mode=$1 prog=$(realpath "$2") ex=$(realpath "$3") exp=$(realpath "$4")
tmp=$(mktemp -d)
trap 'chmod -R u+w "$tmp" 2>/dev/null; rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run NAME ARGS...: the program's exit code in $rc, its output in $tmp/NAME.out and .err.
run() {
  local name=$1; shift
  "$prog" "$@" >"$tmp/$name.out" 2>"$tmp/$name.err"
  rc=$?
}
# expect NAME ARGS...: exit 0 and the output of EXPECTED-DIR/NAME.txt.
expect() {
  local name=$1; shift
  run "$name" "$@"
  [ "$rc" -eq 0 ] || { fail "$name: exit $rc: $(cat "$tmp/$name.err")"; return; }
  diff -u "$exp/$name.txt" "$tmp/$name.out" >"$tmp/$name.diff" || { fail "$name: output differs"; cat "$tmp/$name.diff"; }
}
# refused NAME TEXT ARGS...: a non-zero exit, TEXT in the error output, nothing on standard output.
refused() {
  local name=$1 text=$2; shift 2
  run "$name" "$@"
  [ "$rc" -ne 0 ] || fail "$name: exit 0"
  grep -qF -- "$text" "$tmp/$name.err" || { fail "$name: no \"$text\" in:"; cat "$tmp/$name.err"; }
  [ ! -s "$tmp/$name.out" ] || { fail "$name: printed on standard output:"; cat "$tmp/$name.out"; }
}
sum() { (cd "$1" && find . -type f | sort | xargs md5sum) 2>/dev/null; }

case $mode in
samples)
  for s in two-node-service move-group collocation; do
    expect "$s" --state-dir "$tmp/$s" "$ex/$s.tvs"
  done
  expect two-node-failover --state-dir "$tmp/failover" "$ex/two-node-service.tvs" --script "$ex/two-node-failover.steps"
  expect move-group-failover --state-dir "$tmp/move" "$ex/move-group.tvs" --script "$ex/move-group.steps"
  # Observed states from a state file, then a node failure from the command line.
  expect two-node-observed --state-dir "$tmp/observed" "$ex/two-node-service.tvs" \
    --observed "$ex/two-node-service.observed" --fail node1
  expect two-node-json --state-dir "$tmp/json" "$ex/two-node-service.tvs" --fail node1 --json
  # Steps run in the order given: the resource set online after the failure
  # is on the node the service moved to.
  expect two-node-order --state-dir "$tmp/order" "$ex/two-node-service.tvs" --fail node1 --set ip@node2=Online
  ;;
restore)
  d=$tmp/state
  expect two-node-service --state-dir "$d" "$ex/two-node-service.tvs"
  [ -f "$d/model.snap" ] || fail "no snapshot in the state directory"
  # A restart brings the model back: the failure needs no policy.
  expect restored-failover --state-dir "$d" --fail node1
  # And the next restart sees the service where the failover left it.
  expect restored-after-failover --state-dir "$d"
  # With a saved state the policy is not loaded again, and the user is told.
  run restored-with-policy --state-dir "$d" "$ex/two-node-service.tvs"
  [ "$rc" -eq 0 ] || fail "restored-with-policy: exit $rc"
  diff -u "$exp/restored-after-failover.txt" "$tmp/restored-with-policy.out" || fail "restored-with-policy: output differs"
  grep -qF "is not loaded again" "$tmp/restored-with-policy.err" || fail "restored-with-policy: no note"
  # --fresh loads the policy again.
  expect two-node-service --state-dir "$d" --fresh "$ex/two-node-service.tvs"
  # The default state directory is under the current directory.
  (cd "$tmp" && "$prog" "$ex/move-group.tvs" >/dev/null 2>&1) || fail "default state directory: exit $?"
  [ -f "$tmp/vorla-state/model.snap" ] || fail "no snapshot in ./vorla-state"
  ;;
bad-input)
  d=$tmp/state
  expect two-node-service --state-dir "$d" "$ex/two-node-service.tvs"
  before=$(sum "$d")
  printf "UpdateConfiguration 1 'x'\nCreateResource 'a'\n  SetNumericVariable 1 'resource/nature'\nCompleteConfiguration\nEND\n" >"$tmp/syntax.tvs"
  refused syntax "syntax.tvs:4:1: Integer variable CompleteConfiguration invalid" --state-dir "$d" "$tmp/syntax.tvs"
  printf "UpdateConfiguration 1 'x'\nCreateResourcee 'a'\nEND\n" >"$tmp/unknown.tvs"
  refused unknown-instruction "unknown.tvs:2:1: invalid instruction is CreateResourcee" --state-dir "$d" --fresh "$tmp/unknown.tvs"
  refused unknown-resource 'unknown resource "nosuch"' --state-dir "$d" --set nosuch=Online
  refused unknown-node 'unknown node "node9"' --state-dir "$d" --fail node9
  refused not-a-node '"ip" is not a node' --state-dir "$d" --fail ip
  refused unknown-state 'unknown state "Sideways"' --state-dir "$d" --set ip@node1=Sideways
  printf "fail node1\nset nosuch=Online\n" >"$tmp/steps"
  refused script-resource "$tmp/steps:2: unknown resource \"nosuch\"" --state-dir "$d" --script "$tmp/steps"
  printf "fail node1\nreboot node2\n" >"$tmp/steps2"
  refused script-syntax "$tmp/steps2:2: expected" --state-dir "$d" --script "$tmp/steps2"
  refused no-policy "cannot read" --state-dir "$d" --fresh "$tmp/missing.tvs"
  [ "$(sum "$d")" = "$before" ] || fail "the saved state changed"
  # A saved state that cannot be read is refused, and stays as it was.
  for cut in 0 300; do
    c=$tmp/cut$cut; mkdir "$c"; head -c "$cut" "$d/model.snap" >"$c/model.snap"; was=$(sum "$c")
    refused "snapshot-$cut" "could not be restored" --state-dir "$c"
    [ "$(sum "$c")" = "$was" ] || fail "snapshot-$cut: the state changed"
  done
  # A part repeated, dropped or trailing: the stream has another length.
  # (descriptor 2140 bytes, then 1036 for each segment-map node)
  snap=$d/model.snap size=$(stat -c %s "$d/model.snap")
  damage() { local name=$1; shift; mkdir "$tmp/$name"; "$@" >"$tmp/$name/model.snap"; }
  damage node-repeated sh -c "head -c 3176 '$snap'; tail -c +2141 '$snap'"
  damage segment-repeated sh -c "head -c 7176 '$snap'; tail -c +3177 '$snap'"
  damage word-dropped sh -c "head -c 5000 '$snap'; tail -c +5005 '$snap'"
  damage trailing-byte sh -c "cat '$snap'; printf x"
  damage last-byte-dropped head -c $((size - 1)) "$snap"
  for name in node-repeated segment-repeated word-dropped trailing-byte last-byte-dropped; do
    refused "$name" "could not be restored" --state-dir "$tmp/$name"
  done
  # Damaged records kept from the samples' snapshots, each refused.
  for f in "$(dirname "$exp")"/damaged/*.snap; do
    name=damaged-$(basename "$f" .snap); mkdir "$tmp/$name"; cp "$f" "$tmp/$name/model.snap"
    refused "$name" "could not be restored" --state-dir "$tmp/$name"
  done
  # A failed first run leaves no state directory behind.
  refused new-dir-unknown-resource 'unknown resource "nosuch"' --state-dir "$tmp/new" "$ex/move-group.tvs" --set nosuch=Online
  [ ! -e "$tmp/new" ] || fail "a failed run left $tmp/new"
  # State directories that cannot be used.
  echo keep >"$tmp/afile"
  refused dir-is-file "is not a directory" --state-dir "$tmp/afile" "$ex/move-group.tvs"
  [ "$(cat "$tmp/afile")" = keep ] || fail "the file changed"
  refused dir-under-file "cannot create state directory" --state-dir "$tmp/afile/sub" "$ex/move-group.tvs"
  if [ "$(id -u)" = 0 ]; then ro=/proc/self; else ro=$tmp/ro; mkdir "$ro"; chmod 555 "$ro"; fi
  refused dir-not-writable "is not writable" --state-dir "$ro" "$ex/move-group.tvs"
  ;;
server-group)
  # Three of the five members are to be online: the group selects them.
  expect server-group --state-dir "$tmp/server" "$ex/server-group.tvs"
  nodes=$(awk '$1 == "web" { print $2 }' "$tmp/server-group.out")
  [ "$(tr ',' '\n' <<<"$nodes" | grep -c .)" -eq 3 ] || fail "server-group: web runs on $nodes"
  # A node of the three fails: the next member in preference takes its place.
  expect server-group-failover --state-dir "$tmp/server-failover" "$ex/server-group.tvs" --fail node1
  ;;
binder-gave-up)
  # 1,490 floating resources of three constituents each: the binder's
  # memory cannot hold their constraint table, and the whole problem is
  # given up.
  p=$tmp/big.tvs
  {
    echo "workitem 'big'"; echo "UpdateConfiguration 1 'big'"
    echo "AddAgentRole 'Automation' 0 0 ''"; echo "AddAgentOrder 'Automation' 1 0 '' 'Start' 0 0"
    echo "CreateAgent 'agent1'"
    for n in 1 2 3; do echo "CreateResource 'node$n' SetNumericVariable 2 'resource/nature' 32 'status/observed' 512"; done
    for ((i = 0; i < 1490; i++)); do
      for n in 1 2 3; do
        echo "CreateResource 'r$i@node$n' SetNumericVariable 2 'resource/nature' 1 'status/observed' 4 AddRelationship 'RunsOn' 'node$n'"
      done
      echo "CreateResource 'r$i' SetNumericVariable 3 'resource/nature' 2 'status/desired' 1 'policy/selection' 1" \
           "AddRelationship 'Selects/1' 'r$i@node1' AddRelationship 'Selects/2' 'r$i@node2' AddRelationship 'Selects/3' 'r$i@node3'"
    done
    echo "CompleteConfiguration"; echo "END"
  } >"$p"
  refused binder-gave-up "the binder gave up: Binder memory cannot hold the binding problem" --state-dir "$tmp/big" "$p"
  grep -qF "nothing is placed" "$tmp/binder-gave-up.err" || fail "binder-gave-up: no \"nothing is placed\""
  [ ! -e "$tmp/big" ] || fail "binder-gave-up: a state directory was left"
  ;;
*)
  echo "unknown mode $mode"; exit 2 ;;
esac
[ "$failures" -eq 0 ] && echo "ok ($mode)"
[ "$failures" -eq 0 ]
