#!/usr/bin/env bash
# Verify Media of a large sim disk through the whole program: shown on a real terminal (a
# pseudo-terminal running ncurses, read back through libvterm) against the same run with
# the screen not rendered (the scripted terminal on the real clock), and, given a second
# build, the pty run of that build against this one. VERIFY moves no data, so the time is
# the program's own: its key checks, screen and block map per command.
#
#   bench/verify_bench.sh [ROUNDS] [DISK_GB] [BASE_QVTEST]     defaults 5, 256, none
#
# Times run from the key that starts the test to the screen "Final Block Verified" (pty: as
# the emulator shows it; plain: the dumps at the Test menu and at the final screen). Rounds
# are interleaved (every other round backwards); each round's ratios and their medians
# are printed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/scripted_run.sh"
rounds=${1:-5}
disk_gb=${2:-256}
base=${3:-}
qvtest=$root/build/qvtest
pty=$root/build/seqread_pty
for p in "$qvtest" "$pty" ${base:+"$base"}; do
    [ -x "$p" ] || { echo "$p missing (cmake --build build)" >&2; exit 1; }
done
perl -MTime::HiRes -e 1 2>/dev/null || { echo "perl with Time::HiRes missing" >&2; exit 1; }
tmp=$(mktemp -d /tmp/qv-verify.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
cat > bus.toml <<EOT
[[adapter]]
[[adapter.device]]
id = 1
model = "disk"
size = "${disk_gb}G"
image = "verify.img"
EOT
printf 'x d 1 t @dump:menu 3 @dump:final Enter e' > script

plain_run() {
    QV_SCSI=sim:bus.toml scripted_run script dumps.log 900 "$1" || return 1
    awk '/^@@ / { t[$3] = $2 } END { if (!t["menu"] || !t["final"]) exit 1
                                     printf "%.3f\n", t["final"] - t["menu"] }' dumps.log
}
pty_run() { "$pty" "$1" "$tmp" 1 3 "Final Block Verified" | awk '{ print $1 }'; }

declare -A v
step() {
    case $1 in
    pty) v[pty,$r]=$(pty_run "$qvtest") ;;
    plain) v[plain,$r]=$(plain_run "$qvtest") ;;
    base) v[base,$r]=$(pty_run "$base") ;;
    esac
}
steps=(pty plain)
[ -n "$base" ] && steps+=(base)
printf '%-6s %10s %10s %10s %10s %10s\n' round pty_s plain_s base_pty_s pty/plain base/pty | tee rounds
for r in $(seq "$rounds"); do
    if ((r % 2)); then order=("${steps[@]}"); else order=($(printf '%s\n' "${steps[@]}" | tac)); fi
    for s in "${order[@]}"; do step "$s"; done
    [ -n "${v[pty,$r]:-}" ] && [ -n "${v[plain,$r]:-}" ] || { echo "round $r failed" >&2; exit 1; }
    b=${v[base,$r]:-0}
    awk -v r="$r" -v p="${v[pty,$r]}" -v q="${v[plain,$r]}" -v b="$b" 'BEGIN {
        printf "%-6s %10.3f %10.3f %10.3f %10.3f %10.3f\n", r, p, q, b, p / q, b / p }' | tee -a rounds
done
python3 - rounds "$base" <<'PY'
import statistics, sys
rows = [l.split()[1:] for l in open(sys.argv[1]).readlines()[1:]]
m = [statistics.median(c) for c in zip(*[[float(x) for x in r] for r in rows])]
print("%-6s %10.3f %10.3f %10.3f %10.3f %10.3f" % ("median", *m))
print("medians of the per-round ratios:")
print("  pty time / no-screen time  %.3f  (goal: at most 1.03)" % m[3])
if sys.argv[2]:
    print("  base pty time / pty time   %.3f  (goal: at least 1.25)" % m[4])
PY
