#!/usr/bin/env bash
# `make uninstall`: removes what `make install` put in place, the files of CMake's install
# manifest, then the program's own directories (share/qvtest, share/doc/qvtest and its
# examples) once they are empty; a shared directory such as bin/ or man1/ stays. The manifest lists the paths
# without DESTDIR: give uninstall the DESTDIR that install had. The manifest goes last, so a
# second uninstall says there is nothing to remove.
set -euo pipefail
manifest=${1:?usage: uninstall.sh MANIFEST}
if [ ! -f "$manifest" ]; then
  echo "uninstall: $manifest is missing: nothing was installed from this build" >&2
  exit 1
fi
root=${DESTDIR:-}
while IFS= read -r f || [ -n "$f" ]; do
  [ -n "$f" ] || continue
  f=$root$f
  if [ -e "$f" ] || [ -L "$f" ]; then
    rm -f -- "$f"
    echo "uninstall: removed $f"
  fi
done <"$manifest"
while IFS= read -r f || [ -n "$f" ]; do
  d=$root${f%/*}
  case "$d" in
  */qvtest/examples) [ -d "$d" ] && rmdir --ignore-fail-on-non-empty -- "$d" && rmdir --ignore-fail-on-non-empty -- "${d%/examples}" ;;
  */qvtest) [ -d "$d" ] && rmdir --ignore-fail-on-non-empty -- "$d" ;;
  esac
done <"$manifest"
rm -f -- "$manifest"
