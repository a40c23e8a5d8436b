#!/usr/bin/env bash
# Sequential Write of a whole 200 MB sim cartridge through the whole program, shown on a real
# terminal (a pseudo-terminal running ncurses), against `dd bs=10k` writing the same bytes
# to a file in the same directory. Rounds alternate (program, dd, program, dd ...) so that
# machine noise falls on both alike; the figure is the median of the per-round ratios.
# The program's time runs from "Writing To Tape" on the screen to the error window of the
# early warning, so the rewind and its pause before the writing are not counted.
#
#   bench/tapewrite_bench.sh [ROUNDS] [TAPE_MB]      defaults 9, 200
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-9}
tape_mb=${2:-200}
qvtest=${QVTEST:-$root/build/qvtest}
[ -x "$qvtest" ] || { echo "build qvtest first (cmake --build build)" >&2; exit 1; }
tmp=$(mktemp -d /tmp/qv-tapewrite.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

cat > bus.toml <<EOF
[[adapter]]
[[adapter.device]]
id = 4
model = "exb-8500"
capacity = "${tape_mb}M"
image = "bench.tape"
untimed = true  # the program's own cost, not the drive's 500 KB/s
EOF

cat > pty_run.py <<'EOF'
import os, pty, re, select, struct, sys, time, fcntl, termios
qvtest = sys.argv[1]
pid, fd = pty.fork()
if pid == 0:
    os.environ.update(TERM="xterm-256color", QV_SCSI="sim:bus.toml")
    os.execv(qvtest, [qvtest])
fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
out = b""
def wait_for(pattern, since=0, timeout=600):
    global out
    end = time.time() + timeout
    while time.time() < end:
        m = re.search(pattern, out[since:])
        if m: return m
        r, _, _ = select.select([fd], [], [], 0.05)
        if r:
            try: out += os.read(fd, 65536)
            except OSError: break
    sys.exit("pty run: no " + pattern.decode())
wait_for(b"PRESS ANY KEY")
# The menus answer at once: the keys go with short gaps, then the test's own text is awaited.
for keys in (b"x", b"o", b"d", b"\r", b"d", b"4", b"t"):
    os.write(fd, keys)
    end = time.time() + 0.3
    while time.time() < end:
        r, _, _ = select.select([fd], [], [], 0.05)
        if r: out += os.read(fd, 65536)
mark = len(out)
os.write(fd, b"2")
wait_for(rb"Writing.{0,12}To.{0,12}Tape", mark)
t0 = time.monotonic()
mark = len(out)
wait_for(rb"Press.{0,12}Enter.{0,12}to.{0,12}Return", mark)
t1 = time.monotonic()
os.kill(pid, 15)  # the figure is taken; the program needs not finish its boxes
os.waitpid(pid, 0)
print("%.3f" % (t1 - t0))
EOF

# The bytes the program wrote before the early warning, written by dd in 10 KB blocks.
dd_run() {
    local t0 t1
    t0=$(date +%s.%N)
    dd if=/dev/zero of=dd.out bs=10k count="$1" status=none
    t1=$(date +%s.%N)
    rm -f dd.out
    echo "$t1 - $t0" | bc -l
}

printf '%-6s %10s %10s %8s\n' round qvtest_s dd_s ratio
: > rounds
for i in $(seq "$rounds"); do
    rm -f bench.tape
    q=$(python3 pty_run.py "$qvtest")
    blocks=$(( $(stat -c %s bench.tape) / 10240 ))
    rm -f bench.tape
    d=$(dd_run "$blocks")
    printf '%-6s %10.3f %10.3f %8.3f\n' "$i" "$q" "$d" "$(echo "$q / $d" | bc -l)" | tee -a rounds
done
python3 - rounds <<'EOF'
import statistics, sys
rows = [list(map(float, l.split()[1:])) for l in open(sys.argv[1])]
ratio = statistics.median(r[2] for r in rows)
print("median ratio %.3f (program / dd; goal: at most 1.10)" % ratio)
EOF
