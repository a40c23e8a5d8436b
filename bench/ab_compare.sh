#!/usr/bin/env bash
# A/B comparison of two qvtest build directories on the project's benches.
#
#   ab_compare.sh A_BUILD B_BUILD [ROUNDS] [ISCSI_ROUNDS] [ISCSI_TURNS]
#                                defaults 9, 5, 2
#
# 1. In-process benches (Google Benchmark programs of bench/, built in each build directory:
#    aspi_bench, scsi_exec_bench, editor_bench, whichever exist in both): ROUNDS rounds; in
#    a round each benchmark runs alone (--benchmark_filter) in A's program and then at once
#    in B's (A B A B ...), a run of one to two seconds (every benchmark has MinTime 1 s).
#    Per figure (real time per iteration; the TEST UNIT READY benches' median_ns and p99_ns
#    counters) it prints the medians of A and B, and the median of the per-round ratios B/A
#    with quartiles and min-max.
#    Times: B/A > 1 means B is slower.
# 2. bench/iscsi_perf.sh (root, tgt, libiscsi-bin; a private tgtd on 127.0.0.1 only), run
#    for A and B in turns, ISCSI_TURNS times each (A B A B ...), ISCSI_ROUNDS rounds a run:
#    each side's script is the one in its own source tree (found from CMakeCache.txt), with
#    QVTEST=BUILD/qvtest; the script takes its iscsi_read_bench from SRC/build. It prints
#    each run's verdict lines (medians of per-round ratios to iscsi-perf in the same round),
#    then per figure the B/A of those medians per turn and the median over the turns, the
#    program's context switches and system calls per command among them (where the side's
#    script counts them: perf stat).
#
# Environment: BENCHES="aspi_bench scsi_exec_bench editor_bench" (the in-process programs),
# ISCSI_ARGS="2 1024 100" (iscsi_perf.sh's SECONDS DISK_MB XFER_RUNS), SKIP_INPROC=1,
# SKIP_ISCSI=1, PIN=CPUS (taskset -c CPUS for the in-process benches; default unpinned),
# OUT=DIR (raw outputs; default a fresh /tmp/qv-ab.XXXXXX, kept).
# Default settings take some 10 minutes on an idle machine.
set -uo pipefail

usage() { sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
[ $# -ge 2 ] || usage
A=$(cd "$1" && pwd) || usage
B=$(cd "$2" && pwd) || usage
rounds=${3:-9}
iscsi_rounds=${4:-5}
iscsi_turns=${5:-2}
benches=${BENCHES:-aspi_bench scsi_exec_bench editor_bench}
iscsi_args=${ISCSI_ARGS:-2 1024 100}
pin=${PIN:+taskset -c $PIN}  # PIN=CPUS runs the in-process benches on those CPUs
out=${OUT:-$(mktemp -d /tmp/qv-ab.XXXXXX)}
mkdir -p "$out/inproc" "$out/iscsi"

child=""
on_signal() {
    [ -n "$child" ] && kill -TERM "$child" 2>/dev/null
    [ -n "$child" ] && wait "$child" 2>/dev/null
    echo "interrupted; raw outputs in $out" >&2
    exit 130
}
trap on_signal INT TERM HUP

# The source tree a build directory was configured from.
src_of() { sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$1/CMakeCache.txt"; }
commit_of() { git -C "$(src_of "$1")" rev-parse --short HEAD 2>/dev/null || echo '?'; }

start=$(date +%s)
echo "A: $A ($(src_of "$A") at $(commit_of "$A"))"
echo "B: $B ($(src_of "$B") at $(commit_of "$B"))"
echo "raw outputs: $out"
for d in "$A" "$B"; do
    t=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$d/CMakeCache.txt")
    case $t in Release | RelWithDebInfo) ;; *) echo "warning: $d is a '$t' build" >&2 ;; esac
done

# Runs one command in the background so that a signal can end it; returns its exit code.
run() {
    "$@" &
    child=$!
    wait "$child"
    local rc=$?
    child=""
    return "$rc"
}

if [ "${SKIP_INPROC:-0}" != 1 ]; then
    # The benchmarks of both sides, "program/name" each: those in A's and B's programs alike.
    cases=()
    for b in $benches; do
        if ! [ -x "$A/$b" ] || ! [ -x "$B/$b" ]; then
            echo "note: $b not built in both (A: $([ -x "$A/$b" ] && echo yes || echo no)," \
                "B: $([ -x "$B/$b" ] && echo yes || echo no)); skipped"
            continue
        fi
        la=$("$A/$b" --benchmark_list_tests 2>/dev/null | sed 's,/.*,,')
        lb=$("$B/$b" --benchmark_list_tests 2>/dev/null | sed 's,/.*,,')
        for n in $la; do
            if grep -qx "$n" <<<"$lb"; then cases+=("$b/$n"); else echo "note: $b $n only in A"; fi
        done
        for n in $lb; do grep -qx "$n" <<<"$la" || echo "note: $b $n only in B"; done
    done
    echo
    echo "== in-process benches: ${#cases[@]} benchmarks, $rounds rounds, each benchmark A then B"
    for r in $(seq "$rounds"); do
        for c in "${cases[@]}"; do
            b=${c%/*} n=${c#*/}
            for side in A B; do
                dir=$A
                [ $side = B ] && dir=$B
                f=$out/inproc/$b.$n.$side.$r
                run $pin "$dir/$b" --benchmark_filter="^$n/" --benchmark_out="$f.json" \
                    --benchmark_out_format=json >"$f.log" 2>&1 ||
                    { echo "$b $n ($side, round $r) failed: see $f.log" >&2; exit 1; }
            done
        done
        echo "round $r done ($(($(date +%s) - start)) s)"
    done
    python3 - "$out/inproc" "$rounds" "${cases[@]}" <<'EOF'
import json, statistics as st, sys
d, rounds, cases = sys.argv[1], int(sys.argv[2]), sys.argv[3:]

def figures(path):
    res = {}
    for b in json.load(open(path))["benchmarks"]:
        res["time"] = b["real_time"] * {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
        for c in ("median_ns", "p99_ns"):
            if c in b:
                res[c] = b[c]
    return res

def q(v):
    if len(v) < 2:
        return v[0], v[0]
    qs = st.quantiles(v, n=4, method="inclusive")
    return qs[0], qs[2]

print()
print(f"{'figure (ns)':48} {'A median':>11} {'B median':>11} {'B/A median':>10} {'quartiles':>13} {'min-max':>13}")
for c in cases:
    b, n = c.split("/")
    a = [figures(f"{d}/{b}.{n}.A.{r}.json") for r in range(1, rounds + 1)]
    bb = [figures(f"{d}/{b}.{n}.B.{r}.json") for r in range(1, rounds + 1)]
    for k in a[0]:
        ratios = [y[k] / x[k] for x, y in zip(a, bb)]
        q1, q3 = q(ratios)
        print(f"{b + ' ' + n + ' ' + k:48} {st.median(x[k] for x in a):11.1f} {st.median(y[k] for y in bb):11.1f}"
              f" {st.median(ratios):10.3f} {q1:6.3f}-{q3:6.3f} {min(ratios):6.3f}-{max(ratios):6.3f}")
print("(times in ns: B/A > 1 means B is slower)")
EOF
fi

if [ "${SKIP_ISCSI:-0}" != 1 ]; then
    echo
    echo "== bench/iscsi_perf.sh $iscsi_rounds $iscsi_args; $iscsi_turns turns, A B A B"
    sa=$(src_of "$A")
    sb=$(src_of "$B")
    for s in "$A:$sa" "$B:$sb"; do
        [ "${s%%:*}" = "${s#*:}/build" ] ||
            echo "note: iscsi_perf.sh takes iscsi_read_bench from ${s#*:}/build, not ${s%%:*}"
    done
    cmp -s "$sa/bench/iscsi_perf.sh" "$sb/bench/iscsi_perf.sh" ||
        echo "note: A's and B's bench/iscsi_perf.sh differ; each side runs its own"
    for t in $(seq "$iscsi_turns"); do
        for side in A B; do
            dir=$A src=$sa
            [ $side = B ] && dir=$B src=$sb
            f=$out/iscsi/$side.$t.txt
            # shellcheck disable=SC2086
            QVTEST=$dir/qvtest run bash "$src/bench/iscsi_perf.sh" "$iscsi_rounds" $iscsi_args \
                >"$f" 2>&1 || { echo "iscsi_perf.sh ($side, turn $t) failed: see $f" >&2; exit 1; }
            echo "-- $side turn $t ($(($(date +%s) - start)) s)"
            grep -E '^(Sequential|Transfer|CPU|beside)' "$f" | sed 's/^/   /'
        done
    done
    python3 - "$out/iscsi" "$iscsi_turns" <<'EOF'
import re, statistics as st, sys
d, turns = sys.argv[1], int(sys.argv[2])
keys = [("seq wall/perf", "Sequential Read, wall clock", "higher is better"),
        ("xfer wall/perf", "Transfer Performance, wall clock", "higher is better"),
        ("cpu prog/perf", "CPU per MiB", "lower is better"),
        ("backend/perf", "backend(caller) / iscsi-perf", "higher is better"),
        ("cs/cmd prog", "Context switches per command, program", "lower is better"),
        ("sys/cmd prog", "system calls per command, program", "lower is better")]

def parse(path):
    text = open(path).read()
    res = {}
    for k, prefix, _ in keys:
        m = re.search(re.escape(prefix) + r".*?median of per-round ratios ([0-9.]+)", text)
        res[k] = float(m.group(1)) if m else float("nan")  # a script without the counts
    lines = text.splitlines()
    head = lines[1].split()
    med = next(l for l in lines if l.startswith("median")).split()
    # The median row of absolute figures: names as in the script's header row.
    names = ["backend(caller)", "backend(worker)", "backend xfer", "iscsi-perf", "seq wall",
             "xfer wall", "seq screen", "xfer screen", "cpu perf", "cpu prog"]
    for i, n in enumerate(names):
        res["abs " + n] = float(med[1 + i])
    return res

runs = {(s, t): parse(f"{d}/{s}.{t}.txt") for s in "AB" for t in range(1, turns + 1)}
print()
print(f"{'figure (run median)':34} " + " ".join(f"{'A' + str(t):>8} {'B' + str(t):>8} {'B/A':>6}" for t in range(1, turns + 1))
      + f" {'B/A median':>10}")
allk = [k for k, _, _ in keys] + [k for k in runs[("A", 1)] if k.startswith("abs ")]
for k in allk:
    row, ratios = [], []
    for t in range(1, turns + 1):
        a, b = runs[("A", t)][k], runs[("B", t)][k]
        ratios.append(b / a)
        row.append(f"{a:8.3f} {b:8.3f} {b / a:6.3f}")
    print(f"{k:34} " + " ".join(row) + f" {st.median(ratios):10.3f}")
print("(ratios to iscsi-perf: higher is better, but cpu prog/perf lower is better; cs/cmd and "
      "sys/cmd: the program's context switches and system calls per command, lower is better; "
      "abs: MiB/s, cpu in CPU-ms per MiB)")

# Every round's own ratios to iscsi-perf, pooled over a side's runs: more samples than the
# runs' medians, each still taken against iscsi-perf in its own round.
cols = {"seq wall/perf": 11, "xfer wall/perf": 12, "cpu prog/perf": 13, "backend/perf": 14,
        "cs/cmd prog": 17, "cs/cmd perf": 18, "sys/cmd prog": 19, "sys/cmd perf": 20}
pool = {side: {k: [] for k in cols} for side in "AB"}
for (side, t), _ in runs.items():
    for l in open(f"{d}/{side}.{t}.txt"):
        f = l.split()
        if f and f[0].isdigit() and len(f) >= 17:
            for k, i in cols.items():
                if i < len(f) and f[i] != "-":
                    pool[side][k].append(float(f[i]))
print()
print(f"{'figure (all rounds pooled)':34} {'A median':>8} {'A quartiles':>13} {'B median':>8}"
      f" {'B quartiles':>13} {'B/A':>6}")
for k in cols:
    a, b = pool["A"][k], pool["B"][k]
    if not a or not b:
        continue  # not counted on one side
    qa = st.quantiles(a, n=4, method="inclusive") if len(a) > 1 else [a[0]] * 3
    qb = st.quantiles(b, n=4, method="inclusive") if len(b) > 1 else [b[0]] * 3
    print(f"{k:34} {st.median(a):8.3f} {qa[0]:6.3f}-{qa[2]:6.3f} {st.median(b):8.3f}"
          f" {qb[0]:6.3f}-{qb[2]:6.3f} {st.median(b) / st.median(a):6.3f}")
EOF
fi
echo
echo "total $(($(date +%s) - start)) s; raw outputs in $out"
