# Sourced by the bench scripts: one run of the program from a key script on the real clock,
# its screen dumps stamped with the time each was written (bench/stamp_dumps.pl), and the
# sim disk the disk benches read.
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

# bench_disk DISK_MB SECONDS: in the current directory, bench.img of DISK_MB MiB of written
# (not sparse) blocks, so that the program and dd read the same pages, warm in the page
# cache; bus.toml with it as adapter 0's untimed disk 1; dd_secs, dd's time to read it, and
# repeats, how many reads of it take dd SECONDS.
bench_disk() {
    dd if=/dev/urandom of=bench.img bs=1M count="$1" status=none
    cat > bus.toml <<EOT
[[adapter]]
[[adapter.device]]
id = 1
model = "disk"
size = "${1}M"
image = "bench.img"
EOT
    dd if=bench.img of=/dev/null bs=64k status=none
    dd_secs=$(LC_ALL=C dd if=bench.img of=/dev/null bs=64k 2>&1 | tail -1 |
        awk '{ for (i = 1; i <= NF; ++i) if ($i == "copied,") print $(i + 1) }')
    repeats=$(awk -v s="$dd_secs" -v t="$2" 'BEGIN { r = int(t / s) + 1; print r < 1 ? 1 : r }')
}
