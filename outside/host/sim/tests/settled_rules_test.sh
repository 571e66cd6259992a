#!/usr/bin/env bash
# Runs small policies through vorla-sim --settle where what already runs
# breaks a collocation or an anti-collocation, or where a chain's middle
# cannot run, each with its resources defined in either order and on one
# and two nodes, and checks what runs once the orders are carried out.
# Usage: settled_rules_test.sh PROGRAM
set -u
prog=$(realpath "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# policy NAME NODES TIES BLOCK...: a policy of NODES nodes and the resource
# blocks in the order given, then the relationships TIES prints (a
# relationship names a resource defined before it), as $tmp/NAME.tvs.
policy() {
  local name=$1 nodes=$2 ties=$3; shift 3
  {
    echo "workitem '$name'"; echo "UpdateConfiguration 1 '$name'"
    echo "AddAgentRole 'Automation' 0 0 ''"
    echo "AddAgentOrder 'Automation' 1 0 '' 'Start' 0 0"; echo "AddAgentOrder 'Automation' 2 0 '' 'Stop' 0 0"
    echo "CreateAgent 'agent1'"
    for ((n = 1; n <= nodes; n++)); do
      echo "CreateResource 'n$n' SetNumericVariable 2 'resource/nature' 32 'status/observed' 512"
    done
    local members=()
    for b in "$@"; do
      "$b"
      members+=($("$b" | sed -n "s/^CreateResource '\([^']*@[^']*\)'.*/'\1'/p"))
    done
    "$ties"
    echo "CompleteConfiguration"
    echo "ClearResourceSelection AddByName ${#members[@]} ${members[*]}"
    echo "ClearAgentSelection SelectAgent 'agent1' LinkToAgent 1 'Automation'"
    echo "END"
  } >"$tmp/$name.tvs"
}
# member NAME NODE: a constituent, offline.
member() {
  echo "CreateResource '$1@$2' SetNumericVariable 2 'resource/nature' 1 'status/observed' ${3:-4} AddRelationship 'RunsOn' '$2'"
}
# floating NAME NODE...: the resource selecting NAME@NODE in that order.
floating() {
  local name=$1 sel="" k=1; shift
  for n in "$@"; do member "$name" "$n"; sel+="AddRelationship 'Selects/$k' '$name@$n' "; k=$((k + 1)); done
  echo "CreateResource '$name' SetNumericVariable 3 'resource/nature' 2 'status/desired' 1 'policy/selection' 1"
  echo "$sel"
}
# tie NAME RELATIONSHIP TARGET: NAME takes a relationship toward TARGET.
tie() { echo "ClearResourceSelection AddByName 1 '$1' AddRelationship '$2' '$3'"; }
# check NAME WANT ARGS...: the settled placement ("a=n1 b=-", sorted) after
# vorla-sim with ARGS on the policy NAME.
check() {
  local name=$1 want=$2; shift 2
  "$prog" --settle --fresh --state-dir "$tmp/$name.state" "$@" "$tmp/$name.tvs" >"$tmp/$name.out" 2>"$tmp/$name.err"
  local rc=$?
  [ "$rc" -eq 0 ] || [ "$rc" -eq 3 ] || { fail "$name: exit $rc"; cat "$tmp/$name.err"; return; }
  local got
  got=$(awk '/^RESOURCE /{t=1; next} t && NF {print $1 "=" $2}' "$tmp/$name.out" | sort | tr '\n' ' ')
  [ "$got" = "$want " ] || { fail "$name: placed $got, wanted $want"; cat "$tmp/$name.out" "$tmp/$name.err"; }
  # Nothing runs that is not placed.
  awk '/^RESOURCE /{t=1; next} t && $2 == "-" && $4 == "Available" {bad = 1} END {exit bad}' "$tmp/$name.out" ||
    fail "$name: a resource runs unplaced"
}

# Anti-collocation: a runs on n1; then b, which may only run on n1, is found
# running there too. b is stopped, a keeps running.
anti_a() { floating a n1; }
anti_b() { floating b n1; }
anti_ties() { tie b AntiCollocated a; }
for nodes in 1 2; do
  policy anti-$nodes-ab "$nodes" anti_ties anti_a anti_b
  policy anti-$nodes-ba "$nodes" anti_ties anti_b anti_a
  for order in ab ba; do
    name=anti-$nodes-$order
    check "$name" "a=n1 b=-" --set b@n1=Online
    grep -qF "b: order stop on n1" "$tmp/$name.out" || fail "$name: no stop order to b"
  done
done

# Collocation: a (n2 preferred, or n1) runs on n2, b (only n1, Collocated a)
# runs on n1. Stopping b would leave one running: a moves to n1 beside it.
coll_a() { floating a n2 n1; }
coll_b() { floating b n1; }
coll_ties() { tie b Collocated a; }
printf 'a@n2=Online\nb@n1=Online\n' >"$tmp/coll.observed"
policy coll-ab 2 coll_ties coll_a coll_b
policy coll-ba 2 coll_ties coll_b coll_a
for order in ab ba; do
  check "coll-$order" "a=n1 b=n1" --observed "$tmp/coll.observed"
done

# a runs on n1, its preferred node; b (Collocated and StartsAfter or
# DependsOn a) may only run on n2: a keeps running, b stays out.
supp_a() { floating a n1 n2; }
supp_b() { floating b n2; }
supp_starts() { tie b Collocated a; tie b StartsAfter a; }
supp_depends() { tie b Collocated a; tie b DependsOn a; }
printf 'a@n1=Online\n' >"$tmp/supp.observed"
for kind in starts depends; do
  policy supp-$kind-ab 2 supp_$kind supp_a supp_b
  policy supp-$kind-ba 2 supp_$kind supp_b supp_a
  for order in ab ba; do check "supp-$kind-$order" "a=n1 b=-" --observed "$tmp/supp.observed"; done
done

# A chain r1 <- r2 <- r3 (each Collocated and StartsAfter the one before);
# r2 cannot run: r1 runs, r2 and r3 stay out.
chain_1() { floating r1 n1; }
chain_2() { floating r2 n1 | sed "s/'status\/observed' 4/'status\/observed' 8/"; }
chain_3() { floating r3 n1; }
chain_ties() {
  for t in "r2 r1" "r3 r2"; do
    set -- $t
    tie "$1" Collocated "$2"
    tie "$1" StartsAfter "$2"
  done
}
for nodes in 1 2; do
  policy chain-$nodes-up "$nodes" chain_ties chain_1 chain_2 chain_3
  policy chain-$nodes-down "$nodes" chain_ties chain_3 chain_2 chain_1
  for order in up down; do
    check "chain-$nodes-$order" "r1=n1 r2=- r3=-"
    grep -q "left unplaced, though wanted online: .*r1" "$tmp/chain-$nodes-$order.err" &&
      fail "chain-$nodes-$order: r1 named as given up"
  done
done

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all settled placements keep their rules"
