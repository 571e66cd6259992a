#!/usr/bin/env bash
# Runs vorla-sim as a user does and compares what it prints with the
# decisions worked out by hand for the samples.
# Usage: vorla_sim_test.sh MODE PROGRAM EXAMPLES-DIR EXPECTED-DIR
#   MODE: samples | restore | bad-input | strict | orders | recover-settle | server-group | binder-gave-up
#         | heap-layout | huge-heap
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
# The state's files and their sums (the lock file, empty, is no part of it).
sum() { (cd "$1" && find . -type f ! -path ./vorla-sim.lock | sort | xargs md5sum) 2>/dev/null; }
# record DIR: a record beside DIR's snapshot that it matches, so that the
# restore reads it.
record() {
  printf 'resources 1 bytes %s sha256 %s\n' "$(stat -c %s "$1/model.snap")" \
    "$(sha256sum <"$1/model.snap" | cut -d' ' -f1)" >"$1/model.count"
}
# lineof FILE TEXT: the number of the first line of FILE that holds TEXT.
lineof() { grep -nF -- "$2" "$1" | head -1 | cut -d: -f1; }
# variant NAME SED-SCRIPT: the two-node sample changed by the script, as $tmp/NAME.tvs.
variant() { sed "$2" "$ex/two-node-service.tvs" >"$tmp/$1.tvs"; }

case $mode in
samples)
  for s in two-node-service move-group collocation; do
    expect "$s" --state-dir "$tmp/$s" "$ex/$s.tvs"
    # The samples load without a message of the encoder or the engine.
    [ ! -s "$tmp/$s.err" ] || { fail "$s: messages:"; cat "$tmp/$s.err"; }
  done
  expect two-node-failover --state-dir "$tmp/failover" "$ex/two-node-service.tvs" --script "$ex/two-node-failover.steps"
  expect move-group-failover --state-dir "$tmp/move" "$ex/move-group.tvs" --script "$ex/move-group.steps"
  # Observed states from a state file, then a node failure from the command line.
  expect two-node-observed --state-dir "$tmp/observed" "$ex/two-node-service.tvs" \
    --observed "$ex/two-node-service.observed" --fail node1
  expect two-node-json --state-dir "$tmp/json" "$ex/two-node-service.tvs" --fail node1 --json
  # Timing the phases adds one line on standard error and changes nothing else.
  VORLA_SIM_PHASES=1 expect two-node-json --state-dir "$tmp/phases" "$ex/two-node-service.tvs" --fail node1 --json
  grep -qxE 'vorla-sim: phases: encode [0-9.]+ load [0-9.]+ evaluate [0-9.]+ bind [0-9.]+ commit [0-9.]+ output [0-9.]+' \
    "$tmp/two-node-json.err" || { fail "phases: no line in:"; cat "$tmp/two-node-json.err"; }
  [ "$(wc -l <"$tmp/two-node-json.err")" -eq 1 ] || { fail "phases: more on standard error:"; cat "$tmp/two-node-json.err"; }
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
  # A restore that brings back fewer resources than were saved is refused,
  # and the saved state stays: here the snapshot of a smaller model stands
  # where the state of 13 resources was saved.
  expect move-group --state-dir "$tmp/small" "$ex/move-group.tvs"
  f=$tmp/fewer; cp -r "$d" "$f"; cp "$tmp/small/model.snap" "$f/model.snap"
  printf 'resources 13 bytes %s\n' "$(stat -c %s "$f/model.snap")" >"$f/model.count"; was=$(sum "$f")
  refused fewer "came back with 6 resources, but its record $f/model.count says 13" --state-dir "$f" --fail node1
  [ "$(sum "$f")" = "$was" ] || fail "fewer: the state changed"
  # A policy that leaves no resource does not replace the saved state.
  before=$(sum "$d")
  printf "UpdateConfiguration 1 'x'\nCompleteConfiguration\nEND\n" >"$tmp/empty.tvs"
  refused emptied "defines no resources" --state-dir "$d" --fresh "$tmp/empty.tvs"
  [ "$(sum "$d")" = "$before" ] || fail "emptied: the saved state changed"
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
  refused recover-not-a-node '"ip" is not a node' --state-dir "$d" --recover ip
  refused unknown-state 'unknown state "Sideways"' --state-dir "$d" --set ip@node1=Sideways
  printf "fail node1\nset nosuch=Online\n" >"$tmp/steps"
  refused script-resource "$tmp/steps:2: unknown resource \"nosuch\"" --state-dir "$d" --script "$tmp/steps"
  printf "fail node1\nreboot node2\n" >"$tmp/steps2"
  refused script-syntax "$tmp/steps2:2: expected" --state-dir "$d" --script "$tmp/steps2"
  refused no-policy "cannot read" --state-dir "$d" --fresh "$tmp/missing.tvs"
  [ "$(sum "$d")" = "$before" ] || fail "the saved state changed"
  # A saved state that cannot be read is refused, and stays as it was (its
  # record matches it: the restore itself refuses it).
  for cut in 0 300; do
    c=$tmp/cut$cut; mkdir "$c"; head -c "$cut" "$d/model.snap" >"$c/model.snap"; record "$c"; was=$(sum "$c")
    refused "snapshot-$cut" "could not be restored" --state-dir "$c"
    [ "$(sum "$c")" = "$was" ] || fail "snapshot-$cut: the state changed"
  done
  # A part repeated, dropped or trailing: the stream has another length.
  # (descriptor 2140 bytes, then 1036 for each segment-map node)
  snap=$d/model.snap size=$(stat -c %s "$d/model.snap")
  damage() { local name=$1; shift; mkdir "$tmp/$name"; "$@" >"$tmp/$name/model.snap"; record "$tmp/$name"; }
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
    name=damaged-$(basename "$f" .snap); mkdir "$tmp/$name"; cp "$f" "$tmp/$name/model.snap"; record "$tmp/$name"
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
  # A directory without write permission, tried as a user that is not root
  # (root writes anyway): as nobody when this runs as root.
  ro=$tmp/ro; mkdir "$ro"; chmod 555 "$ro"
  if [ "$(id -u)" != 0 ]; then
    refused dir-not-writable "is not writable: Permission denied" --state-dir "$ro" "$ex/move-group.tvs"
  elif command -v setpriv >/dev/null && id nobody >/dev/null 2>&1; then
    # nobody runs a copy of the program, its two libraries and the policy:
    # the build tree may lie where only root can read (a home of mode 0700).
    chmod 755 "$tmp"
    mkdir "$tmp/as-nobody"
    cp "$prog" "$ex/move-group.tvs" "$tmp/as-nobody/"
    ldd "$prog" | awk '/lib(zandu|engcodec)\.so/ { print $3 }' | xargs -r cp -t "$tmp/as-nobody/"
    chmod -R a+rX "$tmp/as-nobody"
    LD_LIBRARY_PATH="$tmp/as-nobody" setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups \
      "$tmp/as-nobody/$(basename "$prog")" --state-dir "$ro" "$tmp/as-nobody/move-group.tvs" \
      >"$tmp/ro.out" 2>"$tmp/ro.err"
    rc=$?
    [ "$rc" -ne 0 ] || fail "dir-not-writable: exit 0"
    grep -qF "is not writable: Permission denied" "$tmp/ro.err" || { fail "dir-not-writable:"; cat "$tmp/ro.err"; }
    [ -z "$(ls -A "$ro")" ] || fail "dir-not-writable: files left in $ro"
  else
    # As root the case needs another user; lacking one is a failure, not a skip.
    fail "dir-not-writable: no way to run as a user that is not root (setpriv and the account nobody)"
  fi
  ;;
strict)
  # Policies with errors or warnings are refused with their place, and the
  # saved state stays byte for byte, also with --fresh.
  d=$tmp/state
  expect two-node-service --state-dir "$d" "$ex/two-node-service.tvs"
  before=$(sum "$d")
  variant expr "s/^CompleteConfiguration/usr.v = 2 + ;\nCompleteConfiguration/"
  variant iftest "s/^CompleteConfiguration/IfTest 1 + ;\nEndIf\nCompleteConfiguration/"
  variant typo "s/'Selects\/2' 'fs@node2'/'Selects\/2' 'fs@nod2'/"
  variant pattern "s/^ClearResourceSelection$/AddByName 1 'nosuch*'\nClearResourceSelection/"
  variant quote "s/LinkToAgent 1 'Automation'$/LinkToAgent 1 'Automation/"
  printf "UpdateConfiguration 1 'x'\nIncludeFile 'missing.tvs'\nCreateResource 'n1' SetNumericVariable 2 'resource/nature' 32 'status/observed' 512\nCompleteConfiguration\nEND\n" \
    >"$tmp/include.tvs"
  # name|the text of its line|message
  while IFS='|' read -r name where text; do
    line=$(lineof "$tmp/$name.tvs" "$where")
    refused "$name" "$name.tvs:$line$text" --state-dir "$d" --fresh "$tmp/$name.tvs" --fail node1
    [ "$(sum "$d")" = "$before" ] || fail "$name: the saved state changed"
  done <<'CASES'
expr|usr.v|:1: Arithmetic expression invalid
iftest|IfTest|:1: Arithmetic expression invalid
typo|fs@nod2|: warning: engine: Supporting resource not found (fs@nod2)
pattern|nosuch|: warning: engine: No matches
quote|LinkToAgent|: engine: Role not found
include|IncludeFile|:1: warning: IncludeFile
CASES
  grep -qF -- "--allow-warnings" "$tmp/typo.err" || fail "typo: no word of --allow-warnings"
  # A warning is accepted with --allow-warnings, and still printed.
  run typo-allowed --state-dir "$tmp/allowed" --allow-warnings "$tmp/typo.tvs"
  [ "$rc" -eq 0 ] || fail "typo-allowed: exit $rc"
  grep -qF "warning: engine: Supporting resource not found" "$tmp/typo-allowed.err" || fail "typo-allowed: no warning"
  grep -q "^fs  *node1 " "$tmp/typo-allowed.out" || fail "typo-allowed: no table"
  run include-allowed --state-dir "$tmp/allowed-include" --allow-warnings --trace "$tmp/include.tvs"
  [ "$rc" -eq 0 ] || fail "include-allowed: exit $rc"
  # With --trace too the encoder's messages are shown, beside the engine's trace.
  grep -qF "include.tvs:2:1: warning: IncludeFile" "$tmp/include-allowed.err" || fail "include-allowed: no warning"
  grep -q "^history: " "$tmp/include-allowed.err" || fail "include-allowed: no trace"
  # An error is not a warning: --allow-warnings does not load it.
  refused expr-allowed "Arithmetic expression invalid" --state-dir "$d" --fresh --allow-warnings "$tmp/expr.tvs"
  [ "$(sum "$d")" = "$before" ] || fail "expr-allowed: the saved state changed"
  ;;
orders)
  # A resource desired offline is not started, and stopped when it runs.
  variant offline "s/^\(CreateResource 'server' .*'status\/desired'\) 1/\1 2/"
  expect desired-offline --state-dir "$tmp/offline" "$tmp/offline.tvs"
  expect desired-offline-runs --state-dir "$tmp/offline" --set srv@node1=Online
  # A group desired offline keeps its members offline, though they are desired online.
  variant group-offline "s/^\(SetNumericVariable 3 'resource\/nature' 8 'status\/desired'\) 1/\1 2/"
  run group-offline --state-dir "$tmp/group-offline" "$tmp/group-offline.tvs" --observed "$ex/two-node-service.observed"
  [ "$rc" -eq 0 ] || fail "group-offline: exit $rc"
  ! grep -q "start on" "$tmp/group-offline.out" || fail "group-offline: a start order"
  [ "$(grep -c "stop on node1" "$tmp/group-offline.out")" -eq 3 ] || { fail "group-offline: not three stops:"; cat "$tmp/group-offline.out"; }
  # Names that are not UTF-8 are escaped in JSON; UTF-8 ones stay as they are.
  {
    echo "UpdateConfiguration 1 'x'"
    echo "AddAgentRole 'Automation' 0 0 '' AddAgentOrder 'Automation' 1 0 '' 'Start' 0 0 CreateAgent 'agent1'"
    echo "CreateResource 'node1' SetNumericVariable 2 'resource/nature' 32 'status/observed' 512"
    for n in $'caf\351' $'th\303\251'; do
      echo "CreateResource '$n@node1' SetNumericVariable 2 'resource/nature' 1 'status/observed' 4 AddRelationship 'RunsOn' 'node1'"
      echo "CreateResource '$n' SetNumericVariable 3 'resource/nature' 2 'status/desired' 1 'policy/selection' 1 AddRelationship 'Selects/1' '$n@node1'"
    done
    echo "CompleteConfiguration"
    echo "ClearResourceSelection AddByName 2 '"$'caf\351'"@node1' '"$'th\303\251'"@node1'"
    echo "ClearAgentSelection SelectAgent 'agent1' LinkToAgent 1 'Automation'"
    echo "END"
  } >"$tmp/latin1.tvs"
  run latin1 --state-dir "$tmp/latin1" "$tmp/latin1.tvs" --json
  [ "$rc" -eq 0 ] || fail "latin1: exit $rc: $(cat "$tmp/latin1.err")"
  python3 -m json.tool "$tmp/latin1.out" >/dev/null || { fail "latin1: not JSON"; cat "$tmp/latin1.out"; }
  grep -qF '"name":"caf\u00e9"' "$tmp/latin1.out" || fail "latin1: the Latin-1 name is not escaped"
  grep -qF '"name":"th'$'\303\251''"' "$tmp/latin1.out" || fail "latin1: the UTF-8 name changed"
  grep -qF '"agent":"agent1","role":"Automation"' "$tmp/latin1.out" || fail "latin1: no agent and role"
  ;;
recover-settle)
  # Both nodes fail, one comes back: the group is placed on it again, what
  # runs there observed Offline.
  d=$tmp/move
  expect move-group --state-dir "$d" "$ex/move-group.tvs"
  run both-fail --state-dir "$d" --fail node1 --fail node2
  [ "$rc" -eq 3 ] || fail "both-fail: exit $rc"
  grep -qF "unplaced at the end of the run, though wanted online: web" "$tmp/both-fail.err" ||
    fail "both-fail: web is not named as unplaced"
  grep -q "^web  *-  " "$tmp/both-fail.out" || fail "both-fail: web is placed"
  expect move-group-recover --state-dir "$d" --recover node2
  printf "recover node1\n" >"$tmp/steps"
  expect move-group-recover-script --state-dir "$d" --script "$tmp/steps" --set web@node2=Online
  # Orders carried out cycle after cycle: failover to node2, then failback to
  # the preferred node1 (selection policy 3) after its recovery, a stop and
  # a start.
  variant failback "s/'policy\/selection' 1/'policy\/selection' 3/"
  expect settle-failback --state-dir "$tmp/failback" "$tmp/failback.tvs" --settle --fail node1 --recover node1
  [ ! -s "$tmp/settle-failback.err" ] || { fail "settle-failback: messages:"; cat "$tmp/settle-failback.err"; }
  # A node that did not fail comes back as it is: what runs there runs on.
  run recover-healthy --state-dir "$tmp/failback" --recover node1
  [ "$rc" -eq 0 ] || fail "recover-healthy: exit $rc"
  grep -qF "(no change)" "$tmp/recover-healthy.out" || { fail "recover-healthy: changes:"; cat "$tmp/recover-healthy.out"; }
  # Without --settle the failback stops at its first order.
  run failback-unsettled --state-dir "$tmp/unsettled" "$tmp/failback.tvs" --settle --fail node1
  expect failback-unsettled --state-dir "$tmp/unsettled" --recover node1
  # Orders that undo each other never settle: one constituent of a resource
  # desired online and of one desired offline is started and stopped in turn.
  {
    echo "UpdateConfiguration 1 'conflict'"
    echo "AddAgentRole 'Automation' 0 0 '' AddAgentOrder 'Automation' 1 0 '' 'Start' 0 0 AddAgentOrder 'Automation' 2 0 '' 'Stop' 0 0"
    echo "CreateAgent 'agent1'"
    echo "CreateResource 'node1' SetNumericVariable 2 'resource/nature' 32 'status/observed' 512"
    echo "CreateResource 'x@node1' SetNumericVariable 2 'resource/nature' 1 'status/observed' 4 AddRelationship 'RunsOn' 'node1'"
    echo "CreateResource 'a' SetNumericVariable 3 'resource/nature' 2 'status/desired' 1 'policy/selection' 1 AddRelationship 'Selects/1' 'x@node1'"
    echo "CreateResource 'b' SetNumericVariable 3 'resource/nature' 2 'status/desired' 2 'policy/selection' 1 AddRelationship 'Selects/1' 'x@node1'"
    echo "CompleteConfiguration"
    echo "ClearResourceSelection AddByName 1 'x@node1' ClearAgentSelection SelectAgent 'agent1' LinkToAgent 1 'Automation'"
  } >"$tmp/conflict.tvs"
  refused conflict "does not settle: orders are left after 16 rounds" --state-dir "$tmp/conflict" --settle "$tmp/conflict.tvs"
  [ ! -e "$tmp/conflict" ] || fail "conflict: a state directory was left"
  # Settling the restored state carries out the orders it still needs.
  run failback-settled --state-dir "$tmp/unsettled" --settle
  [ "$rc" -eq 0 ] || fail "failback-settled: exit $rc"
  tail -n 4 "$exp/settle-failback.txt" | diff -u - <(tail -n 4 "$tmp/failback-settled.out") || fail "failback-settled: end state differs"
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
  # big.tvs N: N floating resources of three constituents each.
  big() {
    echo "workitem 'big'"; echo "UpdateConfiguration 1 'big'"
    echo "AddAgentRole 'Automation' 0 0 ''"; echo "AddAgentOrder 'Automation' 1 0 '' 'Start' 0 0"
    echo "CreateAgent 'agent1'"
    for n in 1 2 3; do echo "CreateResource 'node$n' SetNumericVariable 2 'resource/nature' 32 'status/observed' 512"; done
    for ((i = 0; i < $1; i++)); do
      for n in 1 2 3; do
        echo "CreateResource 'r$i@node$n' SetNumericVariable 2 'resource/nature' 1 'status/observed' 4 AddRelationship 'RunsOn' 'node$n'"
      done
      echo "CreateResource 'r$i' SetNumericVariable 3 'resource/nature' 2 'status/desired' 1 'policy/selection' 1" \
           "AddRelationship 'Selects/1' 'r$i@node1' AddRelationship 'Selects/2' 'r$i@node2' AddRelationship 'Selects/3' 'r$i@node3'"
    done
    echo "CompleteConfiguration"; echo "END"
  }
  # 1,490 of them, more than one bind cycle could place when each problem
  # took the square of its resources: all placed. (The give-up past the
  # binder memory's ceiling is shown by the binder's unit tests.)
  big 1490 >"$tmp/big.tvs"
  run big --state-dir "$tmp/big" "$tmp/big.tvs"
  [ "$rc" -eq 0 ] || { fail "big: exit $rc"; head -c 2000 "$tmp/big.err"; }
  [ "$(awk 'NR > 1 && $1 ~ /^r[0-9]+$/ && $2 ~ /^node[123]$/' "$tmp/big.out" | wc -l)" -eq 1490 ] ||
    fail "big: not every floating resource placed"
  # A resource collocated with one it is also kept apart from: the last
  # relaxation technique gives it up alone, and the rest is placed.
  sed "s/^AddRelationship 'AntiCollocated' 'db'/& AddRelationship 'Collocated' 'db'/" "$ex/collocation.tvs" >"$tmp/impossible.tvs"
  run impossible --state-dir "$tmp/impossible" "$tmp/impossible.tvs"
  [ "$rc" -eq 3 ] || fail "impossible: exit $rc"
  grep -qF "the binder gave up: Relaxation technique Floating resources" "$tmp/impossible.err" ||
    { fail "impossible: no relaxation technique in:"; head -c 2000 "$tmp/impossible.err"; }
  grep -qxF "vorla-sim: $tmp/impossible.tvs: left unplaced, though wanted online: backup" "$tmp/impossible.err" ||
    fail "impossible: backup alone not named"
  placed=$(awk 'NR > 1 { print $1 "=" $2 }' "$tmp/impossible.out" | sort | tr '\n' ' ')
  [ "$placed" = "app=node1 backup=- cache=node1 db=node1 " ] || fail "impossible: placed $placed"
  # The state is kept, and what is still given up keeps the status.
  run impossible-restored --state-dir "$tmp/impossible"
  [ "$rc" -eq 3 ] || fail "impossible-restored: exit $rc"
  # A member left out of its group without a give-up (every constituent of
  # server banned): still named at the end, and the run ends with status 3.
  sed "s/^\(CreateResource 'srv@node[12]'.*\)'status\/observed' 4/\1'flag\/excluded' 1 'status\/observed' 4/;
       s/^\(CreateResource 'srv@node[12]'\) SetNumericVariable 2/\1 SetNumericVariable 3/" \
    "$ex/two-node-service.tvs" >"$tmp/banned.tvs"
  run banned --state-dir "$tmp/banned" --settle "$tmp/banned.tvs"
  [ "$rc" -eq 3 ] || fail "banned: exit $rc"
  grep -qxF "vorla-sim: unplaced at the end of the run, though wanted online: server" "$tmp/banned.err" ||
    { fail "banned: server not named alone:"; cat "$tmp/banned.err"; }
  grep -q "^server  *-  " "$tmp/banned.out" || fail "banned: server is placed"
  # A resource wanted online that selects nothing has nowhere to run: named
  # too.
  sed "/^AddRelationship 'Selects\/1' 'srv@node1'/d" "$ex/two-node-service.tvs" >"$tmp/memberless.tvs"
  run memberless --state-dir "$tmp/memberless" --settle --allow-warnings "$tmp/memberless.tvs"
  [ "$rc" -eq 3 ] || fail "memberless: exit $rc"
  grep -qxF "vorla-sim: unplaced at the end of the run, though wanted online: server" "$tmp/memberless.err" ||
    { fail "memberless: server not named alone:"; cat "$tmp/memberless.err"; }
  # A group none of whose members runs is named with them; one with a member
  # placed is not.
  run service --state-dir "$tmp/service" --settle "$ex/two-node-service.tvs"
  [ "$rc" -eq 0 ] || fail "service: exit $rc"
  run service-gone --state-dir "$tmp/service" --settle --fail node1 --fail node2
  [ "$rc" -eq 3 ] || fail "service-gone: exit $rc"
  grep -qxF "vorla-sim: unplaced at the end of the run, though wanted online: fs, ip, server, service" \
    "$tmp/service-gone.err" || { fail "service-gone: the group is not named:"; cat "$tmp/service-gone.err"; }
  run banned-group --state-dir "$tmp/banned-group" --settle --fail node1 --fail node2 "$tmp/banned.tvs"
  grep -qF "though wanted online: fs, ip, server, service" "$tmp/banned-group.err" ||
    { fail "banned-group: the group is not named:"; cat "$tmp/banned-group.err"; }
  sed "/^AddRelationship 'Selects\//d" "$ex/two-node-service.tvs" >"$tmp/no-members.tvs"
  run no-members --state-dir "$tmp/no-members" --settle --allow-warnings "$tmp/no-members.tvs"
  grep -qxF "vorla-sim: unplaced at the end of the run, though wanted online: fs, ip, server, service" \
    "$tmp/no-members.err" || { fail "no-members: the group is not named:"; cat "$tmp/no-members.err"; }
  ;;
heap-layout)
  # The benchmark's chains of five at 100 resources, where the second pool
  # segment of the model's objects starts: moving the heap (glibc's mmap
  # threshold, the sanitizer's quarantine) must not move a placement.
  python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import cluster_model as m
sys.stdout.write(m.tvs_policy(m.Model(100)))' "$ex/../bench" >"$tmp/chains.tvs" || fail "no policy"
  run chains --json --state-dir "$tmp/chains" "$tmp/chains.tvs"
  [ "$rc" -eq 0 ] || fail "chains: exit $rc: $(head -c 2000 "$tmp/chains.err")"
  [ "$(grep -o '"order":"start on node[1-8]"' "$tmp/chains.out" | wc -l)" -eq 100 ] || fail "chains: not all started"
  GLIBC_TUNABLES=glibc.malloc.mmap_threshold=4096 ASAN_OPTIONS="${ASAN_OPTIONS:-}:quarantine_size_mb=0" \
    "$prog" --json --state-dir "$tmp/moved" "$tmp/chains.tvs" >"$tmp/moved.out" 2>"$tmp/moved.err" ||
    fail "moved: exit $?: $(head -c 2000 "$tmp/moved.err")"
  cmp -s "$tmp/chains.out" "$tmp/moved.out" || fail "the placements follow the heap's layout"
  ;;
huge-heap)
  # A large policy starts the program again on a heap of huge pages: the
  # steps read before that start are not lost, from a file or from a pipe,
  # and the decisions are those of a run on ordinary pages.
  { head -c $((2 << 20)) /dev/zero | tr '\0' '#' | fold -w 99; echo; cat "$ex/two-node-service.tvs"; } >"$tmp/large.tvs"
  expect two-node-failover --state-dir "$tmp/file" "$tmp/large.tvs" --script "$ex/two-node-failover.steps"
  expect two-node-failover --state-dir "$tmp/pipe" "$tmp/large.tvs" --script <(cat "$ex/two-node-failover.steps")
  GLIBC_TUNABLES=glibc.malloc.hugetlb=0 expect two-node-failover --state-dir "$tmp/plain" "$tmp/large.tvs" \
    --script "$ex/two-node-failover.steps"
  ;;
*)
  echo "unknown mode $mode"; exit 2 ;;
esac
[ "$failures" -eq 0 ] && echo "ok ($mode)"
[ "$failures" -eq 0 ]
