#!/usr/bin/env bash
# Boots the guest of the sg tests and brings back what it left: qvtest on a virtio-scsi and an
# lsi53c895a adapter (a scsi-hd and a scsi-cd each, and disks for a filesystem, a hot
# unplug and a delete), and a scsi_debug tape. Exits 77 with the reason on standard output when the
# machine cannot run the guest (no qemu, no kernel fetched).
# Usage: boot.sh BUILD_DIR WORK_DIR     env: QV_VM_TIMEOUT (seconds, default 170)
set -euo pipefail
BUILD=$(cd "$1" && pwd)
W=$2
HERE=$(cd "$(dirname "$0")" && pwd)
skip() {
    echo "vm: skipped: $*"
    mkdir -p "$W"
    echo "$*" >"$W/skipped"
    exit 77
}
rm -rf "$W"
mkdir -p "$W"
cd "$W"
ms() { local t=${EPOCHREALTIME/./}; echo $((10#$t / 1000)); }
t0=$(ms)
step() { local d=$(($(ms) - t0)); printf '[%3d.%ds] %s\n' $((d / 1000)) $((d % 1000 / 100)) "$*"; }

command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed (scripts/setup.sh installs qemu-system-x86)"
command -v busybox >/dev/null || skip "busybox is not installed (scripts/setup.sh installs busybox-static)"
K=$("$HERE/kernel.sh" --cached 2>&1) || skip "no guest kernel: $K (scripts/setup.sh fetches one)"
KERNEL=$(echo "$K" | sed -n 1p)
MODDIR=$(echo "$K" | sed -n 2p)

# An uncompressed ELF kernel boots through PVH and skips the guest's own decompression
# (seconds under TCG); kept beside the kernel.
VMLINUX=$(dirname "$KERNEL")/vmlinux.qv
if [ ! -s "$VMLINUX" ]; then
    for magic in $'\x28\xb5\x2f\xfd' $'\xfd7zXZ'; do
        off=$(grep -abo "$magic" "$KERNEL" | head -1 | cut -d: -f1 || true)
        [ -n "$off" ] || continue
        case "$magic" in *XZ) dec="xz -dc" ;; *) dec="zstd -dcq" ;; esac
        tail -c +$((off + 1)) "$KERNEL" | $dec >"$VMLINUX.tmp" 2>/dev/null || true
        if [ "$(head -c 4 "$VMLINUX.tmp")" = $'\x7fELF' ] && readelf -n "$VMLINUX.tmp" 2>/dev/null | grep -q 0x00000012; then
            mv "$VMLINUX.tmp" "$VMLINUX"
            break
        fi
        rm -f "$VMLINUX.tmp"
    done
fi
[ -s "$VMLINUX" ] && KERNEL=$VMLINUX

step "initramfs from $(basename "$MODDIR")"
"$HERE/initramfs.sh" "$MODDIR" initramfs.cpio.gz "$BUILD/qvtest" "$BUILD/data" \
    "$BUILD/vm_hold" "$BUILD/vm_probe" "$BUILD/vm_conformance" "$BUILD/qvtest-station" ${QV_VM_EXTRA:-} $(command -v lsscsi sg_inq sg_raw sg_vpd smartctl 2>/dev/null || true)

ACC=(-accel tcg,thread=multi -cpu max)
if [ -w /dev/kvm ] && grep -qwE 'vmx|svm' /proc/cpuinfo && [ ! -d /sys/module/kvm_pvm ]; then
    ACC=(-enable-kvm -cpu host)
fi

# Media: every disk block starts with its number and the disk's name, so a block that a
# test wrote, or a block out of place, is seen on the host afterwards.
mkimg() {  # name megabytes
    awk -v n="$1" -v mb="$2" 'BEGIN { for (b = 0; b < mb * 2048; b++) printf "%-512s", n " block " b }' >"$1.img"
}
media() {
    mkimg d0 16
    mkimg d1 16
    rm -f fs.img gone.img gone1.img out.img
    truncate -s 32M fs.img  # the guest makes a filesystem on it
    truncate -s 4G gone.img  # sparse: long enough a read to be in the middle of
    truncate -s 4G gone1.img
    head -c 8M /dev/zero | tr '\0' 'C' >cd.iso
    truncate -s 16M out.img
}

# One boot of the guest on fresh media, until it powers off or the time-out.
boot() {
    media
    rm -f mon.in mon.out
    mkfifo mon.in mon.out
    cat mon.out >monitor.log &
    MONCAT=$!
    step "boot (${ACC[*]})"
    qemu-system-x86_64 "${ACC[@]}" -m 1024 -smp 2 -nographic -no-reboot -nic none \
        -monitor pipe:mon -kernel "$KERNEL" -initrd initramfs.cpio.gz \
        -append "console=ttyS0 rdinit=/init panic=-1 quiet scsi_mod.scan=sync sym53c8xx.settle=0" \
        -drive file=out.img,format=raw,if=virtio \
        -device virtio-scsi-pci,id=vs0 \
        -drive file=d0.img,format=raw,if=none,id=d0 -device scsi-hd,drive=d0,bus=vs0.0,scsi-id=0,lun=0 \
        -drive file=cd.iso,format=raw,if=none,id=c0,media=cdrom,readonly=on -device scsi-cd,drive=c0,bus=vs0.0,scsi-id=1,lun=0 \
        -drive file=gone.img,format=raw,if=none,id=g0 -device scsi-hd,drive=g0,bus=vs0.0,scsi-id=2,lun=0,id=gone \
        -device lsi53c895a,id=lsi0 \
        -drive file=d1.img,format=raw,if=none,id=d1 -device scsi-hd,drive=d1,bus=lsi0.0,scsi-id=0 \
        -drive file=cd.iso,format=raw,if=none,id=c1,media=cdrom,readonly=on -device scsi-cd,drive=c1,bus=lsi0.0,scsi-id=2 \
        -drive file=fs.img,format=raw,if=none,id=f1 -device scsi-hd,drive=f1,bus=lsi0.0,scsi-id=3 \
        -drive file=gone1.img,format=raw,if=none,id=g1 -device scsi-hd,drive=g1,bus=lsi0.0,scsi-id=4 \
        </dev/null >serial.log 2>&1 &
    QPID=$!
    exec 3>mon.in
    TIMEOUT=${QV_VM_TIMEOUT:-170}
    unplugged=0
    for ((i = 0; i < TIMEOUT * 10; i++)); do
        kill -0 $QPID 2>/dev/null || break
        # The guest asks for the hot unplug while qvtest reads the disk.
        if [ $unplugged = 0 ] && grep -aq '@@UNPLUG' serial.log; then
            echo "device_del gone" >&3
            unplugged=1
            step "unplugged the disk at virtio-scsi id 2"
        fi
        sleep 0.1
    done
    if kill -0 $QPID 2>/dev/null; then
        step "TIMEOUT after ${TIMEOUT}s: guest stopped"
        echo "quit" >&3 || true
        sleep 1
        kill $QPID 2>/dev/null || true
    fi
    wait $QPID 2>/dev/null || true
    exec 3>&-
    kill $MONCAT 2>/dev/null || true
    step "guest done: $(grep -ao '@@END[^\r]*' serial.log | head -1)"
}

# An emulated guest (no KVM here) may oops in its own kernel before the tests start (seen:
# a fault in sched_clock_cpu while the initramfs unpacks under multi-threaded TCG). That is
# no result of the tests: such a boot is made once more, on fresh media.
boot
if ! grep -aq '@@UNPLUG' serial.log && grep -aq 'Kernel panic' serial.log; then
    echo "vm: the guest's kernel panicked before the tests; its console:"
    tail -40 serial.log
    step "booting once more"
    boot
fi
mkdir -p results
if ! tar xf out.img -C results 2>/dev/null || [ ! -s results/log.txt ]; then
    echo "vm: the guest left no results; its console:"
    tail -40 serial.log
    exit 1
fi
exit 0
