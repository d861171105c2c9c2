#!/bin/sh
# Two card-making runs at once on two programmers of one bench must both succeed, round after
# round: one process looking for programmers must never take a programmer from another. Then
# `cardwright-cli list`, asked while a run holds its programmer, must show that programmer as
# in use by the run's process.
#
# usage: concurrent-make.sh TOOLS_DIR [ROUNDS]   (TOOLS_DIR holds cardwright-cli, cardsim, vupgen)
set -eu

tools=$(cd "$1" && pwd)
rounds=${2:-20}
cli="$tools/cardwright-cli"
sim="$tools/cardsim"

work=$(mktemp -d "${TMPDIR:-/tmp}/cw-concurrent.XXXXXX")
trap 'rm -rf "$work"' EXIT
CARDWRIGHT_BENCH="$work/bench"
export CARDWRIGHT_BENCH
unset CARDWRIGHT_USB_DRIVER

"$tools/vupgen" --seed 7 --size 256K "$work/u.vup"
"$sim" init >/dev/null
"$sim" create c1 --id 98:75 >/dev/null
"$sim" attach 1 >/dev/null
"$sim" insert 1 c1 >/dev/null

failed=0
round=1
while [ "$round" -le "$rounds" ]; do
    "$cli" make -p 0 "$work/u.vup" --yes >"$work/make0.out" 2>&1 &
    first=$!
    "$cli" make -p 1 "$work/u.vup" --yes >"$work/make1.out" 2>&1 &
    second=$!
    status0=0
    status1=0
    wait "$first" || status0=$?
    wait "$second" || status1=$?
    if [ "$status0" -ne 0 ] || [ "$status1" -ne 0 ]; then
        echo "round $round: make -p 0 exited $status0, make -p 1 exited $status1" >&2
        cat "$work/make0.out" "$work/make1.out" >&2
        failed=$((failed + 1))
    fi
    round=$((round + 1))
done
echo "concurrent make: $((rounds - failed)) of $rounds rounds succeeded"

# A slow programmer 1 keeps its run going while the list is asked for.
"$sim" timing 1 on --program-us 2000 >/dev/null
"$cli" make -p 1 "$work/u.vup" --yes >"$work/slow.out" 2>&1 &
slow=$!
seen=""
tries=0
while [ "$tries" -lt 200 ] && kill -0 "$slow" 2>/dev/null; do
    if "$cli" list >"$work/list.out" 2>&1 &&
        grep -q "vlmr1200-1	.*	in use by process $slow\$" "$work/list.out"; then
        seen=yes
        break
    fi
    tries=$((tries + 1))
    sleep 0.05
done
slowStatus=0
wait "$slow" || slowStatus=$?
"$sim" timing 1 off >/dev/null
if [ -z "$seen" ]; then
    echo "cardwright-cli list never showed programmer 1 in use by process $slow:" >&2
    cat "$work/list.out" >&2
    failed=$((failed + 1))
elif ! grep -q "vlmr1200-0	" "$work/list.out"; then
    echo "cardwright-cli list left out the free programmer 0:" >&2
    cat "$work/list.out" >&2
    failed=$((failed + 1))
else
    echo "list during a run: programmer 1 in use by process $slow"
fi
if [ "$slowStatus" -ne 0 ]; then
    echo "the slow run on programmer 1 exited $slowStatus" >&2
    cat "$work/slow.out" >&2
    failed=$((failed + 1))
fi
[ "$failed" -eq 0 ]
