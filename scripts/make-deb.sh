#!/usr/bin/env bash
# `make deb`: the Debian binary package, built by dpkg-buildpackage in a directory of its own
# (build-deb/ by default). The tree is copied there first, so that the package's build
# directory, its stamps and the .deb it leaves beside the tree touch neither the tree nor
# build/ and build-asan/. The package's own build runs no tests (nocheck); lintian checks
# the .deb and fails on an error.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$here/build-deb}")
version=$(dpkg-parsechangelog -l "$here/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
src="$out/qvtest-$version"
rm -rf "$src"
mkdir -p "$src"
# The tree as it stands: tracked files and new ones that are not ignored (build directories
# are), or, outside git, everything but the build directories.
if git -C "$here" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$here" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf -) | tar -C "$src" -xf -
else
  tar -C "$here" --exclude='./build*' -cf - . | tar -C "$src" -xf -
fi
rm -f "$out"/qvtest_"$version"_*
(cd "$src" && DEB_BUILD_OPTIONS="nocheck parallel=${JOBS:-$(nproc)} ${DEB_BUILD_OPTIONS:-}" \
  dpkg-buildpackage -b -us -uc)
deb="$out/qvtest_${version}_$arch.deb"
echo "deb: $deb"
dpkg-deb -f "$deb" Depends | sed 's/^/deb: Depends: /'
echo "deb: lintian:"
lintian --fail-on error "$deb" | sed 's/^/  /'
exit "${PIPESTATUS[0]}"
