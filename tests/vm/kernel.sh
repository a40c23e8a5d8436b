#!/usr/bin/env bash
# Fetches a Debian kernel for the guest tests into a cache of its own: a private apt
# configuration (the machine's apt sources stay untouched), the packages unpacked, never
# installed. Prints the kernel file and the modules directory on two lines.
# --cached: only a kernel fetched before, nothing from the network.
# Env: QV_VM_CACHE (default ~/.cache/qvtest-vm), QV_VM_SUITES (suites tried in order).
set -euo pipefail
CACHE=${QV_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/qvtest-vm}
# trixie-backports' scsi_debug emulates a tape drive; bookworm's is a name only.
SUITES=${QV_VM_SUITES:-trixie-backports bookworm}
mkdir -p "$CACHE"
cd "$CACHE"

found() {  # a kernel unpacked before: its files
    local kv
    for kv in $(ls -d k/*/ 2>/dev/null | sort -r); do
        kv=$(basename "$kv")
        local mod vmlinuz
        mod=$(find "k/$kv" -path "*/lib/modules/$kv" -type d 2>/dev/null | head -1)
        vmlinuz=$(find "k/$kv" -name "vmlinuz*" -type f 2>/dev/null | head -1)
        if [ -n "$mod" ] && [ -n "$vmlinuz" ] && [ -f "k/$kv/.complete" ]; then
            echo "$CACHE/$vmlinuz"
            echo "$CACHE/$mod"
            return 0
        fi
    done
    return 1
}
found && exit 0
if [ "${1:-}" = --cached ]; then echo "none in $CACHE"; exit 1; fi

MIRROR=$(sed -n 's/^URIs: *\([^ ]*\/debian\)\/*$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -1)
[ -n "$MIRROR" ] || MIRROR=$(sed -n 's/^deb \(\[[^]]*\] \)*\([^ ]*\/debian\)\/* .*/\2/p' /etc/apt/sources.list 2>/dev/null | head -1)
[ -n "$MIRROR" ] || { echo "kernel.sh: no Debian mirror in the apt sources" >&2; exit 1; }
for suite in $SUITES; do
    A=$CACHE/apt-$suite
    mkdir -p "$A/lists/partial" "$A/cache/archives/partial"
    echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $MIRROR $suite main" >"$A/sources.list"
    APTO=(-o "Dir::Etc::SourceList=$A/sources.list" -o Dir::Etc::SourceParts=/dev/null
          -o "Dir::State::Lists=$A/lists" -o "Dir::Cache=$A/cache" -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
    apt-get "${APTO[@]}" update -qq >&2 || continue
    KV=$(apt-cache "${APTO[@]}" show linux-image-amd64 2>/dev/null |
         sed -n 's/^Depends:.*linux-image-\([0-9][^ ,]*-amd64\).*/\1/p' | head -1)
    [ -n "$KV" ] || continue
    rm -rf "debs-$KV" "k/$KV"
    mkdir -p "debs-$KV" "k/$KV"
    pkgs="linux-image-$KV"
    apt-cache "${APTO[@]}" show "linux-binary-$KV" >/dev/null 2>&1 && pkgs="linux-binary-$KV linux-modules-$KV"
    (cd "debs-$KV" && apt-get "${APTO[@]}" download $pkgs >&2) || continue
    for d in "debs-$KV"/*.deb; do dpkg-deb -x "$d" "k/$KV"; done
    rm -rf "debs-$KV"
    touch "k/$KV/.complete"
    found && exit 0
done
echo "kernel.sh: no kernel could be fetched from $MIRROR ($SUITES)" >&2
exit 1
