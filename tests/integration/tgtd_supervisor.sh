#!/usr/bin/env bash
# A private tgtd for the integration tests: 127.0.0.1 only, a free port, its own control
# socket, disk, tape and CD-ROM LUNs on files in DIR. Takes orders on stdin, one a line
# (kill, start, stop, cont, chap, rchar, quit) and answers each with one line; when stdin closes, however
# the test process ended, the trap kills tgtd and removes its socket files and DIR.
#
#   tgtd_supervisor.sh DIR   ->  first line "ready PORT", or "skip REASON"
#
# QV_TGTD_DISK_MB sizes the disk (64), QV_TGTD_DISK_FILL=1 fills it with data and brings it
# into the page cache as a read does, so that a benchmark meets a warm image rather than holes.
# QV_TGTD_EXTRA_LUNS=N gives the disk target N more disks of the same size, LUNs 2 to N+1.
set -u
dir=$1
pid=""
port=""
cport=""
A="tgtadm --lld iscsi"

cleanup() {
    if [ -n "$pid" ]; then
        kill -CONT "$pid" 2>/dev/null
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    fi
    [ -n "$cport" ] && rm -f "/var/run/tgtd/socket.$cport" "/var/run/tgtd/socket.$cport.lock"
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP PIPE

say() { printf '%s\n' "$*"; }

# True when no socket of this machine uses TCP port $1 (any state, IPv4 or IPv6).
port_free() {
    local hex
    hex=$(printf '%04X' "$1")
    ! awk 'NR > 1 { print $2 }' /proc/net/tcp /proc/net/tcp6 2>/dev/null | grep -qi ":$hex\$"
}

pick_port() {
    local p
    for _ in $(seq 50); do
        p=$((20000 + RANDOM % 40000))
        if port_free "$p"; then
            echo "$p"
            return 0
        fi
    done
    return 1
}

# Starts tgtd on $port and control port $cport; true once it serves exactly our portal.
launch() {
    setpriv --pdeathsig KILL /usr/sbin/tgtd -f -C "$cport" --iscsi "portal=127.0.0.1:$port" \
        >>"$dir/tgtd.log" 2>&1 &
    pid=$!
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        local portals
        if portals=$($A -C "$cport" --op show --mode portal 2>/dev/null); then
            # A portal it could not bind makes tgtd fall back to all addresses: refuse that.
            [ "$portals" = "Portal: 127.0.0.1:$port,1" ] && return 0
            break
        fi
        sleep 0.05
    done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    pid=""
    return 1
}

lun() {  # tid name backing-file extra-args...
    local tid=$1 name=$2 file=$3
    shift 3
    $A -C "$cport" --op new --mode target --tid "$tid" -T "iqn.2026-12.org.qvtest:$name" &&
        $A -C "$cport" --op new --mode logicalunit --tid "$tid" --lun 1 -b "$file" "$@" &&
        $A -C "$cport" --op bind --mode target --tid "$tid" -I ALL
}

# Created disk first: tgtd lists targets newest first, the backend sorts them by name.
configure() {
    lun 1 disk "$dir/disk.img" &&
        for l in $(seq 2 $((1 + extra_luns))); do
            $A -C "$cport" --op new --mode logicalunit --tid 1 --lun "$l" -b "$dir/disk$l.img" ||
                return 1
        done &&
        lun 2 tape "$dir/tape.img" --device-type tape --bstype ssc &&
        lun 3 cdrom "$dir/cd.iso" --device-type cd
}

# tgtd takes control ports up to 32767 only (a larger one ends it with its usage line).
pick_cport() {
    local c
    for _ in $(seq 50); do
        c=$((10000 + RANDOM % 22768))
        if [ ! -e "/var/run/tgtd/socket.$c" ] && [ ! -e "/var/run/tgtd/socket.$c.lock" ]; then
            echo "$c"
            return 0
        fi
    done
    return 1
}

# First start (fresh=1): new ports for every try. A restart keeps the ports the tests know.
start() {
    local fresh=$1
    for _ in $(seq 5); do
        if [ "$fresh" = 1 ]; then
            cport=$(pick_cport) && port=$(pick_port) || return 1
        fi
        if launch; then
            configure
            return
        fi
        [ "$fresh" = 1 ] && rm -f "/var/run/tgtd/socket.$cport" "/var/run/tgtd/socket.$cport.lock"
        sleep 0.2
    done
    return 1
}

if [ "$(id -u)" -ne 0 ]; then say "skip tgtd needs root"; exit 0; fi
for t in /usr/sbin/tgtd tgtadm tgtimg setpriv; do
    command -v "$t" >/dev/null || { say "skip $t is not installed"; exit 0; }
done
mkdir -p "$dir" /var/run/tgtd
disk_mb=${QV_TGTD_DISK_MB:-64}
truncate -s "${disk_mb}M" "$dir/disk.img"
extra_luns=${QV_TGTD_EXTRA_LUNS:-0}
for l in $(seq 2 $((1 + extra_luns))); do truncate -s "${disk_mb}M" "$dir/disk$l.img"; done
if [ "${QV_TGTD_DISK_FILL:-0}" = 1 ]; then
    head -c "$((disk_mb * 1048576))" /dev/urandom >"$dir/disk.img"
    # The pages the writes leave are slower to read than pages a read brings in, and the
    # more so near the start: a 64 KB pread took 8-10 us in the first 20 MB of a 1 GiB image
    # and 6 us in its middle, 4.6-5.7 us everywhere once written out, dropped and read again.
    # Transfer Performance reads the first 10 MB over and over, iscsi-perf the whole LUN.
    sync "$dir/disk.img"
    dd if="$dir/disk.img" iflag=nocache count=0 status=none
    cat "$dir/disk.img" >/dev/null
fi
truncate -s 16M "$dir/cd.iso"
tgtimg --op new --device-type tape --barcode QV0001 --size 100 --type data \
    --file "$dir/tape.img" >/dev/null || { say "skip tgtimg failed"; exit 0; }
if ! start 1; then say "skip tgtd did not start: $(tail -n 1 "$dir/tgtd.log" 2>/dev/null)"; exit 0; fi
say "ready $port"

while read -r cmd; do
    case $cmd in
    kill)
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        pid=""
        say ok
        ;;
    start)
        if start 0; then say ok; else say "error tgtd did not start again"; fi
        ;;
    chap)  # the disk target now wants CHAP
        if $A -C "$cport" --op new --mode account --user qvtester --password qv-secret-1234 &&
            $A -C "$cport" --op bind --mode account --tid 1 --user qvtester; then
            say ok
        else
            say error
        fi
        ;;
    rchar)  # bytes tgtd has read so far (its backing files and sockets)
        say "ok $(awk '/^rchar/ { print $2 }' "/proc/$pid/io" 2>/dev/null)"
        ;;
    stop) kill -STOP "$pid" && say ok || say error ;;
    cont) kill -CONT "$pid" && say ok || say error ;;
    quit) break ;;
    *) say "error unknown order $cmd" ;;
    esac
done
