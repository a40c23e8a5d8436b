#!/usr/bin/env bash
# Sequential Read of a 1 GB sim disk through the whole program: shown on a real terminal (a
# pseudo-terminal running ncurses) against the same run with the screen not rendered (the
# scripted terminal on the real clock), and the read rate the test reports against
# `dd bs=64k` of the same image file, page cache warm. Rounds alternate so that machine
# noise falls on both alike.
#
#   bench/seqread_bench.sh [ROUNDS] [DISK_MB]      defaults 5, 1024
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-5}
disk_mb=${2:-1024}
qvtest=$root/build/qvtest
[ -x "$qvtest" ] || { echo "build qvtest first (cmake --build build)" >&2; exit 1; }
tmp=$(mktemp -d /tmp/qv-seqread.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

# A disk of written (not sparse) blocks, so that the program and dd read the same pages.
dd if=/dev/urandom of=bench.img bs=1M count="$disk_mb" status=none
cat > bus.toml <<EOF
[[adapter]]
[[adapter.device]]
id = 1
model = "disk"
size = "${disk_mb}M"
image = "bench.img"
EOF
dd if=bench.img of=/dev/null bs=64k status=none  # warm the page cache

# The pty run: keys sent as each screen shows, the time from start to exit, and the rate
# line the test left on the screen.
cat > pty_run.py <<'EOF'
import os, pty, re, select, struct, sys, time, fcntl, termios
qvtest = sys.argv[1]
pid, fd = pty.fork()
if pid == 0:
    os.environ.update(TERM="xterm-256color", QV_SCSI="sim:bus.toml")
    os.execv(qvtest, [qvtest])
fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
out = b""
def wait_for(pattern, timeout=600):
    global out
    end = time.time() + timeout
    while time.time() < end:
        m = re.search(pattern, out)
        if m: return m
        r, _, _ = select.select([fd], [], [], 0.5)
        if r:
            try: out += os.read(fd, 65536)
            except OSError: break
    sys.exit("pty run: no " + pattern.decode())
t0 = time.monotonic()
wait_for(b"PRESS ANY KEY")
for keys, seen in ((b"x", b"Exit"), (b"d", b"Capacity ="), (b"1", b"Errors ="),
                   (b"t", b"Sequential Read"), (b"2", b"Final Block Read")):
    mark = len(out)
    os.write(fd, keys)
    m = None
    while m is None:
        m = re.search(seen, out[mark:]) if keys != b"x" else re.search(seen, out)
        if m is None: wait_for(seen)
rate = wait_for(rb"Average Transfer Rate = (\d+) KB/sec")
os.write(fd, b"\re")
while True:
    try:
        if not os.read(fd, 65536): break
    except OSError: break
os.waitpid(pid, 0)
t1 = time.monotonic()
rates = re.findall(rb"Average Transfer Rate = (\d+) KB/sec", out)
print("%.3f %s" % (t1 - t0, rates[-1].decode()))
EOF

# The run without a screen: the same keys from a script, on the real clock.
printf 'x d 1 t 2 @dump:final Enter e' > script
plain_run() {
    local t0 t1
    t0=$(date +%s.%N)
    QV_SCSI=sim:bus.toml QV_SCRIPT=script QV_SCRIPT_OUT=dumps QV_CLOCK=real "$qvtest" \
        > /dev/null 2>&1
    t1=$(date +%s.%N)
    local rate
    rate=$(grep -a -o 'Average Transfer Rate = [0-9]*' dumps | tail -1 | grep -o '[0-9]*$')
    rm -f dumps
    echo "$(echo "$t1 - $t0" | bc -l) $rate"
}
dd_run() {
    # dd's own figure in bytes a second, as KB (1000 bytes) a second like the program's.
    LC_ALL=C dd if=bench.img of=/dev/null bs=64k 2>&1 | tail -1 |
        awk '{ for (i = 1; i <= NF; ++i) if ($i == "copied,") secs = $(i + 1);
               print int($1 / secs / 1000) }'
}

printf '%-6s %10s %10s %12s %12s %12s\n' round pty_s plain_s pty_KB/s plain_KB/s dd_KB/s
: > rounds
for i in $(seq "$rounds"); do
    read -r pty_s pty_rate < <(python3 pty_run.py "$qvtest")
    read -r plain_s plain_rate < <(plain_run)
    dd_rate=$(dd_run)
    printf '%-6s %10.3f %10.3f %12s %12s %12s\n' "$i" "$pty_s" "$plain_s" "$pty_rate" \
        "$plain_rate" "$dd_rate" | tee -a rounds
done
# Medians, and the two comparisons the goals name.
python3 - rounds <<'EOF'
import statistics, sys
cols = list(zip(*[map(float, l.split()[1:]) for l in open(sys.argv[1])]))
m = [statistics.median(c) for c in cols]
print("median %10.3f %10.3f %12d %12d %12d" % tuple(m))
print("pty run: %+.1f%% time against the run without a screen (goal: at most +5%%)"
      % (100 * (m[0] / m[1] - 1)))
print("pty run: reported rate %+.1f%% against dd (goal: within 10%%)" % (100 * (m[2] / m[4] - 1)))
EOF
