#!/usr/bin/env bash
# The tracked C++ files against .clang-format: prints each file that differs with the first
# lines clang-format would change, and fails. A tree that is not a git checkout has no list
# of tracked files: skipped (77).
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
fmt=${CLANG_FORMAT:-clang-format}
command -v "$fmt" >/dev/null || { echo "format: $fmt not found (scripts/setup.sh installs it)"; exit 1; }
git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1 || { echo "format: not a git checkout"; exit 77; }
cd "$root"
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
[ ${#files[@]} -gt 0 ] || { echo "format: no tracked C++ files"; exit 1; }
# Files deleted in the working tree but still tracked are not there to check.
present=()
for f in "${files[@]}"; do [ -f "$f" ] && present+=("$f"); done
"$fmt" --dry-run -Werror --ferror-limit=3 "${present[@]}"
echo "format: ${#present[@]} files clean ($("$fmt" --version))"
