#!/usr/bin/env bash
# Runs one placement scenario through vorla-sim and compares its outcome
# after loading and after each step with the hand-worked one.
# Usage: run_scenario.sh [--timeout SECONDS] [--settle] [--xfail REASON] [--show] PROGRAM SCENARIO-DIR NAME
#
# NAME.tvs is the policy, NAME.observed (optional) the observed states
# applied before the steps, NAME.expected the outcome: sections headed
# "== start" (after loading) and "== STEP" (a vorla-sim script line such as
# "fail n1" or "set a@n1=Online"), each with
#   - one line per row that vorla-sim prints: "RESOURCE NODE" ("-" for
#     unplaced, "n1,n2" for several nodes), or "RESOURCE NODE | ORDER |
#     AGENT" when an order was sent in that step ("a n2 | start on n2 |
#     agent1 (Automation)"); rows are compared in any order;
#   - one line "! TEXT" per give-up that vorla-sim reports in that step, in
#     the order printed: TEXT is the report without "vorla-sim: WHAT: " when
#     WHAT is the step itself (or the policy, for "== start"), with
#     "WHAT: " kept otherwise (a settle round); "! ..." stands for any
#     number of such lines. A section without "!" lines expects none.
# Blanks are not significant. Where the rules leave a choice, a line "-- or"
# inside a section starts another outcome that is accepted as well.
# Each section is checked by a run of its own on a fresh state: the policy,
# then the steps up to that section. --timeout bounds each run (default 60
# seconds). A scenario known to fail (--xfail, with the reason) that fails
# ends with the status 77, which CTest shows as skipped; once it passes it
# passes. --show prints what vorla-sim gives, in the form of an expected
# file, and compares nothing.
set -u
limit=60 xfail= settle= show=
while [ $# -gt 3 ]; do
  case $1 in
    --timeout) limit=$2; shift 2 ;;
    --xfail) xfail=$2; shift 2 ;;
    --settle) settle=1; shift ;;
    --show) show=1; shift ;;
    *) echo "unknown option $1"; exit 2 ;;
  esac
done
[ $# -eq 3 ] || { echo "usage: $0 [--timeout SECONDS] [--settle] [--xfail REASON] [--show] PROGRAM SCENARIO-DIR NAME"; exit 2; }
prog=$(realpath "$1") dir=$(realpath "$2") name=$3
policy=$dir/$name.tvs expected=$dir/$name.expected
for f in "$policy" "$expected"; do
  [ -f "$f" ] || { echo "FAIL: $name: no $f"; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $name: $*"; failures=$((failures + 1)); }

# Split the expected file into sections: $tmp/exp.K.J holds outcome J of
# section K (its rows sorted, then its "!" lines in order); $tmp/steps holds
# the steps in order.
awk -v out="$tmp" '
  function flush() { if (file != "") { close(file); system("sort \"" file ".rows\" >\"" file "\"; cat \"" file ".give\" >>\"" file "\"") } }
  function start(f) { flush(); file = f; printf "" > (file ".rows"); printf "" > (file ".give") }
  /^[ \t]*(#|$)/ { next }
  /^== / { k++; j = 0; if (k > 1) print substr($0, 4) > (out "/steps"); start(out "/exp." (k - 1) ".0"); next }
  k == 0 { print "line " NR ": an outcome before the first \"== start\"" > "/dev/stderr"; bad = 1; exit 2 }
  /^-- or[ \t]*$/ { j++; start(out "/exp." (k - 1) "." j); next }
  { $1 = $1 }
  /^! / { print > (file ".give"); next }
  !(NF == 2 || (NF >= 6 && $3 == "|" && index(substr($0, length($1 $2) + 5), " | ") > 0)) {
    print "line " NR ": expected \"RESOURCE NODE\", \"RESOURCE NODE | ORDER | AGENT\" or \"! TEXT\"" > "/dev/stderr"; bad = 1; exit 2
  }
  { print >> (file ".rows") }
  END { if (!bad) flush() }
' "$expected" || { echo "FAIL: $name: bad expected file"; exit 1; }
[ -f "$tmp/exp.0.0" ] || { echo "FAIL: $name: no \"== start\" section"; exit 1; }
[ "$(sed -n '/^[ \t]*#/d;/^[ \t]*$/d;p' "$expected" | head -1)" = "== start" ] || { echo "FAIL: $name: the first section is not \"== start\""; exit 1; }
touch "$tmp/steps" "$tmp/err-1"
nsteps=$(wc -l <"$tmp/steps")

# Whether the outcome in file $2 matches the expected one in file $1: the
# same lines in order, "! ..." matching any number of give-up lines.
matches() {
  awk '
    FNR == NR { e[++m] = $0; next }
    { g[++n] = $0 }
    function at(i, j) {
      if (j > m) return i > n
      if (e[j] == "! ...") return at(i, j + 1) || (i <= n && substr(g[i], 1, 2) == "! " && at(i + 1, j))
      return i <= n && g[i] == e[j] && at(i + 1, j + 1)
    }
    END { exit at(1, 1) ? 0 : 1 }
  ' "$1" "$2"
}

[ -n "$show" ] && echo "== start"
for ((k = 0; k <= nsteps; k++)); do
  args=(--state-dir "$tmp/state$k" --fresh "$policy")
  [ -f "$dir/$name.observed" ] && args+=(--observed "$dir/$name.observed")
  [ -n "$settle" ] && args+=(--settle)
  step=$policy
  if [ "$k" -gt 0 ]; then
    head -n "$k" "$tmp/steps" >"$tmp/script$k"
    args+=(--script "$tmp/script$k")
    step=$(sed -n "${k}p" "$tmp/steps")
    what="after \"$step\" (step $k)"
    [ -n "$show" ] && echo "== $step"
  else
    what="after loading"
  fi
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
  # The rows of the table that ends the output, cut at its header's columns.
  awk '
    function col(s) { sub(/^ +/, "", s); sub(/ +$/, "", s); return s }
    f {
      row = col(substr($0, 1, c[2] - 1)) " " col(substr($0, c[2], c[3] - c[2]))
      order = col(substr($0, c[5], c[6] - c[5])); agent = col(substr($0, c[6]))
      if (order != "-" && order != "") row = row " | " order " | " agent
      print row
    }
    /^RESOURCE  / {
      f = 1; split("RESOURCE NODE DESIRED OBSERVED ORDER AGENT", h, " ")
      for (i = 1; i <= 6; i++) c[i] = index($0, h[i] (i < 6 ? " " : ""))
    }
  ' "$tmp/out$k" | sort >"$tmp/got$k"
  if [ ! -s "$tmp/got$k" ]; then
    fail "$what: exit $rc and no placement printed:"; cat "$tmp/err$k"
    continue
  fi
  # The give-ups of this step: what the run reports beyond the run before it
  # (the same steps but this one, and so the same reports).
  prev=$((k - 1))
  tail -n +"$(($(wc -l <"$tmp/err$prev") + 1))" "$tmp/err$k" |
    grep -E '^vorla-sim: .*: (the binder gave up|left unplaced, though wanted online)' |
    awk -v step="$step" -v script="$tmp/script$k:" '{
      s = substr($0, 12); w = index(s, ": the binder gave up"); v = index(s, ": left unplaced"); if (w == 0 || (v > 0 && v < w)) w = v
      label = substr(s, 1, w - 1); rest = substr(s, w + 2)
      # A step of the script is named "SCRIPT:LINE: \"STEP\"".
      if ((i = index(label, script)) > 0) { t = substr(label, i + length(script)); sub(/^[0-9]+: /, "", t); label = substr(label, 1, i - 1) t }
      $0 = (label == step || label == "\"" step "\"" ? "! " rest : "! " label ": " rest); $1 = $1; print
    }' >>"$tmp/got$k"
  if [ -n "$show" ]; then
    cat "$tmp/got$k"
    continue
  fi
  # A run that leaves something unplaced may say so in its exit status (a
  # code other than those for bad input, 1 and 2); any other run exits 0.
  if [ "$rc" -ne 0 ] && { ! grep -qE '^[^ !]+ -( |$)' "$tmp/got$k" || [ "$rc" -le 2 ] || [ "$rc" -ge 126 ]; }; then
    fail "$what: exit $rc:"; cat "$tmp/err$k"
  fi
  matched=0
  for f in "$tmp/exp.$k".?; do
    matches "$f" "$tmp/got$k" && matched=1
  done
  if [ "$matched" -eq 0 ]; then
    n=$(ls "$tmp/exp.$k".? | wc -l)
    fail "$what: outcome differs (- expected$([ "$n" -gt 1 ] && echo ", first of $n"), + vorla-sim):"
    diff -u "$tmp/exp.$k.0" "$tmp/got$k" | tail -n +3
  fi
done
[ -n "$show" ] && exit 0
if [ "$failures" -eq 0 ]; then
  echo "ok ($name, $nsteps steps)${xfail:+; it was marked to fail: $xfail}"
  exit 0
fi
if [ -n "$xfail" ]; then
  echo "expected to fail: $xfail"
  exit 77
fi
exit 1
