#!/usr/bin/env bash
# The state directory as several runs and damage meet it: two runs at once,
# a snapshot whose bytes are not the ones saved, records that are damaged,
# runs that were killed, files of other kinds planted under the state's
# names, and other accounts.
# Usage: state_dir_test.sh MODE PROGRAM EXAMPLES-DIR DATA-DIR
#   MODE: two-runs | digest | killed | records | planted | accounts
set -u
mode=$1 prog=$(realpath "$2") ex=$(realpath "$3") data=$(realpath "$4")
tmp=$(mktemp -d)
trap 'jobs -p | xargs -r kill -9 2>/dev/null; rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# The state's files and their sums (the lock file, empty, is no part of it).
sum() { (cd "$1" && find . -type f ! -path ./vorla-sim.lock | sort | xargs md5sum) 2>/dev/null; }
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
  # A run that waits says so, and who holds the lock.
  "$prog" --state-dir "$d" --fresh "$ex/two-node-service.tvs" >/dev/null 2>&1
  flock "$d/vorla-sim.lock" sh -c 'touch "$1"; sleep 1' - "$tmp/held" & h=$!
  while [ ! -e "$tmp/held" ]; do sleep 0.01; done
  "$prog" --state-dir "$d" --fail node1 >/dev/null 2>"$tmp/w.err" || fail "waiting run: exit $?: $(cat "$tmp/w.err")"
  wait $h
  grep -qF "waiting for another run on $d to end (its lock is held by process $h (flock) of user $(id -un))" \
    "$tmp/w.err" || fail "waiting run: no note in: $(cat "$tmp/w.err")"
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
  # A run of several work items (the load, a cycle, a step) sets each
  # history file aside while the next work item runs: the last one reaches
  # the state, a data vector, and nothing set aside stays.
  h=$tmp/history
  "$prog" --state-dir "$h" --fresh --fail node1 "$ex/two-node-service.tvs" >/dev/null 2>"$tmp/h.err" ||
    fail "history: exit $?: $(cat "$tmp/h.err")"
  [ "$(dd if="$h/wihist.dvs" bs=1 skip=20 count=8 2>/dev/null)" = QELDVECT ] || fail "history: no data vector"
  [ -z "$(ls -A "$h" | grep -v -x -e model.snap -e model.count -e vorla-sim.lock -e wihist.dvs)" ] ||
    fail "history: left $(ls -A "$h")"
  ;;
records)
  # A record that is damaged, missing or not a regular file is damage, also
  # beside a snapshot that is damaged itself: refused with exit 1, both
  # files kept, and the message names the file at fault and what --fresh
  # would replace.
  s=$tmp/saved; mkdir "$s"; cp "$data/model.snap.pristine" "$s/model.snap"; cp "$data/model.count" "$s/model.count"
  "$prog" --state-dir "$s" >/dev/null 2>&1 || fail "pristine: exit $?"
  grep -q ' sha256 ' "$s/model.count" || fail "saved without a digest: $(cat "$s/model.count")"
  # name|what is done to the record in its directory|the refusal
  while IFS='|' read -r name how text; do
    for snap in pristine one-bit-flipped; do
      # The saved snapshot is the one its record describes (the pristine file,
      # restored and saved again, is not byte for byte the same).
      c=$tmp/$name-$snap; cp -r "$s" "$c"; [ "$snap" = pristine ] || cp "$data/model.snap.$snap" "$c/model.snap"
      (cd "$c" && eval "$how") || fail "$name: cannot damage the record"
      was=$(sum "$c") want=${text//DIR/$c}
      timeout 60 "$prog" --state-dir "$c" >"$tmp/r.out" 2>"$tmp/r.err"
      rc=$?
      [ "$rc" -eq 1 ] || fail "$name beside the $snap snapshot: exit $rc"
      grep -qF -- "$want" "$tmp/r.err" || fail "$name beside the $snap snapshot: no \"$want\" in: $(cat "$tmp/r.err")"
      [ ! -s "$tmp/r.out" ] || fail "$name beside the $snap snapshot: printed on standard output"
      [ "$(sum "$c")" = "$was" ] || fail "$name beside the $snap snapshot: the state changed"
      [ -e "$c/model.count" ] || [ "$name" = missing ] || fail "$name: the record is gone"
    done
  done <<'CASES'
digest-cut|truncate -s 60 model.count|the record DIR/model.count is damaged (not a record this program writes), so the saved snapshot model.snap beside it cannot be checked; both are kept as they are (--fresh would load the policy again and replace the snapshot, which may be intact)
digest-not-hex|sed -i 's/sha256 ./sha256 g/' model.count|model.count is damaged
digest-field-nul|sed -i 's/ sha256/\x00sha256/' model.count|model.count is damaged
extra-field|sed -i 's/$/ x/' model.count|model.count is damaged
digest-digit|sed -i 's/sha256 ./sha256 0/; s/sha256 00/sha256 11/' model.count|does not match the digest in model.count (the snapshot or its record is damaged)
missing|rm model.count|has no record beside it (model.count is missing)
directory|rm model.count; mkdir model.count|model.count is a directory, not a regular file
fifo|rm model.count; mkfifo model.count|model.count is a FIFO, not a regular file
count-lower|sed -i 's/^resources 189 /resources 188 /' model.count|model.count
count-zero|sed -i 's/^resources 189 /resources 0 /' model.count|model.count
CASES
  # A record of the old form is checked by the snapshot's size: one whose
  # size is not the snapshot's (cut, grown, or one digit off) is refused.
  for bytes in 250187 250189 350188 1; do
    c=$tmp/old-size-$bytes; mkdir "$c"; cp "$data/model.snap.one-bit-flipped" "$c/model.snap"
    echo "resources 189 bytes $bytes" >"$c/model.count"; was=$(sum "$c")
    timeout 60 "$prog" --state-dir "$c" >/dev/null 2>"$tmp/r.err"
    rc=$?
    [ "$rc" -eq 1 ] || fail "old record of $bytes bytes beside a snapshot of 250188: exit $rc"
    grep -qF "$c/model.snap is 250188 bytes, not the $bytes recorded in $c/model.count" "$tmp/r.err" ||
      fail "old record of $bytes bytes: no size mismatch in: $(cat "$tmp/r.err")"
    [ "$(sum "$c")" = "$was" ] || fail "old record of $bytes bytes beside a snapshot of 250188: the state changed"
  done
  # A record whose snapshot is gone, or has a dangling link in its place, is
  # damage too: a policy given is not loaded over it, the record is kept.
  for how in 'rm model.snap' 'rm model.snap; ln -s nowhere model.snap'; do
    c=$tmp/no-snapshot; rm -rf "$c"; cp -r "$s" "$c"; (cd "$c" && eval "$how")
    was=$(sum "$c")
    for policy in "" "$ex/two-node-service.tvs"; do
      # shellcheck disable=SC2086
      timeout 60 "$prog" --state-dir "$c" $policy >/dev/null 2>"$tmp/r.err"
      rc=$?
      [ "$rc" -eq 1 ] || fail "record without its snapshot ($how; policy \"$policy\"): exit $rc"
      grep -qF "$c/model.snap" "$tmp/r.err" || fail "record without its snapshot ($how): not named in: $(cat "$tmp/r.err")"
      [ "$(sum "$c")" = "$was" ] || fail "record without its snapshot ($how; policy \"$policy\"): the state changed"
    done
    "$prog" --state-dir "$c" --fresh "$ex/two-node-service.tvs" >/dev/null 2>"$tmp/r.err" ||
      fail "record without its snapshot ($how), --fresh: exit $?: $(cat "$tmp/r.err")"
    [ -n "$(placed "$c")" ] || fail "record without its snapshot ($how), --fresh: nothing restored"
  done
  ;;
planted)
  # Files of other kinds under the state's names, beside each record form:
  # no run blocks, what is not a regular file is not read, and whatever is
  # in the way of a save is named; the state stays as it was.
  g=$tmp/good
  "$prog" --state-dir "$g" "$ex/two-node-service.tvs" >/dev/null 2>&1 || fail "two-node sample: exit $?"
  o=$tmp/old; mkdir "$o"; cp "$data/model.snap.pristine" "$o/model.snap"; cp "$data/model.count" "$o/model.count"
  # name|the state (good: with a digest, old: without)|what is planted|options|the refusal
  while IFS='|' read -r name base how opts text; do
    c=$tmp/$name
    if [ "$base" = old ]; then cp -r "$o" "$c"; else cp -r "$g" "$c"; fi
    (cd "$c" && eval "$how") || fail "$name: cannot plant"
    was=$(sum "$c") want=${text//DIR/$c}
    # shellcheck disable=SC2086
    timeout 60 "$prog" --state-dir "$c" $opts "$ex/two-node-service.tvs" >"$tmp/p.out" 2>"$tmp/p.err"
    rc=$?
    [ "$rc" -ne 124 ] || fail "$name: the run blocked"
    [ "$rc" -eq 1 ] || fail "$name: exit $rc"
    grep -qF -- "$want" "$tmp/p.err" || fail "$name: no \"$want\" in: $(cat "$tmp/p.err")"
    [ "$(sum "$c")" = "$was" ] || fail "$name: the state changed"
    ls -A "$c" | grep -q '^\.vorla-sim-work' && fail "$name: left $(ls -A "$c" | grep '^\.vorla-sim-work')"
  done <<'CASES'
snap-fifo-old|old|rm model.snap; mkfifo model.snap||model.snap is a FIFO, not a regular file; it is not read
snap-fifo|good|rm model.snap; mkfifo model.snap||model.snap is a FIFO, not a regular file; it is not read
snap-fifo-alone|good|rm model.snap model.count; mkfifo model.snap||model.snap is a FIFO, not a regular file; it is not read
snap-device-old|old|rm model.snap; ln -s /dev/zero model.snap||model.snap is a character device, not a regular file
snap-directory-old|old|rm model.snap; mkdir model.snap||model.snap is a directory, not a regular file
snap-directory-fresh|good|rm model.snap; mkdir model.snap; touch model.snap/x|--fresh|cannot commit the snapshot in DIR: model.snap there is in the way (a directory)
pending-directory|good|mkdir model.count.pending|--fail node1|cannot commit the snapshot in DIR: model.count.pending there is in the way (a directory)
pending-directory-fresh|good|mkdir model.count.pending; touch model.count.pending/x|--fresh|model.count.pending there is in the way (a directory)
count-directory-fresh|good|rm model.count; mkdir model.count|--fresh|model.count there is in the way (a directory)
lock-fifo|good|rm vorla-sim.lock; mkfifo vorla-sim.lock||vorla-sim.lock there is in the way (a FIFO)
lock-directory|good|rm vorla-sim.lock; mkdir vorla-sim.lock||vorla-sim.lock there is in the way (a directory)
lock-symlink|good|rm vorla-sim.lock; ln -s ../elsewhere vorla-sim.lock||vorla-sim.lock there is in the way (a symbolic link)
probe-directory|good|mkdir .vorla-sim-probe; touch .vorla-sim-probe/x||.vorla-sim-probe there is in the way (a directory)
CASES
  # What the commit replaces: a FIFO under the record's name with --fresh,
  # and under the pending record's (no record: the count file is checked).
  c=$tmp/replaced; cp -r "$g" "$c"; rm "$c/model.count"; mkfifo "$c/model.count"
  timeout 60 "$prog" --state-dir "$c" --fresh "$ex/two-node-service.tvs" >/dev/null 2>"$tmp/p.err" ||
    fail "FIFO under the record's name, --fresh: exit $?: $(cat "$tmp/p.err")"
  mkfifo "$c/model.count.pending"
  timeout 60 "$prog" --state-dir "$c" --fail node1 >/dev/null 2>"$tmp/p.err" ||
    fail "FIFO under the pending record's name: exit $?: $(cat "$tmp/p.err")"
  [ -f "$c/model.count" ] && [ ! -e "$c/model.count.pending" ] || fail "FIFOs under the records' names: not replaced"
  [ "$(placed "$c")" = "node2 " ] || fail "FIFOs under the records' names: not restored"
  # A damaged pending record beside a record and snapshot that match: the
  # pair is the committed state, intact, and is restored.
  c=$tmp/pending-damaged; cp -r "$g" "$c"; echo garbage >"$c/model.count.pending"
  timeout 60 "$prog" --state-dir "$c" --fail node1 >/dev/null 2>"$tmp/p.err" ||
    fail "damaged pending record beside an intact state: exit $?: $(cat "$tmp/p.err")"
  [ "$(placed "$c")" = "node2 " ] || fail "damaged pending record beside an intact state: the step is not in the state"
  ;;
accounts)
  # No account that cannot write the state directory delays a run: a new
  # directory is the owner's alone, an older version's (0755, locked on the
  # directory itself) is made so, and one that others can write, or that
  # is another's, is refused.
  if [ "$(id -u)" != 0 ]; then
    echo "SKIP: running as another account needs root"
    exit 0
  fi
  if ! command -v setpriv >/dev/null || ! id nobody >/dev/null 2>&1; then
    # As root the case needs another user; lacking one is a failure, not a skip.
    fail "no way to run as another account (setpriv and the account nobody)"
    exit 1
  fi
  chmod 755 "$tmp"
  mkdir "$tmp/nobody"; chown nobody "$tmp/nobody"
  # hold FILE: as nobody, opens FILE, takes its lock and holds it; the pid in $h.
  hold() {
    rm -f "$tmp/nobody/held"
    setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups /usr/bin/python3 -c '
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY)
fcntl.flock(fd, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
time.sleep(60)' "$1" "$tmp/nobody/held" 2>"$tmp/hold.err" & h=$!
    while kill -0 $h 2>/dev/null && [ ! -e "$tmp/nobody/held" ]; do sleep 0.01; done
    [ -e "$tmp/nobody/held" ]
  }
  n=$tmp/new
  "$prog" --state-dir "$n" "$ex/two-node-service.tvs" >/dev/null 2>&1 || fail "new directory: exit $?"
  [ "$(stat -c %a "$n")" = 700 ] || fail "new directory: mode $(stat -c %a "$n")"
  [ "$(stat -c %a "$n/vorla-sim.lock")" = 600 ] || fail "lock file: mode $(stat -c %a "$n/vorla-sim.lock")"
  hold "$n" && { kill $h; fail "another account locks a new state directory"; }
  wait $h 2>/dev/null
  # An older version's directory: another account that holds a lock on it
  # (from before it is made 0700) delays no run.
  d=$tmp/older; cp -r "$n" "$d"; rm "$d/vorla-sim.lock"; chmod 755 "$d"; chmod 644 "$d"/*
  hold "$d" || fail "older directory: nobody cannot lock it: $(cat "$tmp/hold.err")"
  timeout 20 "$prog" --state-dir "$d" --fail node1 >/dev/null 2>"$tmp/a.err"
  rc=$?
  [ "$rc" -eq 0 ] || fail "older directory held by another account: exit $rc: $(cat "$tmp/a.err")"
  grep -qF "waiting" "$tmp/a.err" && fail "older directory held by another account: the run waited"
  grep -qF "state directory $d was open to other accounts (mode 0755); it is now 0700" "$tmp/a.err" ||
    fail "older directory: no note in: $(cat "$tmp/a.err")"
  [ "$(stat -c %a "$d")" = 700 ] || fail "older directory: mode $(stat -c %a "$d")"
  [ "$(placed "$d")" = "node2 " ] || fail "older directory: its failure is not in the state"
  kill $h; wait $h 2>/dev/null
  # An older version's directory that holds other files too keeps its mode;
  # another account's lock on it delays no run either.
  d=$tmp/mixed; cp -r "$n" "$d"; rm "$d/vorla-sim.lock"; touch "$d/notes.txt"; chmod 755 "$d"
  hold "$d" || fail "mixed directory: nobody cannot lock it"
  timeout 20 "$prog" --state-dir "$d" --fail node1 >/dev/null 2>"$tmp/a.err" || fail "mixed directory: exit $?: $(cat "$tmp/a.err")"
  [ "$(stat -c %a "$d")" = 755 ] || fail "mixed directory: mode $(stat -c %a "$d")"
  [ "$(stat -c %a "$d/vorla-sim.lock")" = 600 ] || fail "mixed directory: lock file mode $(stat -c %a "$d/vorla-sim.lock")"
  kill $h; wait $h 2>/dev/null
  # What a save writes is the owner's alone, whatever the umask: in a
  # directory that keeps its mode, another account can neither read the
  # state nor rewrite it.
  d=$tmp/mixed-umask; cp -r "$n" "$d"; touch "$d/notes.txt"; chmod 755 "$d"
  (umask 0; "$prog" --state-dir "$d" --fail node1 >/dev/null 2>"$tmp/a.err") || fail "mixed directory, umask 0: exit $?: $(cat "$tmp/a.err")"
  for f in model.snap model.count; do
    m=$(stat -c %a "$d/$f")
    [ $((8#$m & 077)) -eq 0 ] || fail "mixed directory, umask 0: $f has mode $m"
    setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups sh -c 'exec 3<"$1"' - "$d/$f" 2>/dev/null &&
      fail "another account can read $f"
  done
  # Directories others can write, and another account's: refused, kept.
  # name|how it is made from a saved state|the refusal
  while IFS='|' read -r name how text; do
    d=$tmp/$name; cp -r "$n" "$d"; eval "$how"
    was="$(stat -c '%a %U' "$d") $(sum "$d")" want=${text//DIR/$d}
    timeout 20 "$prog" --state-dir "$d" --fail node1 >"$tmp/a.out" 2>"$tmp/a.err"
    rc=$?
    [ "$rc" -eq 1 ] || fail "$name: exit $rc"
    grep -qF -- "$want" "$tmp/a.err" || fail "$name: no \"$want\" in: $(cat "$tmp/a.err")"
    [ "$(stat -c '%a %U' "$d") $(sum "$d")" = "$was" ] || fail "$name: the directory changed"
  done <<'CASES'
world-writable|chmod 777 "$d"|state directory DIR can be written by other accounts (mode 0777)
sticky|chmod 1777 "$d"|can be written by other accounts (mode 1777)
group-writable|chmod 770 "$d"|can be written by other accounts (mode 0770)
theirs|chown -R nobody "$d"|state directory DIR belongs to another account (nobody)
CASES
  # A full disk (a small tmpfs, which needs root too): the save names the
  # cause and the state stays as it was.
  m=$tmp/full; mkdir "$m"
  if mount -t tmpfs -o size=1m tmpfs "$m"; then
    "$prog" --state-dir "$m/s" "$ex/two-node-service.tvs" >/dev/null 2>&1 || fail "full disk: load: exit $?"
    was=$(sum "$m/s")
    dd if=/dev/zero of="$m/fill" bs=4k 2>/dev/null
    "$prog" --state-dir "$m/s" --fail node1 >/dev/null 2>"$tmp/a.err"
    rc=$?
    [ "$rc" -eq 1 ] || fail "full disk: exit $rc"
    grep -qF "cannot write the snapshot $m/s/.vorla-sim-work-" "$tmp/a.err" && grep -qF "No space left on device" "$tmp/a.err" ||
      fail "full disk: no cause in: $(cat "$tmp/a.err")"
    [ "$(sum "$m/s")" = "$was" ] || fail "full disk: the state changed"
    umount "$m"
  else
    fail "full disk: cannot mount a tmpfs"
  fi
  ;;
*)
  echo "unknown mode $mode"; exit 2 ;;
esac
[ "$failures" -eq 0 ] && echo "ok ($mode)"
[ "$failures" -eq 0 ]
