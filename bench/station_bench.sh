#!/usr/bin/env bash
# The station's parallelism and its own cost: eight timed sim disks verified at once against
# the slowest of them alone, on the real clock. Rounds are interleaved (the order flips every
# round); each round's ratio (eight at once / the slowest alone) and their median are printed,
# with the station's own CPU as a share of one core from its getrusage (station.json).
#
#   bench/station_bench.sh [ROUNDS]     default 5; goal: median ratio <= 1.2, CPU < 2 %
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-5}
station=$root/build/qvtest-station
[ -x "$station" ] || { echo "$station missing (cmake --build build)" >&2; exit 1; }
tmp=$(mktemp -d /tmp/qv-station.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
# Eight disks of 20000 blocks with the timing of their period; id 7's medium is the slowest.
{
    for a in 0 1; do
        printf '[[adapter]]\nhost_id = 7\n'
        for i in 0 1 2 3; do
            rate=4M
            [ "$a$i" = 13 ] && rate=3M
            printf '[[adapter.device]]\nid = %d\nmodel = "disk"\nblocks = 20000\n' "$i"
            printf 'timing = { seek_ms = 12, rpm = 5400, media_rate = "%s" }\n' "$rate"
        done
    done
} > bus.toml
plan() {  # drives
    printf 'bus = "sim:bus.toml"\nadapters = 2\ndrives = %s\nwork_dir = "%s"\n' "$1" "$2"
    printf '[[test]]\nname = "Verify"\n'
}
plan '"all"' run8 > eight.toml
plan '["1:3"]' run1 > one.toml
field() { sed -n "s/.*\"$2\": \([0-9.e+-]*\).*/\1/p" "$1/station.json"; }
one_run() {  # plan dir
    rm -rf "$2"
    env -u QV_CLOCK "$station" "$1" >/dev/null </dev/null
}
ratios=()
for r in $(seq "$rounds"); do
    if [ $((r % 2)) = 1 ]; then one_run eight.toml run8; one_run one.toml run1
    else one_run one.toml run1; one_run eight.toml run8; fi
    w8=$(field run8 wall_s) w1=$(field run1 wall_s) cpu=$(field run8 station_cpu_s)
    ratio=$(awk -v a="$w8" -v b="$w1" 'BEGIN { printf "%.3f", a / b }')
    share=$(awk -v c="$cpu" -v w="$w8" 'BEGIN { printf "%.2f", 100 * c / w }')
    echo "round $r: eight $w8 s, slowest alone $w1 s, ratio $ratio, station CPU $share % of a core"
    ratios+=("$ratio")
done
median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{ v[NR] = $1 } END {
    print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
echo "median ratio $median (goal <= 1.2)"
