#!/usr/bin/env bash
# Sequential 64 KB reads of a whole tgtd disk LUN (a warm image): the program's iSCSI
# backend and the whole program (Sequential Read of the LUN, Transfer Performance) against
# `iscsi-perf -m 1 -b 128` on the same LUN, run in turns so that machine noise falls on all
# alike. Needs root, tgt, libiscsi-bin and perl; contacts only 127.0.0.1.
#
#   [QVTEST=build/qvtest] [ISCSI_READ_BENCH=build/iscsi_read_bench] \
#       bench/iscsi_perf.sh [ROUNDS] [SECONDS] [DISK_MB] [XFER_RUNS]
#                                                              defaults 9, 2, 1024, 100
#
# Rates are in MiB/s (2^20 bytes a second), the unit iscsi-perf prints:
#   backend      iscsi_read_bench's own figure (whole passes over the LUN, >= SECONDS)
#   backend xfer the same in the shape of Transfer Performance: READ CAPACITY and 156 reads
#                from block 0, back to back, the reads' bytes over the whole time
#   iscsi-perf   its "iops average" x its transfer size (its "MB/s" is the same, truncated)
#   seq wall     build/qvtest, Test menu 2 over the whole LUN: its bytes over the time from
#                the screen at the menu (the keys that start the test follow it at once)
#                to the screen "Final Block Read", both stamped as the program writes them
#   xfer wall    Test menu A, XFER_RUNS times in one run: the bytes of their 156 reads of
#                65,536 bytes each over the time from the screen at the main bar before the
#                first run (its keys follow at once) to the screen of the last one's result;
#                no dump between (a dump, 10 KB through a FIFO to the stamper, cost some 2%)
#   seq screen   beside it only: the last "Average Transfer Rate = N KB/sec" on the screen
#                (N in 1000 bytes), a running average of two intervals at the end
#   xfer screen  beside it only: the last run's "Sustained Average Transfer Rate = N KB/sec"
# CPU is in CPU-milliseconds (user + system, /usr/bin/time) per MiB moved: the whole
# program's over the bytes of its Sequential Read and Transfer Performance runs, and
# iscsi-perf's over the bytes its iops average and run time imply.
# The verdict is the median over the rounds of each round's own ratio to its iscsi-perf:
# seq wall and xfer wall at least 1.05, CPU per byte at most 1.3; each with the quartiles of
# the rounds' ratios, and beside them the backend's own ratio to iscsi-perf in the same rounds
# (on a shared machine one round's ratios spread by 10% and more). Two more lines split the
# Transfer Performance ratio: the program over the backend in the test's own shape (what the
# program adds: its screens and keys between runs, the SCSI manager), and that shape over
# iscsi-perf (what the test's shape costs on this machine: a READ CAPACITY every 10 MB, the
# same 10 MB read again).
# Context switches and system calls per command (perf stat's context-switches and
# raw_syscalls:sys_enter over the whole process, all its threads; "-" where perf cannot count
# them here): the program's over its Sequential Read and Transfer Performance commands (a READ
# of each 65,024 or 65,536 bytes, and a READ CAPACITY a run), iscsi-perf's over its iops
# average times its run time. The verdict on them is the program's own count (goal <= 0.5),
# beside it the ratio to iscsi-perf's in the same round. QV_ISCSI_SPIN_US, when set, reaches
# the program and the backend bench (the spin before the blocking poll; 0 none).
# Sequential Read moves 127 blocks a command (65,024 bytes): with its 48-byte header a
# Data-In fits one loopback TCP segment (MSS 65,483), where the 65,536 bytes of iscsi-perf
# -b 128 and of Transfer Performance take two; that alone is worth some 10% here.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/scripted_run.sh"
rounds=${1:-9}
secs=${2:-2}
disk_mb=${3:-1024}
xfer_runs=${4:-100}  # some 2.5 s of reads at 400 MiB/s: a run of seconds, as iscsi-perf's
tmp=$(mktemp -d /tmp/qv-bench.XXXXXX)
sup_pid=""
cleanup() {
    [ -n "$sup_pid" ] && { exec {sup_in}>&- 2>/dev/null || true; wait "$sup_pid" 2>/dev/null || true; }
    rm -rf "$tmp"
}
trap cleanup EXIT

bench=${ISCSI_READ_BENCH:-$root/build/iscsi_read_bench}  # another build's, to set it beside
if [ ! -x "$bench" ]; then  # not built with the tree (cmake --build build): build it here
    bench=$tmp/iscsi_read_bench
    g++ -std=c++20 -O2 -I"$root/src" "$root/bench/iscsi_read_bench.cpp" \
        "$root/src/platform/aspi/iscsi.cpp" "$root/src/platform/aspi/scsi.cpp" -liscsi -lpthread \
        -o "$bench"
fi
qvtest=${QVTEST:-$root/build/qvtest}  # QVTEST=another/build/qvtest measures that build
[ -x "$qvtest" ] || { echo "$qvtest missing: cmake --build build" >&2; exit 1; }
command -v iscsi-perf >/dev/null || { echo "iscsi-perf missing (libiscsi-bin)" >&2; exit 1; }
perl -MTime::HiRes -e 1 2>/dev/null || { echo "perl with Time::HiRes missing" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time missing (GNU time)" >&2; exit 1; }

# The supervisor lives while its stdin is open; closing it takes tgtd and the image away.
coproc SUP { QV_TGTD_DISK_MB=$disk_mb QV_TGTD_DISK_FILL=1 \
    bash "$root/tests/integration/tgtd_supervisor.sh" "$tmp/tgtd"; }
sup_pid=$SUP_PID
sup_in=${SUP[1]}
read -r status port <&"${SUP[0]}" || true
[ "${status:-}" = ready ] || { echo "tgtd: ${status:-} $port" >&2; exit 1; }
portal=iscsi://127.0.0.1:$port
lun=$portal/iqn.2026-12.org.qvtest:disk/1  # target id 1 for the backend (cdrom, disk, tape)
lun_bytes=$((disk_mb * 1048576))

# perf stat -x, of the context switches and system calls of a command, into a file.
counting=0
command perf stat -x, -e context-switches,raw_syscalls:sys_enter -o /dev/null true 2>/dev/null && counting=1
counted() {  # FILE COMMAND...
    local f=$1
    shift
    if [ $counting = 1 ]; then
        command perf stat -x, -e context-switches,raw_syscalls:sys_enter -o "$f" "$@"
    else
        : >"$f"
        "$@"
    fi
}
# "switches syscalls" per command from a counted() file and a command count ("- -" without).
per_command() {
    awk -F, -v n="$2" '$3 == "context-switches" { c = $1 } $3 ~ /sys_enter/ { y = $1 }
        END { if (c == "" || n <= 0) print "- -"; else printf "%.3f %.2f\n", c / n, y / n }' "$1"
}

# The program's key script: the disk (target 1 on LUN 1), a Sequential Read of all of it,
# then Transfer Performance XFER_RUNS times. A dump is taken where the program waits.
keys="x d C-Right 1 @dump:menu t 2 @dump:seq Enter"
keys+=" @dump:xs"
for _ in $(seq $((xfer_runs - 1))); do keys+=" t a Enter"; done
keys+=" t a @dump:xfer Enter"
echo "$keys e" >"$tmp/keys"

# One run of the program: prints "seq_screen seq_wall xfer_screen xfer_wall" (MiB/s) and its
# CPU-ms per MiB.
program() {
    local log=$tmp/dumps.log rc=0
    local wrap=()  # scripted_run runs a program, not a function
    : >"$tmp/counts.prog"
    [ $counting = 1 ] && wrap=(perf stat -x, -e context-switches,raw_syscalls:sys_enter -o "$tmp/counts.prog")
    QV_SCSI=$portal scripted_run "$tmp/keys" "$log" 300 "${wrap[@]}" \
        /usr/bin/time -f "%U %S" -o "$tmp/cpu.prog" "$qvtest" || rc=$?
    if [ "$rc" -ne 0 ] || ! grep -q 'Final Block Read' "$log"; then
        echo "qvtest failed (exit $rc):" >&2
        cat "$log.out" "$log" >&2
        return 1
    fi
    local cmds=$(((lun_bytes + 65023) / 65024 + xfer_runs * 157))
    awk -v lun="$lun_bytes" -v runs="$xfer_runs" -v cpu="$(awk '{ print $1 + $2 }' "$tmp/cpu.prog")" \
        -v counts="$(per_command "$tmp/counts.prog" "$cmds")" '
        function kb(line) { sub(/.*Rate = /, "", line); sub(/ KB\/sec.*/, "", line); return line + 0 }
        /^@@ / {
            label = $3; t[label] = $2
            next
        }
        label == "seq" && /Average Transfer Rate =/ { seq = kb($0) }
        label == "xfer" && /Sustained Average Transfer Rate =/ { xfer = kb($0) }
        END {
            busy = t["xfer"] - t["xs"]
            if (!seq || !xfer || busy <= 0) exit 1
            mib = 1048576
            printf "%.1f %.1f %.1f %.1f %.3f %s\n", seq * 1000 / mib, lun / (t["seq"] - t["menu"]) / mib,
                xfer * 1000 / mib, runs * 10223616 / busy / mib,
                cpu * 1000 / ((lun + runs * 10223616) / mib), counts
        }' "$log"
}

# The backend's own figure, in whole MiB/s.
backend() { "$bench" "$portal" 1 1 "$secs" "$@" | sed -n 's/^backend \([0-9]*\) MiB.*/\1/p'; }

# iscsi-perf's iops average times its transfer size, and its CPU-ms per MiB.
perf() {
    counted "$tmp/counts.perf" /usr/bin/time -f "%U %S" -o "$tmp/cpu.perf" timeout $((secs + 30)) \
        iscsi-perf -m 1 -b 128 -t "$secs" "$lun" >"$tmp/perf.out" 2>&1
    local iops
    iops=$(tr '\r' '\n' <"$tmp/perf.out" | sed -n 's/.*iops average \([0-9.]*\).*/\1/p' | tail -1)
    tr '\r' '\n' <"$tmp/perf.out" | awk -v secs="$secs" -v cpu="$(awk '{ print $1 + $2 }' "$tmp/cpu.perf")" \
        -v counts="$(per_command "$tmp/counts.perf" "$(awk -v i="${iops:-0}" -v s="$secs" 'BEGIN { print int(i * s) }')")" '
        /transfer size of/ { sub(/.*\(/, ""); size = $1 + 0 }
        /iops average/ { sub(/.*iops average /, ""); iops = $1 + 0 }
        END { if (size && iops) printf "%.1f %.3f %s\n", iops * size / 1048576,
                                       cpu * 1000 / (iops * size * secs / 1048576), counts }'
}

# Per round: the backend waited on as the SCSI manager waits (the waiting thread receives
# its reply), the backend waited on for its worker's hand-back, iscsi-perf, the program.
cols=(caller worker shape perf seqw xferw seqs xfers cpup cpuq)
names=("backend(caller)" "backend(worker)" "backend xfer" "iscsi-perf" "seq wall" "xfer wall"
    "seq screen" "xfer screen" "cpu perf" "cpu prog")
ratios=(rseq rxfer rcpu rback rprog rshape)  # each round's ratios, named in the header
counts=(csq csp scq scp rcs)  # switches and syscalls per command: program, iscsi-perf
declare -A v
echo "MiB/s of sequential 64 KiB reads, ${disk_mb} MiB LUN, ${secs} s per backend and iscsi-perf run," \
    "Transfer Performance ${xfer_runs} times a round; cpu in CPU-ms per MiB"
printf '%5s' round
printf ' %15s' "${names[@]}" "seq/perf" "xfer/perf" "cpu prog/perf" "backend/perf" \
    "xfer/b.xfer" "b.xfer/perf" "cs/cmd prog" "cs/cmd perf" "sys/cmd prog" "sys/cmd perf" \
    "cs prog/perf"
echo
step() {
    case $1 in
    caller) v[caller,$r]=$(backend caller) ;;
    worker) v[worker,$r]=$(backend worker) ;;
    shape) v[shape,$r]=$(backend caller xfer) ;;
    perf) read -r "v[perf,$r]" "v[cpup,$r]" "v[csp,$r]" "v[scp,$r]" < <(perf) ;;
    program) read -r "v[seqs,$r]" "v[seqw,$r]" "v[xfers,$r]" "v[xferw,$r]" "v[cpuq,$r]" \
        "v[csq,$r]" "v[scq,$r]" < <(program) ;;
    esac
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# The first and third quartiles, so that a verdict shows how far the rounds spread.
quartiles() {
    printf '%s\n' "$@" | sort -g |
        awk '{ v[NR] = $1 } END { printf "%s-%s", v[int((NR + 3) / 4)], v[int((3 * NR + 3) / 4)] }'
}
# Every other round runs the steps backwards, so that a drift of the machine within a round
# does not favour whichever comes first.
steps=(caller worker shape perf program)
for r in $(seq "$rounds"); do
    if ((r % 2)); then order=("${steps[@]}"); else order=(program perf shape worker caller); fi
    for s in "${order[@]}"; do step "$s"; done
    [ -n "${v[xferw,$r]:-}" ] && [ -n "${v[perf,$r]:-}" ] || exit 1
    v[rseq,$r]=$(ratio "${v[seqw,$r]}" "${v[perf,$r]}")
    v[rxfer,$r]=$(ratio "${v[xferw,$r]}" "${v[perf,$r]}")
    v[rcpu,$r]=$(ratio "${v[cpuq,$r]}" "${v[cpup,$r]}")
    v[rback,$r]=$(ratio "${v[caller,$r]}" "${v[perf,$r]}")
    v[rprog,$r]=$(ratio "${v[xferw,$r]}" "${v[shape,$r]}")
    v[rshape,$r]=$(ratio "${v[shape,$r]}" "${v[perf,$r]}")
    v[rcs,$r]=-
    [ "${v[csq,$r]}" != - ] && [ "${v[csp,$r]}" != - ] && v[rcs,$r]=$(ratio "${v[csq,$r]}" "${v[csp,$r]}")
    printf '%5d' "$r"
    for c in "${cols[@]}" "${ratios[@]}" "${counts[@]}"; do printf ' %15s' "${v[$c,$r]}"; done
    echo
done

# One column's values over the rounds, a line each.
per_round() { for r in $(seq "$rounds"); do echo "${v[$1,$r]}"; done; }
printf '%5s' median
for c in "${cols[@]}" "${ratios[@]}" "${counts[@]}"; do printf ' %15s' "$(median $(per_round "$c"))"; done
echo
# The verdict: the medians of the rounds' own ratios, so that a slow stretch falls out.
verdict() {
    local key=$1 what=$2 cmp=$3 goal=$4 m q
    m=$(median $(per_round "$key"))
    q=$(quartiles $(per_round "$key"))
    if awk -v m="$m" -v g="$goal" -v c="$cmp" 'BEGIN { exit !(c == ">=" ? m >= g : m <= g) }'; then
        echo "$what: median of per-round ratios $m, quartiles $q (goal $cmp $goal): met"
    else
        echo "$what: median of per-round ratios $m, quartiles $q (goal $cmp $goal): NOT met"
    fi
}
verdict rseq "Sequential Read, wall clock, program / iscsi-perf" ">=" 1.05
verdict rxfer "Transfer Performance, wall clock, program / iscsi-perf" ">=" 1.05
verdict rcpu "CPU per MiB, program / iscsi-perf" "<=" 1.3
if [ $counting = 1 ]; then
    verdict csq "Context switches per command, program" "<=" 0.5
else
    echo "Context switches per command, program: not counted (perf stat cannot here)"
fi
# Beside the verdict: the backend alone against iscsi-perf in the same rounds (where it is
# below 1 too, the round's gap lies under the program: the backend, the machine), and the
# Transfer Performance ratio split at the backend in the test's shape.
beside() {
    echo "beside it: $2: median of per-round ratios $(median $(per_round "$1"))," \
        "quartiles $(quartiles $(per_round "$1"))"
}
beside rback "backend(caller) / iscsi-perf"
beside rprog "Transfer Performance wall / backend in its shape"
beside rshape "backend in Transfer Performance's shape / iscsi-perf"
if [ $counting = 1 ]; then
    beside csp "context switches per command, iscsi-perf"
    beside rcs "context switches per command, program / iscsi-perf"
    beside scq "system calls per command, program"
    beside scp "system calls per command, iscsi-perf"
fi
