#!/usr/bin/env bash
# The state directory as several runs and damage meet it: two runs at once,
# a snapshot whose bytes are not the ones saved, runs that were killed.
# Usage: state_dir_test.sh MODE PROGRAM EXAMPLES-DIR DATA-DIR
#   MODE: two-runs | digest | killed
set -u
mode=$1 prog=$(realpath "$2") ex=$(realpath "$3") data=$(realpath "$4")
tmp=$(mktemp -d)
trap 'jobs -p | xargs -r kill -9 2>/dev/null; rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
sum() { (cd "$1" && find . -type f | sort | xargs md5sum) 2>/dev/null; }
# The nodes the resources of the two-node sample run on, as one word per
# row of a run that restores DIR ("-" for none); the run must succeed (3:
# it did, with resources wanted online left unplaced).
placed() {
  local out rc=0
  out=$("$prog" --state-dir "$1" 2>"$tmp/placed.err") || rc=$?
  [ "$rc" -eq 0 ] || [ "$rc" -eq 3 ] || { fail "state $1 not restorable: $(cat "$tmp/placed.err")"; return; }
  echo "$out" | awk 'NR > 1 { print $2 }' | sort -u | tr '\n' ' '
}

case "$mode" in
two-runs)
  # Pairs of failures started together: each run either does its step or
  # is refused with exit 1, the state restores after every round, and when
  # both report success both failures are in it (nothing runs then).
  d=$tmp/state
  for round in $(seq 1 12); do
    "$prog" --state-dir "$d" --fresh "$ex/two-node-service.tvs" >/dev/null 2>"$tmp/load.err" ||
      { fail "round $round: load: $(cat "$tmp/load.err")"; continue; }
    "$prog" --state-dir "$d" --fail node1 >"$tmp/a.out" 2>"$tmp/a.err" & a=$!
    "$prog" --state-dir "$d" --fail node2 >"$tmp/b.out" 2>"$tmp/b.err" & b=$!
    wait $a; ra=$?
    wait $b; rb=$?
    # 3: the step was done and left resources unplaced (both nodes failed).
    [ "$ra" -eq 3 ] && ra=0
    [ "$rb" -eq 3 ] && rb=0
    for r in "a:$ra" "b:$rb"; do
      case "${r#*:}" in
        0) ;;
        1) [ -s "$tmp/${r%%:*}.err" ] || fail "round $round: run ${r%%:*} refused without a word" ;;
        *) fail "round $round: run ${r%%:*} exit ${r#*:}: $(cat "$tmp/${r%%:*}.err")" ;;
      esac
    done
    now=$(placed "$d")
    case "$ra$rb" in
      00) want="- " ;;
      01) want="node2 " ;;
      10) want="node1 " ;;
      *) want="node1 " ;;
    esac
    [ "$now" = "$want" ] || fail "round $round: exits $ra and $rb, the state places on \"$now\", not \"$want\""
    ls -A "$d" | grep -q '^\.vorla-sim-' && fail "round $round: left $(ls -A "$d" | grep '^\.vorla-sim-')"
  done
  # Two first runs on a directory that does not exist yet: one loads the
  # policy, the other restores what it saved.
  for round in 1 2 3 4; do
    n=$tmp/new$round
    "$prog" --state-dir "$n" "$ex/two-node-service.tvs" >/dev/null 2>"$tmp/a.err" & a=$!
    "$prog" --state-dir "$n" "$ex/two-node-service.tvs" --fail node1 >/dev/null 2>"$tmp/b.err" & b=$!
    wait $a; ra=$?
    wait $b; rb=$?
    # 3: the step was done and left resources unplaced (both nodes failed).
    [ "$ra" -eq 3 ] && ra=0
    [ "$rb" -eq 3 ] && rb=0
    [ "$ra$rb" = 00 ] || fail "new directory $round: exits $ra and $rb: $(cat "$tmp/a.err" "$tmp/b.err")"
    [ -n "$(placed "$n")" ] || fail "new directory $round: nothing restored"
  done
  # A run that waits says so.
  "$prog" --state-dir "$d" --fresh "$ex/two-node-service.tvs" >/dev/null 2>&1
  flock "$d" sh -c 'touch "$1"; sleep 1' - "$tmp/held" & h=$!
  while [ ! -e "$tmp/held" ]; do sleep 0.01; done
  "$prog" --state-dir "$d" --fail node1 >/dev/null 2>"$tmp/w.err" || fail "waiting run: exit $?: $(cat "$tmp/w.err")"
  wait $h
  grep -qF "waiting for another run on $d to end" "$tmp/w.err" || fail "waiting run: no note in: $(cat "$tmp/w.err")"
  [ "$(placed "$d")" = "node2 " ] || fail "waiting run: its failure is not in the state"
  ;;
digest)
  # The reproducer: a state saved without a digest loads as it did; with
  # the pristine snapshot's digest beside it, the pristine one loads and the
  # one with a flipped bit is refused, its files kept.
  count() { printf 'resources 189 bytes %s sha256 %s\n' "$(stat -c %s "$1")" "$(sha256sum <"$1" | cut -d' ' -f1)"; }
  p=$tmp/pristine; mkdir "$p"; cp "$data/model.snap.pristine" "$p/model.snap"; cp "$data/model.count" "$p/model.count"
  "$prog" --state-dir "$p" --json >"$tmp/p.out" 2>"$tmp/p.err" || fail "pristine without a digest: exit $?: $(cat "$tmp/p.err")"
  [ "$(grep -o '"name":' "$tmp/p.out" | wc -l)" -eq 20 ] || fail "pristine without a digest: not 20 rows"
  grep -q '^resources 189 bytes [0-9]* sha256 [0-9a-f]\{64\}$' "$p/model.count" || fail "saved without a digest: $(cat "$p/model.count")"
  w=$tmp/with; mkdir "$w"; cp "$data/model.snap.pristine" "$w/model.snap"; count "$w/model.snap" >"$w/model.count"
  "$prog" --state-dir "$w" --json >"$tmp/w.out" 2>"$tmp/w.err" || fail "pristine with its digest: exit $?: $(cat "$tmp/w.err")"
  cmp -s "$tmp/p.out" "$tmp/w.out" || fail "pristine with its digest: another model"
  f=$tmp/flipped; mkdir "$f"; cp "$data/model.snap.one-bit-flipped" "$f/model.snap"; count "$data/model.snap.pristine" >"$f/model.count"
  refuse() {
    local name=$1 dir=$2 was
    was=$(sum "$dir")
    "$prog" --state-dir "$dir" >"$tmp/$name.out" 2>"$tmp/$name.err"
    local rc=$?
    [ "$rc" -eq 1 ] || fail "$name: exit $rc"
    grep -qF "does not match the digest" "$tmp/$name.err" || fail "$name: no refusal in: $(cat "$tmp/$name.err")"
    [ ! -s "$tmp/$name.out" ] || fail "$name: printed on standard output"
    [ "$(sum "$dir")" = "$was" ] || fail "$name: the state changed"
  }
  refuse flipped "$f"
  # A state this program saved, then one bit flipped anywhere: refused.
  s=$tmp/saved; cp -r "$p" "$s"
  size=$(stat -c %s "$s/model.snap")
  for at in 0 2139 $((size / 2)) $((size - 1)); do
    c=$tmp/bit$at; cp -r "$s" "$c"
    byte=$(od -An -tu1 -j "$at" -N1 "$c/model.snap" | tr -d ' ')
    printf "$(printf '\\%03o' $((byte ^ 1)))" | dd of="$c/model.snap" bs=1 seek="$at" conv=notrunc status=none
    cmp -s "$s/model.snap" "$c/model.snap" && fail "bit $at: not flipped"
    refuse "bit$at" "$c"
  done
  # A commit cut short between its renames: the record of the snapshot in
  # place is either the count file or the pending one beside it.
  t1=$tmp/two1 t2=$tmp/two2
  "$prog" --state-dir "$t1" "$ex/two-node-service.tvs" >/dev/null 2>&1 || fail "two-node sample: exit $?"
  cp -r "$t1" "$t2"
  "$prog" --state-dir "$t2" --fail node1 >/dev/null 2>&1 || fail "--fail node1: exit $?"
  c=$tmp/cut-after; cp -r "$t2" "$c"; mv "$c/model.count" "$c/model.count.pending"; cp "$t1/model.count" "$c/model.count"
  [ "$(placed "$c")" = "node2 " ] || fail "cut after the snapshot's rename: not restored"
  c=$tmp/cut-before; cp -r "$t1" "$c"; cp "$t2/model.count" "$c/model.count.pending"
  [ "$(placed "$c")" = "node1 " ] || fail "cut before the snapshot's rename: not restored"
  # Neither record matches: refused.
  c=$tmp/cut-neither; cp -r "$t2" "$c"; cp "$t1/model.count" "$c/model.count"; cp "$t1/model.count" "$c/model.count.pending"
  refuse cut-neither "$c"
  ;;
killed)
  # Runs killed while they work leave their work folders; the next run
  # removes them and leaves nothing of its own.
  python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import cluster_model as m
sys.stdout.write(m.tvs_policy(m.Model(2000)))' "$ex/../bench" >"$tmp/chains.tvs" || fail "no policy"
  d=$tmp/state
  "$prog" --state-dir "$d" "$ex/two-node-service.tvs" >/dev/null 2>&1 || fail "load: exit $?"
  # Each try waits for the new run's work folder to show, then kills it.
  workdirs() { ls -A "$d" | grep '^\.vorla-sim-work-'; }
  kills=0
  for try in $(seq 1 20); do
    [ "$kills" -ge 3 ] && break
    before=$(workdirs)
    "$prog" --state-dir "$d" --fresh "$tmp/chains.tvs" >/dev/null 2>&1 & k=$!
    while kill -0 $k 2>/dev/null && [ -z "$(workdirs | grep -vxF -- "$before")" ]; do :; done
    new=$(workdirs | grep -vxF -- "$before")
    kill -9 $k 2>/dev/null
    wait $k 2>/dev/null
    [ -n "$new" ] && [ -d "$d/$new" ] && kills=$((kills + 1))
  done
  [ "$kills" -ge 3 ] || fail "only $kills runs were killed at work"
  "$prog" --state-dir "$d" >/dev/null 2>"$tmp/next.err" || fail "after the kills: exit $?: $(cat "$tmp/next.err")"
  left=$(ls -A "$d" | grep '^\.vorla-sim-')
  [ -z "$left" ] || fail "after the kills: left $left"
  ;;
*)
  echo "unknown mode $mode"; exit 2 ;;
esac
[ "$failures" -eq 0 ] && echo "ok ($mode)"
[ "$failures" -eq 0 ]
