#!/usr/bin/env bash
# Installs, when missing, every Debian package that building, testing and packaging qvtest
# needs (the package tools and mandoc for the package tests), and what the guest tests of the
# sg backend need (QEMU, busybox, lsscsi and a Debian kernel fetched into a cache of their
# own). The guest's part is optional: when it cannot be had, setup says why and those tests
# are skipped.
set -euo pipefail
pkgs=(cmake ninja-build g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
      libncurses-dev libtomlplusplus-dev libiscsi-dev libiscsi-bin libsgutils2-dev
      tgt tmux libvterm-dev nlohmann-json3-dev debhelper dpkg-dev fakeroot lintian mandoc libxml2-dev
      libsqlite3-dev libpq-dev postgresql python3-jsonschema)
# python3-jsonschema: the records' test validates every record against the shipped schemas.
# postgresql: the station's database tests start a server of their own (initdb in a scratch
# directory, a Unix socket only); the package's own cluster is not used.
# `setup.sh fuzz`: also clang and its libFuzzer runtime, for `make fuzz`.
if [ "${1:-}" = fuzz ]; then pkgs+=(clang libclang-rt-14-dev); fi
vm_pkgs=(qemu-system-x86 busybox-static lsscsi sg3-utils smartmontools xz-utils)
# Headless Chromium draws surface.svg for the test of its layout; without it that test skips.
browser_pkgs=(chromium)
missing() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}
# make test's clang build and its format check.
pkgs+=(clang clang-format)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
need=($(missing "${pkgs[@]}"))
vm_need=($(missing "${vm_pkgs[@]}"))
browser_need=($(missing "${browser_pkgs[@]}"))
if [ ${#need[@]} -gt 0 ] || [ ${#vm_need[@]} -gt 0 ] || [ ${#browser_need[@]} -gt 0 ]; then
  $sudo apt-get update -qq || [ ${#need[@]} -eq 0 ]
fi
if [ ${#need[@]} -gt 0 ]; then
  echo "setup: installing ${need[*]}"
  $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
if [ ${#vm_need[@]} -gt 0 ]; then
  echo "setup: installing ${vm_need[*]} (for the guest tests)"
  $sudo apt-get install -y -qq --no-install-recommends "${vm_need[@]}" >/dev/null ||
    echo "setup: ${vm_need[*]} could not be installed: the guest tests will be skipped"
fi
if [ ${#browser_need[@]} -gt 0 ]; then
  echo "setup: installing ${browser_need[*]} (for the picture's layout test)"
  $sudo apt-get install -y -qq --no-install-recommends "${browser_need[@]}" >/dev/null ||
    echo "setup: ${browser_need[*]} could not be installed: the picture's layout test will be skipped"
fi
if command -v qemu-system-x86_64 >/dev/null; then
  here=$(cd "$(dirname "$0")/.." && pwd)
  "$here/tests/vm/kernel.sh" >/dev/null ||
    echo "setup: no guest kernel could be fetched: the guest tests will be skipped"
fi
