#!/usr/bin/env bash
# Builds the guest's initramfs: busybox, the SCSI modules of the fetched kernel, qvtest with
# the shared libraries it links (copied as ldd names them), its data files and the guest scripts.
# Usage: initramfs.sh MODDIR OUT.cpio.gz QVTEST DATA_DIR [more programs for /bin...]
set -euo pipefail
MODDIR=$1 OUT=$2 QVTEST=$3 DATA=$4
shift 4
HERE=$(cd "$(dirname "$0")" && pwd)
KVER=$(basename "$MODDIR")
R=$(mktemp -d "${TMPDIR:-/tmp}/qv-irfs.XXXXXX")
trap 'rm -rf "$R"' EXIT
MODS="virtio_pci virtio_scsi virtio_blk sym53c8xx scsi_debug sd_mod sr_mod sg st ext4"

mkdir -p "$R"/{bin,sbin,dev,proc,sys,tmp,results,qv,lib/modules/$KVER}
BB=$(command -v busybox)
cp "$BB" "$R/bin/busybox"
for a in $("$BB" --list); do [ "$a" = busybox ] || ln -sf busybox "$R/bin/$a"; done
for a in modprobe insmod poweroff; do ln -sf ../bin/busybox "$R/sbin/$a"; done

# The modules' dependencies, from modules.dep (made over the subtrees drawn from when the
# package shipped none: a depmod over every module takes half a minute, this two seconds).
DEP=$MODDIR/modules.dep
if [ ! -s "$DEP" ]; then
    T=$(mktemp -d "${TMPDIR:-/tmp}/qv-dep.XXXXXX")
    mkdir -p "$T/lib/modules"
    ln -s "$(readlink -f "$MODDIR")" "$T/lib/modules/$KVER"
    FILES=$(cd "$MODDIR" && find kernel/drivers/scsi kernel/drivers/cdrom kernel/drivers/virtio \
        kernel/drivers/block kernel/fs/ext4 kernel/fs/jbd2 kernel/fs/mbcache.ko* kernel/lib \
        kernel/crypto kernel/arch/x86 kernel/block -name '*.ko*' 2>/dev/null |
        sed "s|^|$T/lib/modules/$KVER/|")
    "$BB" depmod -n -b "$T" "$KVER" $FILES | grep -v '^alias ' |
        sed -E 's#[^ :]*/(kernel/)#\1#g' >"$DEP.qv"
    mv "$DEP.qv" "$DEP"
    rm -rf "$T"
fi
declare -A seen
add() {
    local p=$1
    [ -n "${seen[$p]:-}" ] && return
    seen[$p]=1
    local dst="$R/lib/modules/$KVER/${p%.xz}"
    dst=${dst%.zst}
    mkdir -p "$(dirname "$dst")"
    case "$p" in
        *.xz) xz -dc "$MODDIR/$p" >"$dst" ;;
        *.zst) zstd -qdc "$MODDIR/$p" >"$dst" ;;
        *) cp "$MODDIR/$p" "$dst" ;;
    esac
    local d
    for d in $(grep -E "^$p:" "$DEP" | cut -d: -f2); do add "$d"; done
}
for m in $MODS; do
    p=$(grep -E "/${m//[_-]/[_-]}\.ko(\.[a-z]+)?:" "$DEP" | head -1 | cut -d: -f1 || true)
    [ -n "$p" ] && add "$p"  # else built in
done
cp "$MODDIR"/modules.{order,builtin} "$R/lib/modules/$KVER/" 2>/dev/null || true
"$BB" depmod -b "$R" "$KVER"

# Programs with their libraries.
for prog in "$QVTEST" "$@"; do
    rm -f "$R/bin/$(basename "$prog")"  # busybox may have an applet of that name
    cp "$prog" "$R/bin/"
    for lib in $(ldd "$prog" 2>/dev/null | awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^\//) print $i }'); do
        mkdir -p "$R$(dirname "$lib")"
        cp -Ln "$lib" "$R$lib" 2>/dev/null || true
    done
done
cp "$DATA"/*.dat "$R/qv/" 2>/dev/null || true
cp "$HERE/guest/init" "$R/init"
cp "$HERE/guest/run.sh" "$R/run.sh"
chmod +x "$R/init" "$R/run.sh"
(cd "$R" && find . | "$BB" cpio -o -H newc 2>/dev/null | gzip -1) >"$OUT"
