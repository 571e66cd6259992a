#!/usr/bin/env bash
# Runs one placement scenario through vorla-sim and compares the placement
# per resource after loading and after each step with the hand-worked one.
# Usage: run_scenario.sh [--timeout SECONDS] [--settle] [--xfail REASON] PROGRAM SCENARIO-DIR NAME
#
# NAME.tvs is the policy, NAME.observed (optional) the observed states
# applied before the steps, NAME.expected the placement: sections headed
# "== start" (after loading) and "== STEP" (a vorla-sim script line such as
# "fail n1" or "set a@n1=Online"), each with one "RESOURCE NODE" line per
# row that vorla-sim prints ("-" for unplaced, "n1,n2" for several nodes).
# Where the rules leave a choice, a line "-- or" inside a section starts
# another placement that is accepted as well.
# Each section is checked by a run of its own on a fresh state: the policy,
# then the steps up to that section. --timeout bounds each run (default 60
# seconds). A scenario known to fail (--xfail, with the reason) that fails
# ends with the status 77, which CTest shows as skipped; once it passes it
# passes.
set -u
limit=60 xfail= settle=
while [ $# -gt 3 ]; do
  case $1 in
    --timeout) limit=$2; shift 2 ;;
    --xfail) xfail=$2; shift 2 ;;
    --settle) settle=1; shift ;;
    *) echo "unknown option $1"; exit 2 ;;
  esac
done
[ $# -eq 3 ] || { echo "usage: $0 [--timeout SECONDS] [--settle] [--xfail REASON] PROGRAM SCENARIO-DIR NAME"; exit 2; }
prog=$(realpath "$1") dir=$(realpath "$2") name=$3
policy=$dir/$name.tvs expected=$dir/$name.expected
for f in "$policy" "$expected"; do
  [ -f "$f" ] || { echo "FAIL: $name: no $f"; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $name: $*"; failures=$((failures + 1)); }

# Split the expected file into sections: $tmp/exp.K.J holds placement J of
# section K; $tmp/steps holds the steps in order.
awk -v out="$tmp" '
  /^[ \t]*(#|$)/ { next }
  /^== / { k++; j = 0; if (k > 1) print substr($0, 4) > (out "/steps"); file = out "/exp." (k - 1) ".0"; printf "" > file; next }
  k == 0 { print "line " NR ": a placement before the first \"== start\"" > "/dev/stderr"; exit 2 }
  /^-- or[ \t]*$/ { j++; file = out "/exp." (k - 1) "." j; printf "" > file; next }
  NF != 2 { print "line " NR ": expected \"RESOURCE NODE\"" > "/dev/stderr"; exit 2 }
  { print $1, $2 >> file }
' "$expected" || { echo "FAIL: $name: bad expected file"; exit 1; }
[ -f "$tmp/exp.0.0" ] || { echo "FAIL: $name: no \"== start\" section"; exit 1; }
[ "$(sed -n '/^[ \t]*#/d;/^[ \t]*$/d;p' "$expected" | head -1)" = "== start" ] || { echo "FAIL: $name: the first section is not \"== start\""; exit 1; }
touch "$tmp/steps"
nsteps=$(wc -l <"$tmp/steps")

for ((k = 0; k <= nsteps; k++)); do
  args=(--state-dir "$tmp/state$k" --fresh "$policy")
  [ -f "$dir/$name.observed" ] && args+=(--observed "$dir/$name.observed")
  [ -n "$settle" ] && args+=(--settle)
  if [ "$k" -gt 0 ]; then
    head -n "$k" "$tmp/steps" >"$tmp/script$k"
    args+=(--script "$tmp/script$k")
    what="after \"$(sed -n "${k}p" "$tmp/steps")\" (step $k)"
  else
    what="after loading"
  fi
  for f in "$tmp/exp.$k".*; do sort "$f" >"$f.sorted"; done
  timeout "$limit" "$prog" "${args[@]}" >"$tmp/out$k" 2>"$tmp/err$k"
  rc=$?
  if [ "$rc" -eq 124 ]; then
    fail "$what: no result within $limit s"
    continue
  fi
  if grep -qE "ERROR: (Address|Leak)Sanitizer|runtime error:" "$tmp/err$k"; then
    fail "$what: sanitizer report:"; cat "$tmp/err$k"
    continue
  fi
  # The placement: the first two columns of the table that ends the output.
  awk 'f { print $1, $2 } /^RESOURCE  / { f = 1 }' "$tmp/out$k" | sort >"$tmp/got$k"
  if [ ! -s "$tmp/got$k" ]; then
    fail "$what: exit $rc and no placement printed:"; cat "$tmp/err$k"
    continue
  fi
  # A run that leaves something unplaced may say so in its exit status (a
  # code other than those for bad input, 1 and 2); any other run exits 0.
  if [ "$rc" -ne 0 ] && { ! grep -q ' -$' "$tmp/got$k" || [ "$rc" -le 2 ] || [ "$rc" -ge 126 ]; }; then
    fail "$what: exit $rc:"; cat "$tmp/err$k"
  fi
  matched=0
  for f in "$tmp/exp.$k".*.sorted; do
    cmp -s "$f" "$tmp/got$k" && matched=1
  done
  if [ "$matched" -eq 0 ]; then
    n=$(ls "$tmp/exp.$k".*.sorted | wc -l)
    fail "$what: placement differs (- expected$([ "$n" -gt 1 ] && echo ", first of $n"), + vorla-sim):"
    diff -u "$tmp/exp.$k.0.sorted" "$tmp/got$k" | tail -n +3
  fi
done
if [ "$failures" -eq 0 ]; then
  echo "ok ($name, $nsteps steps)${xfail:+; it was marked to fail: $xfail}"
  exit 0
fi
if [ -n "$xfail" ]; then
  echo "expected to fail: $xfail"
  exit 77
fi
exit 1
