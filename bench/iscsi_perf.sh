#!/usr/bin/env bash
# Sequential 64 KB reads of a whole tgtd disk LUN (a warm image): the program's iSCSI
# backend against `iscsi-perf -m 1 -b 128` on the same LUN, run in turns so that machine
# noise falls on both alike. Needs root, tgt and libiscsi-bin; contacts only 127.0.0.1.
#
#   bench/iscsi_perf.sh [ROUNDS] [SECONDS] [DISK_MB]      defaults 9, 2, 512
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-9}
secs=${2:-2}
disk_mb=${3:-512}
tmp=$(mktemp -d /tmp/qv-bench.XXXXXX)
sup_pid=""
cleanup() {
    [ -n "$sup_pid" ] && { exec {sup_in}>&- 2>/dev/null || true; wait "$sup_pid" 2>/dev/null || true; }
    rm -rf "$tmp"
}
trap cleanup EXIT

bench=$root/build/iscsi_read_bench
if [ ! -x "$bench" ]; then  # not built with the tree (cmake --build build): build it here
    bench=$tmp/iscsi_read_bench
    g++ -std=c++20 -O2 -I"$root/src" "$root/bench/iscsi_read_bench.cpp" \
        "$root/src/platform/aspi/iscsi.cpp" "$root/src/platform/aspi/sim/sense.cpp" -liscsi -lpthread \
        -o "$bench"
fi
command -v iscsi-perf >/dev/null || { echo "iscsi-perf missing (libiscsi-bin)" >&2; exit 1; }

# The supervisor lives while its stdin is open; closing it takes tgtd and the image away.
coproc SUP { QV_TGTD_DISK_MB=$disk_mb QV_TGTD_DISK_FILL=1 \
    bash "$root/tests/integration/tgtd_supervisor.sh" "$tmp/tgtd"; }
sup_pid=$SUP_PID
sup_in=${SUP[1]}
read -r status port <&"${SUP[0]}" || true
[ "${status:-}" = ready ] || { echo "tgtd: ${status:-} $port" >&2; exit 1; }
portal=iscsi://127.0.0.1:$port
lun=$portal/iqn.2026-12.org.qvtest:disk/1  # target id 1 for the backend (cdrom, disk, tape)

# Per round: the backend waited on as the SCSI manager waits (3 us of polling, then
# blocked), the backend with a waiter that stays awake (200 us), and iscsi-perf.
ours=()
awake=()
theirs=()
rate() { "$bench" "$portal" 1 1 "$secs" "$1" | sed -n 's/^backend \([0-9]*\) MiB.*/\1/p'; }
echo "MiB/s of sequential 64 KiB READ(10), ${disk_mb} MB LUN, ${secs} s per run"
echo "round  backend(3 us spin)  backend(200 us, as the manager)  iscsi-perf -m 1 -b 128"
for r in $(seq "$rounds"); do
    a=$(rate 3)
    w=$(rate 200)
    b=$(timeout $((secs + 30)) iscsi-perf -m 1 -b 128 -t "$secs" "$lun" 2>&1 | tr '\r' '\n' |
        sed -n 's/.*iops average [0-9]* (\([0-9]*\) MB\/s).*/\1/p' | tail -n 1)
    ours+=("$a")
    awake+=("$w")
    theirs+=("$b")
    printf '%5d  %19s  %31s  %22s\n' "$r" "$a" "$w" "$b"
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
ma=$(median "${ours[@]}")
mw=$(median "${awake[@]}")
mb=$(median "${theirs[@]}")
# Each round's own ratio, so that a slow stretch of the machine falls out.
ra=() rw=()
for i in "${!ours[@]}"; do
    ra+=("$(ratio "${ours[$i]}" "${theirs[$i]}")")
    rw+=("$(ratio "${awake[$i]}" "${theirs[$i]}")")
done
echo "median: backend(3 us) ${ma}, backend(200 us, as the manager) ${mw}, iscsi-perf ${mb}"
echo "median of the rounds' ratios to iscsi-perf: backend(3 us) $(median "${ra[@]}")," \
    "backend(200 us, as the manager) $(median "${rw[@]}")"
