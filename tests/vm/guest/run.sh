#!/bin/sh
# The guest's part of the sg tests: qvtest on the scripted terminal (screen dumps into
# /results/NAME.dumps, exit code into NAME.rc) and vm_probe's command tables, on these devices:
#   adapter 0 (virtio-scsi): disk d0 at 0, CD-ROM at 1, disk "gone" at 2 (hot-unplugged last)
#   adapter 1 (lsi53c895a):  disk d1 at 0, CD-ROM at 2, disk fs at 3 (mounted), disk at 4
#                            (deleted through sysfs last)
#   adapter 2 (scsi_debug):  a tape at 0
R=/results
hctl_block() { ls "/sys/class/scsi_device/$1/device/block" 2>/dev/null | head -1; }
# q NAME SETTING KEYS [CLOCK]: one run of the program, on the virtual clock unless CLOCK is
# real; a run that outlives its time is killed (124).
q() {
    mkdir -p "/w/$1"
    cp /qv/*.dat "/w/$1/" 2>/dev/null
    printf '%s\n' "$3" >"/w/$1/script"
    (cd "/w/$1" && QV_SCSI=$2 QV_CLOCK=${4:-virtual} QV_SCRIPT=script QV_SCRIPT_OUT=$R/$1.dumps \
        timeout -s KILL 90 qvtest >"$R/$1.out" 2>"$R/$1.err")
    echo $? >"$R/$1.rc"
    echo "ran $1: rc=$(cat "$R/$1.rc") at $(cut -d" " -f1 /proc/uptime)"
}
SETUP="x o d l Enter"  # Destructive on, Lock SCSI 0 off
# typed TEXT...: each text typed and entered. define DIR LENGTH BYTE...: a user-defined
# command typed in (choice 11, after the ten of commands.dat) and sent.
typed() { for t in "$@"; do printf '"%s" Enter ' "$t"; done; }
define() {
    dir=$1 len=$2
    shift 2
    printf 'c 1 %s' "$(typed 11 $# "$dir" "$len" "$@")y Enter "
}

# disk_tests NAME SELECT PATTERN: the disk tests, one run each. Sequential Write/Read (one
# block a command, four commands a block) over blocks 0-999 only, after Random Write/Read:
# the host finds PATTERN there, A5 in the blocks Random Write/Read chose, and elsewhere the
# image's own text.
disk_tests() {
    q $1-random sg "$SETUP $2 t 1 @check:200 @dump:run Space y Enter e"
    q $1-seqread sg "$SETUP $2 t 2 @dump:end Enter e"
    q $1-verify sg "$SETUP $2 t 3 @dump:end Enter e"
    q $1-randomwr sg "$SETUP $2 t 4 @check:40 @dump:run Space y Enter e"
    q $1-seqwr sg "$SETUP $2 t 5 Enter \"999\" Enter Enter \"$3\" Enter @dump:end Enter e"
    q $1-butterfly sg "$SETUP $2 t 8 \"0\" Enter \"500\" Enter Enter @dump:end Enter e"
    q $1-xfer sg "$SETUP $2 t a @dump:end Enter e"
    q $1-surface sg "$SETUP $2 t c Enter Enter @dump:map Space @dump:curve Space e" real
    cp "/w/$1-surface/surface.csv" "$R/$1-surface.csv" 2>/dev/null
}

/bin/lsscsi -g >$R/lsscsi.txt  # the real one, not the busybox applet
# qvtest's own listing beside it, and each sg node's unit serial number as sg_vpd reads it.
(cd /tmp && QV_SCSI=sg timeout -s KILL 60 qvtest --list --json >$R/list.json 2>$R/list.err)
echo $? >$R/list.rc
for g in $(ls /sys/class/scsi_generic); do
    printf '/dev/%s %s\n' "$g" "$(sg_vpd --page=sn "/dev/$g" 2>/dev/null | sed -n 's/^ *Unit serial number: *//p')"
done >$R/vpd-sn.txt
q scan sg 'x d @dump:a0 Right @dump:a1 Right @dump:a2 Right @dump:wrap Esc e'
vm_probe transport >$R/transport.txt 2>&1

disk_tests disk0 "d 0" 3C
disk_tests disk1 "d Right 0" 5A
q cd sg 'x o d Enter d 1 t 2 @dump:read0 Enter t 5 @dump:write0 Enter d Right 2 t 2 @dump:read1 Enter t 4 @dump:write1 Enter e'
# The drive's own refusal: a WRITE(10) sent to each CD-ROM as a user-defined command.
CD_WRITE=$(define 0 2048 2A 00 00 00 00 00 00 00 01 00)
q cdwrite sg "x d 1 $CD_WRITE@dump:refused0 Enter d Right 2 $CD_WRITE@dump:refused1 Enter e"
q confirm sg "x o l Enter d 0 t 7 @dump:disk0 Enter d 1 t 7 @dump:cd0 Enter d Right 0 t 7 @dump:disk1 Enter d 2 t 7 @dump:cd1 Enter d Right 0 t 4 @dump:tape Enter e"

# A write test that the drive refuses: the box, the decoded sense (Esc ends the test), the
# compare of the block that was not written, the final message.
REFUSED_WRITE='t 5 Enter "10" Enter Enter Enter @dump:box Enter @dump:win Esc @dump:cmp Enter @dump:end Enter'

# A mounted filesystem: writes refused, reads go on, the filesystem's blocks unchanged (but
# for the superblock's write time, which ext2 stamps at every sync). The copies of the disk
# before and after are compared block by block.
FS=/dev/$(hctl_block 1:0:3:0)
mke2fs -q "$FS" && mkdir -p /mnt && mount -t ext2 "$FS" /mnt && echo "qvtest was here" >/mnt/file && sync
grep "^$FS " /proc/mounts >$R/mounted.txt
dd if="$FS" of=/tmp/fs-before bs=64k 2>/dev/null
q mounted sg "$SETUP d Right 3 $REFUSED_WRITE t 2 @dump:seqread Enter e"
# The burn-in station: a plan that writes refuses the mounted disk before anything starts (it
# is not run, and the comparison below finds its blocks unchanged); a plan that only reads
# tests it beside d0. Each run's summary table and the mounted disk's summary come back.
station() {  # NAME PLAN-LINES...
    mkdir -p "/w/$1"
    name=$1
    shift
    printf '%s\n' "$@" >"/w/$name/plan.toml"
    (cd "/w/$name" && timeout -s KILL 90 qvtest-station plan.toml </dev/null >"$R/$name.out" 2>"$R/$name.err")
    echo $? >"$R/$name.rc"
    cp "/w/$name/station-run/1-3-0/summary.json" "$R/$name-fs.json" 2>/dev/null
    echo "ran $name: rc=$(cat "$R/$name.rc") at $(cut -d" " -f1 /proc/uptime)"
}
station station-write 'bus = "sg"' 'destructive = true' 'drives = ["1:3"]' \
    '[[test]]' 'name = "Quick QC"'
station station-read 'bus = "sg"' 'drives = ["0:0", "1:3"]' '[[test]]' 'name = "Verify"'
vm_probe protect 1 3 >$R/protect-mounted.txt 2>&1
# User-defined commands cannot get round it: a vendor command and a WRITE(12) are refused,
# an INQUIRY (the first of commands.dat) is answered.
q mounted-udc sg "x d Right 3 $(define 1 0 C0 00 00 00 00 00)@dump:vendor Enter $(define 0 512 AA 00 00 00 00 00 00 00 00 01 00 00)@dump:write12 Enter c 1 $(typed 1)@dump:shown y Enter @dump:inquiry Enter e"
sync
echo 3 >/proc/sys/vm/drop_caches
dd if="$FS" of=/tmp/fs-after bs=64k 2>/dev/null
cmp -l /tmp/fs-before /tmp/fs-after | awk '{ print int(($1 - 1) / 512) }' | uniq >$R/fs-changed.txt
rm -f /tmp/fs-before /tmp/fs-after
cat /mnt/file >$R/fs-file.txt
q allowed sg:allow-mounted "$SETUP d Right 3 t 5 \"60000\" Enter \"60100\" Enter Enter Enter @dump:end Enter e"
umount /mnt

# A disk another process holds open exclusively.
vm_hold "/dev/$(hctl_block 1:0:0:0)" >$R/hold.txt 2>&1 &
HOLD=$!
sleep 0.3
q held sg "$SETUP d Right 0 $REFUSED_WRITE e"
vm_probe protect 1 0 >$R/protect-held.txt 2>&1
kill $HOLD

# The conformance table on each adapter, on the disks that go away next (its writes touch
# no image the host checks); after the other runs, as it leaves a record on the tape.
timeout -s KILL 60 vm_conformance --gtest_brief=1 >$R/conformance.txt 2>&1
echo "ran conformance: rc=$? at $(cut -d" " -f1 /proc/uptime)"

# Devices that go away in the middle of a Sequential Read: a hot unplug through the QEMU
# monitor (the host sends it on the marker) and a delete through sysfs.
gone_read() {  # NAME KEYS-TO-SELECT H:C:T:L
    cnt=/sys/class/scsi_device/$3/device/iorequest_cnt
    before=$(($(cat $cnt)))
    q "$1" sg "x o d l Enter $2 t 2 @ms:600000 @dump:err Esc @dump:after e" &
    # Under way: some hundred reads issued (at most 30 s).
    i=0
    while [ $(($(cat $cnt) - before)) -lt 300 ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
}
gone_read unplug "d 2" 0:0:2:0
echo "@@UNPLUG" >/dev/console
wait
gone_read deleted "d Right 4" 1:0:4:0
echo 1 >/sys/class/scsi_device/1:0:4:0/device/delete
wait
ls /sys/class/scsi_generic >$R/sg-after.txt

# Last, as it adds a host the runs above must not see: a scsi_debug host of ten targets (a
# SAS HBA's ids go past 7). The listing must name each of its devices, none dropped.
D=/sys/bus/pseudo/drivers/scsi_debug
if echo 10 >$D/num_tgts && echo 1 >$D/add_host; then
    sleep 1
    /bin/lsscsi -g >$R/lsscsi-wide.txt
    (cd /tmp && QV_SCSI=sg timeout -s KILL 60 qvtest --list --json >$R/list-wide.json 2>$R/list-wide.err)
    echo $? >$R/list-wide.rc
fi

# And a host of disks (scsi_debug's ptype 0), for the health snapshot beside smartctl's.
if echo 0 >$D/ptype && echo 1 >$D/num_tgts && echo 1 >$D/add_host; then
    sleep 1
    HEALTHY=$(/bin/lsscsi | awk '/disk +Linux +scsi_debug/ { print $NF; exit }')
    if [ -n "$HEALTHY" ]; then
        echo "$HEALTHY" >$R/health-disk.txt
        { smartctl -x "$HEALTHY"; smartctl -A "$HEALTHY"; smartctl -l defects "$HEALTHY"; } \
            >$R/smartctl.txt 2>&1
        (cd /tmp && QV_SCSI=sg timeout -s KILL 60 qvtest --test health --device "$HEALTHY" --json \
            >$R/health.json 2>$R/health.err)
        echo $? >$R/health.rc
    fi
fi
