# Sourced by the bench scripts: one run of the program from a key script on the real clock,
# its screen dumps stamped with the time each was written (bench/stamp_dumps.pl).
#
#   [SETTINGS=...] scripted_run SCRIPT LOG LIMIT_S COMMAND...
#
# COMMAND runs the program (it may be wrapped, as in /usr/bin/time ... qvtest) with
# QV_SCRIPT=SCRIPT, its dumps going through a FIFO into LOG; its output goes to LOG.out.
# Returns the command's exit code.
scripted_run() {
    local script=$1 log=$2 limit=$3 fifo hold stamp rc=0
    shift 3
    fifo=$log.fifo
    rm -f "$fifo"
    mkfifo "$fifo"
    exec {hold}<>"$fifo"  # a writer never meets a FIFO without a reader
    timeout "$limit" perl "$(dirname "${BASH_SOURCE[0]}")/stamp_dumps.pl" "$fifo" >"$log" &
    stamp=$!
    QV_SCRIPT=$script QV_SCRIPT_OUT=$fifo QV_CLOCK=real timeout "$limit" "$@" >"$log.out" 2>&1 ||
        rc=$?
    # Its last dump comes at the exit; a program that died without one leaves the reader.
    for _ in $(seq 50); do kill -0 "$stamp" 2>/dev/null || break; sleep 0.1; done
    kill "$stamp" 2>/dev/null || true
    wait "$stamp" || true
    exec {hold}>&-
    rm -f "$fifo"
    return "$rc"
}
