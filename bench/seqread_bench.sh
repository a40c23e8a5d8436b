#!/usr/bin/env bash
# Sequential Read of a sim disk through the whole program: shown on a real terminal (a
# pseudo-terminal running ncurses, its screen read back through libvterm) against the same
# run with the screen not rendered (the scripted terminal on the real clock), and its read
# rate against `dd bs=64k` of the same image file, page cache warm. Rounds are interleaved
# (pty, plain, dd; every other round backwards) and each round's ratios are printed with
# their medians, so that machine noise falls on all alike.
#
#   bench/seqread_bench.sh [ROUNDS] [DISK_MB]      defaults 5, 8192
#
# Times run from the key that starts the test to the screen "Final Block Read" (the pty:
# as the emulator shows it; plain: the dumps at the Test menu and at the final screen, as
# the program writes them). Rates are the image's bytes over that time, in KB/s (1000
# bytes); the screen's last "Average Transfer Rate" (a running average of two intervals at
# the end) is shown beside them only. A warm page cache reads a whole image in well under
# 2 s here, so each run reads the disk REPEATS times over (enough for dd to take 3 s) and
# its time is the sum; a run that still took under 2 s is refused as no measure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/scripted_run.sh"
rounds=${1:-5}
disk_mb=${2:-8192}
qvtest=$root/build/qvtest
pty=$root/build/seqread_pty
for p in "$qvtest" "$pty"; do
    [ -x "$p" ] || { echo "build $p first (cmake --build build)" >&2; exit 1; }
done
perl -MTime::HiRes -e 1 2>/dev/null || { echo "perl with Time::HiRes missing" >&2; exit 1; }
tmp=$(mktemp -d /tmp/qv-seqread.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
bytes=$((disk_mb * 1048576))

bench_disk "$disk_mb" 3
echo "${disk_mb} MiB image, dd reads it in ${dd_secs} s: ${repeats} Sequential Reads a run"

# The run without a screen: the same keys from a script, on the real clock; prints the sum
# of the seconds from each Test menu's dump (the start key follows it at once) to the final
# screen's, and the screen's last rate.
{
    printf 'x d 1'
    for _ in $(seq "$repeats"); do printf ' t @dump:menu 2 @dump:final Enter'; done
    printf ' e'
} > script
plain_run() {
    QV_SCSI=sim:bus.toml scripted_run script dumps.log 600 "$qvtest" || return 1
    awk -v want="$repeats" '/^@@ / { label = $3; if (label == "menu") t0 = $2
                   if (label == "final") { secs += $2 - t0; n++ }
                   next }
         label == "final" && /Average Transfer Rate = / {
             sub(/.*Average Transfer Rate = /, ""); rate = $1 + 0 }
         END { if (n != want) exit 1
               printf "%.3f %d\n", secs, rate }' dumps.log
}
pty_run() { "$pty" "$qvtest" "$tmp" "$repeats"; }
dd_run() {
    # dd's own figure over as many reads of the image, in KB (1000 bytes) a second.
    for _ in $(seq "$repeats"); do LC_ALL=C dd if=bench.img of=/dev/null bs=64k 2>&1 | tail -1; done |
        awk '{ for (i = 1; i <= NF; ++i) if ($i == "copied,") secs += $(i + 1); n += $1 }
             END { print int(n / secs / 1000) }'
}

declare -A v
step() {
    case $1 in
    pty) read -r "v[pty_s,$r]" "v[pty_scr,$r]" < <(pty_run) ;;
    plain) read -r "v[plain_s,$r]" "v[plain_scr,$r]" < <(plain_run) ;;
    dd) v[dd,$r]=$(dd_run) ;;
    esac
}
printf '%-6s %9s %9s %11s %11s %11s %12s %12s %10s %10s %10s\n' round pty_s plain_s pty_KB/s \
    plain_KB/s dd_KB/s pty_screen plain_screen pty/plain pty/dd plain/dd | tee rounds
for r in $(seq "$rounds"); do
    if ((r % 2)); then order=(pty plain dd); else order=(dd plain pty); fi
    for s in "${order[@]}"; do step "$s"; done
    for k in pty_s plain_s dd; do
        [ -n "${v[$k,$r]:-}" ] || { echo "round $r: no $k figure" >&2; exit 1; }
    done
    awk -v a="${v[pty_s,$r]}" -v b="${v[plain_s,$r]}" 'BEGIN { exit !(a < 2 || b < 2) }' &&
        { echo "round $r: a read under 2 s (${v[pty_s,$r]} s, ${v[plain_s,$r]} s) measures nothing: use a larger DISK_MB" >&2; exit 1; }
    awk -v r="$r" -v n="$bytes" -v ps="${v[pty_s,$r]}" -v qs="${v[plain_s,$r]}" \
        -v k="$repeats" -v dd="${v[dd,$r]}" -v pscr="${v[pty_scr,$r]}" -v qscr="${v[plain_scr,$r]}" 'BEGIN {
        pr = n * k / ps / 1000; qr = n * k / qs / 1000
        printf "%-6s %9.3f %9.3f %11d %11d %11d %12d %12d %10.3f %10.3f %10.3f\n", r, ps, qs, pr, qr,
            dd, pscr, qscr, ps / qs, pr / dd, qr / dd }' | tee -a rounds
done
python3 - rounds <<'PY'
import statistics, sys
rows = [l.split()[1:] for l in open(sys.argv[1]).readlines()[1:]]
cols = list(zip(*[[float(x) for x in r] for r in rows]))
m = [statistics.median(c) for c in cols]
print("%-6s %9.3f %9.3f %11d %11d %11d %12d %12d %10.3f %10.3f %10.3f" % ("median", *m))
print("medians of the per-round ratios:")
print("  pty time / no-screen time  %.3f  (goal: at most 1.03)" % m[7])
print("  pty rate / dd rate         %.3f  (goal: at least 0.95)" % m[8])
print("  no-screen rate / dd rate   %.3f" % m[9])
PY
