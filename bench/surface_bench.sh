#!/usr/bin/env bash
# Surface Scan against Sequential Read of the same untimed sim disk, through the whole program
# on the real clock (the scripted terminal, no screen rendered): the scan times every READ,
# classes it and writes its row to surface.csv, and none of that may cost the read rate.
# Rounds are interleaved (scan, read; every other round read, scan) and each round's ratio is
# printed with the median of the ratios, so that machine noise falls on both alike.
#
#   bench/surface_bench.sh [ROUNDS] [DISK_MB]      defaults 6, 2048
#
# Times run from the dump at the Test menu (the key that starts the test follows it at once)
# to the dump at the end screen ("Final Block Read"; the scan's verdict, written after its
# files). Rates are the image's bytes over that time, in KB/s (1000 bytes). Each run reads
# the disk REPEATS times over (enough for dd to take 6 s), and its time is the sum; a run
# under 2 s is refused as no measure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/scripted_run.sh"
rounds=${1:-6}
disk_mb=${2:-2048}
qvtest=$root/build/qvtest
[ -x "$qvtest" ] || { echo "build $qvtest first (cmake --build build)" >&2; exit 1; }
perl -MTime::HiRes -e 1 2>/dev/null || { echo "perl with Time::HiRes missing" >&2; exit 1; }
tmp=$(mktemp -d /tmp/qv-surface.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
bytes=$((disk_mb * 1048576))

bench_disk "$disk_mb" 6
echo "${disk_mb} MiB image, dd reads it in ${dd_secs} s: ${repeats} reads of the disk a run"

{
    printf 'x d 1'
    for _ in $(seq "$repeats"); do printf ' t @dump:menu 2 @dump:final Enter'; done
    printf ' e'
} > read.script
{
    printf 'x d 1'
    for _ in $(seq "$repeats"); do printf ' t @dump:menu c Enter Enter @dump:final Space Space'; done
    printf ' e'
} > scan.script
# The seconds from each menu dump to the final dump that follows it, summed.
timed_run() {
    QV_SCSI=sim:bus.toml scripted_run "$1" dumps.log 900 "$qvtest" || return 1
    awk -v want="$repeats" '/^@@ / { if ($3 == "menu") t0 = $2
                                   if ($3 == "final") { secs += $2 - t0; n++ } }
         END { if (n != want) exit 1; printf "%.3f\n", secs }' dumps.log
}

printf '%-6s %9s %9s %11s %11s %10s\n' round read_s scan_s read_KB/s scan_KB/s scan/read |
    tee rounds
for r in $(seq "$rounds"); do
    if ((r % 2)); then order=(scan read); else order=(read scan); fi
    declare -A s=()
    for t in "${order[@]}"; do s[$t]=$(timed_run "$t.script") || { echo "round $r: $t failed" >&2; exit 1; }; done
    awk -v a="${s[read]}" -v b="${s[scan]}" 'BEGIN { exit !(a < 2 || b < 2) }' &&
        { echo "round $r: a run under 2 s measures nothing: use a larger DISK_MB" >&2; exit 1; }
    awk -v r="$r" -v n="$bytes" -v k="$repeats" -v rs="${s[read]}" -v ss="${s[scan]}" 'BEGIN {
        rr = n * k / rs / 1000; sr = n * k / ss / 1000
        printf "%-6s %9.3f %9.3f %11d %11d %10.3f\n", r, rs, ss, rr, sr, sr / rr }' | tee -a rounds
done
python3 - rounds <<'PY'
import statistics, sys
rows = [[float(x) for x in l.split()[1:]] for l in open(sys.argv[1]).readlines()[1:]]
m = [statistics.median(c) for c in zip(*rows)]
print("%-6s %9.3f %9.3f %11d %11d %10.3f" % ("median", *m))
print("median of the per-round ratios: scan rate / read rate %.3f  (goal: at least 0.95)" % m[4])
PY
