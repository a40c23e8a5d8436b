#!/usr/bin/env bash
# Sequential Read of an untimed sim disk through the whole program (scripted terminal, real
# clock) against `dd bs=64k` of the same image file, page cache warm: the sim's own cost per
# READ beside the kernel's plainest read of the same bytes. Rounds are interleaved (program,
# dd; every other round dd first); each round's ratio and the median of the per-round ratios
# are printed, with their quartiles, and beside them the program's context switches and
# system calls per READ (perf stat, when it can count them here).
#
#   [QVTEST=build/qvtest] bench/sim_dd_bench.sh [ROUNDS] [DISK_MB] [SECONDS]
#                                                 defaults 9, 2048, 3; goal: ratio >= 1.00
#
# A run reads the image as many times over as dd needs SECONDS for (a run of seconds); the
# program's time is the sum over its reads, from each Test menu's dump to its final screen.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/scripted_run.sh"
rounds=${1:-9}
disk_mb=${2:-2048}
secs=${3:-3}
qvtest=${QVTEST:-$root/build/qvtest}
[ -x "$qvtest" ] || { echo "$qvtest missing (cmake --build build)" >&2; exit 1; }
perl -MTime::HiRes -e 1 2>/dev/null || { echo "perl with Time::HiRes missing" >&2; exit 1; }
tmp=$(mktemp -d /tmp/qv-simdd.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
bytes=$((disk_mb * 1048576))
bench_disk "$disk_mb" "$secs"
reads=$(((bytes / 65024 + 1) * repeats))  # Sequential Read moves 127 blocks a command
counting=0
perf stat -x, -e context-switches,raw_syscalls:sys_enter -o /dev/null true 2>/dev/null && counting=1
echo "${disk_mb} MiB image, dd reads it in ${dd_secs} s: ${repeats} reads a run;" \
    "$qvtest; counts per READ: $([ $counting = 1 ] && echo 'perf stat' || echo 'not here')"

{
    printf 'x d 1'
    for _ in $(seq "$repeats"); do printf ' t @dump:menu 2 @dump:final Enter'; done
    printf ' e'
} > script
# The program's rate in MB/s (10^6 bytes), then its context switches and syscalls per READ.
program() {
    local wrap=()
    [ $counting = 1 ] && wrap=(perf stat -x, -e context-switches,raw_syscalls:sys_enter -o counts)
    QV_SCSI=sim:bus.toml scripted_run script dumps.log 600 "${wrap[@]}" "$qvtest" || return 1
    local s
    s=$(awk -v want="$repeats" '/^@@ / { if ($3 == "menu") t0 = $2
                   if ($3 == "final") { secs += $2 - t0; n++ } }
         END { if (n != want) exit 1; printf "%.4f", secs }' dumps.log) || return 1
    awk -v b="$bytes" -v k="$repeats" -v s="$s" 'BEGIN { printf "%.1f ", b * k / s / 1e6 }'
    if [ $counting = 1 ]; then
        awk -F, -v n="$reads" '$3 == "context-switches" { c = $1 } $3 ~ /sys_enter/ { y = $1 }
            END { printf "%.3f %.2f\n", c / n, y / n }' counts
    else
        echo "- -"
    fi
}
dd_rate() {
    for _ in $(seq "$repeats"); do LC_ALL=C dd if=bench.img of=/dev/null bs=64k 2>&1 | tail -1; done |
        awk '{ for (i = 1; i <= NF; ++i) if ($i == "copied,") secs += $(i + 1); n += $1 }
             END { printf "%.1f\n", n / secs / 1e6 }'
}
printf '%5s %10s %10s %8s %10s %10s\n' round prog_MB/s dd_MB/s ratio cs/READ sys/READ
: > rounds
for r in $(seq "$rounds"); do
    if ((r % 2)); then
        read -r p cs sc < <(program) || exit 1; d=$(dd_rate)
    else
        d=$(dd_rate); read -r p cs sc < <(program) || exit 1
    fi
    ratio=$(awk -v a="$p" -v b="$d" 'BEGIN { printf "%.3f", a / b }')
    printf '%5d %10s %10s %8s %10s %10s\n' "$r" "$p" "$d" "$ratio" "$cs" "$sc"
    echo "$ratio $cs $sc" >> rounds
done
python3 - rounds <<'PY'
import statistics as st, sys
rows = [l.split() for l in open(sys.argv[1])]
r = sorted(float(x[0]) for x in rows)
q = st.quantiles(r, n=4, method="inclusive") if len(r) > 1 else [r[0]] * 3
print(f"sim Sequential Read / dd bs=64k: median of per-round ratios {st.median(r):.3f},"
      f" quartiles {q[0]:.3f}-{q[2]:.3f} (goal >= 1.00): {'met' if st.median(r) >= 1 else 'NOT met'}")
if rows[0][1] != "-":
    print(f"beside it: context switches per READ {st.median(float(x[1]) for x in rows):.3f},"
          f" system calls per READ {st.median(float(x[2]) for x in rows):.2f}")
PY
