#!/usr/bin/env bash
# The manual pages as installed, through both man linters: mandoc at its strictest level
# (style) and groff with every warning; any message fails. Exit 77 without either tool.
set -uo pipefail
command -v mandoc >/dev/null || { echo "SKIP: mandoc is missing (scripts/setup.sh installs it)"; exit 77; }
command -v groff >/dev/null || { echo "SKIP: groff is missing"; exit 77; }
out=$(for page in "$@"; do
  mandoc -T lint -W style "$page" 2>&1
  groff -ww -z -man "$page" 2>&1
done)
[ -z "$out" ] || { echo "$out"; exit 1; }
echo "clean: $*"
