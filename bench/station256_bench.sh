#!/usr/bin/env bash
# The station at 256 timed sim disks (bench/station256_bus.toml: 16 adapters, targets 0-3,
# LUNs 0-3) verified at once, against the slowest of them (15:3:3) alone, on the real clock.
# Rounds are interleaved (the order flips every round); each round's ratio (all at once /
# the slowest alone) and their median are printed, with the station's own CPU as a share of
# one core (station.json) and the drives found. The ratio is the station's (and the host's)
# cost of carrying 256 runs at once: goal <= 1.2.
#
# Every drive's run takes the station's health snapshots before and after its test; MODEL=sas
# makes the disks ones that answer them (log pages, the grown defect list), so that the
# snapshots cost what a real drive's do.
#
#   [STATION=build/qvtest-station] [MODEL=sas] bench/station256_bench.sh [ROUNDS]   default 3
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-3}
station=${STATION:-$root/build/qvtest-station}
[ -x "$station" ] || { echo "$station missing (cmake --build build)" >&2; exit 1; }
tmp=$(mktemp -d /tmp/qv-station256.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
sed "s/model = \"disk\"/model = \"${MODEL:-disk}\"/" "$root/bench/station256_bus.toml" >bus.toml
plan() {  # drives dir
    printf 'bus = "sim:bus.toml"\nadapters = 16\nluns = [0, 1, 2, 3]\n'
    printf 'drives = %s\nwork_dir = "%s"\n[[test]]\nname = "Verify"\n' "$1" "$2"
}
plan '"all"' runall > all.toml
plan '["15:3:3"]' run1 > one.toml
field() { sed -n "s/.*\"$2\": \([0-9.e+-]*\).*/\1/p" "$1/station.json" | head -1; }
one_run() {  # plan dir
    rm -rf "$2"
    env -u QV_CLOCK "$station" "$1" >"$2.out" 2>&1 </dev/null || true
    [ -f "$2/station.json" ] || { echo "no $2/station.json:" >&2; tail -5 "$2.out" >&2; exit 1; }
}
ratios=()
for r in $(seq "$rounds"); do
    if [ $((r % 2)) = 1 ]; then one_run all.toml runall; one_run one.toml run1
    else one_run one.toml run1; one_run all.toml runall; fi
    wa=$(field runall wall_s) w1=$(field run1 wall_s) cpu=$(field runall station_cpu_s)
    found=$(ls runall/*/summary.json 2>/dev/null | wc -l)
    passed=$(grep -l '^  "verdict": "passed"' runall/*/summary.json 2>/dev/null | wc -l || true)
    ratio=$(awk -v a="$wa" -v b="$w1" 'BEGIN { printf "%.3f", a / b }')
    share=$(awk -v c="$cpu" -v w="$wa" 'BEGIN { printf "%.2f", 100 * c / w }')
    echo "round $r: $found drives ($passed records passed) in $wa s, the slowest alone $w1 s," \
        "ratio $ratio, station CPU $share % of a core"
    ratios+=("$ratio")
done
median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{ v[NR] = $1 } END {
    print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
echo "station, 256 timed drives / slowest alone: median of per-round ratios $median (goal <= 1.2)"
