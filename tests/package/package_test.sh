#!/usr/bin/env bash
# The installed program as a technician gets it, in a scratch root:
#   tree BUILD SRC VERSION   installs the build as `make install` does (prefix /usr), and
#                            at the end takes it out again as `make uninstall` does;
#   deb BUILD SRC VERSION    builds the Debian package as `make deb` does, checks its
#                            dependency line and lintian, and unpacks it (dpkg -x).
# Either way the installed programs then run from a directory without data files: the
# installed help.dat, sense.dat and commands.dat must be the ones used, read by a user who
# cannot write them. Exit 77 (skipped) when a tool the check needs is missing.
set -euo pipefail
mode=$1 build=$2 src=$3 version=$4
scratch=$(mktemp -d /tmp/qvtest-package-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
root=$scratch/root
fails=0
fail() {
  echo "FAIL: $*" >&2
  fails=$((fails + 1))
}
skip() {
  echo "SKIP: $*"
  exit 77
}

# The files under the root, one a line.
listing() { (cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort); }

case $mode in
tree)
  want="usr/bin/qvtest
usr/bin/qvtest-install
usr/bin/qvtest-station
usr/share/bash-completion/completions/qvtest
usr/share/bash-completion/completions/qvtest-install
usr/share/bash-completion/completions/qvtest-station
usr/share/doc/qvtest/README.md
usr/share/doc/qvtest/events.schema.json
usr/share/doc/qvtest/examples/bus.toml
usr/share/doc/qvtest/examples/station.toml
usr/share/doc/qvtest/listing.schema.json
usr/share/doc/qvtest/records.md
usr/share/doc/qvtest/station.schema.json
usr/share/doc/qvtest/summary.schema.json
usr/share/man/man1/qvtest-install.1
usr/share/man/man1/qvtest-station.1
usr/share/man/man1/qvtest.1
usr/share/qvtest/commands.dat
usr/share/qvtest/help.dat
usr/share/qvtest/sense.dat"
  # A component install keeps a manifest of its own: the build's install_manifest.txt,
  # which `make uninstall` reads, is left alone.
  manifest=$build/install_manifest_qvtest.txt
  DESTDIR=$root cmake --install "$build" --prefix /usr --component qvtest >/dev/null
  ;;
deb)
  for tool in dpkg-buildpackage dh fakeroot lintian dpkg-checkbuilddeps; do
    command -v "$tool" >/dev/null || skip "$tool is missing (scripts/setup.sh installs it)"
  done
  (cd "$src" && dpkg-checkbuilddeps 2>"$scratch/deps") || skip "$(cat "$scratch/deps")"
  want="usr/bin/qvtest
usr/bin/qvtest-install
usr/bin/qvtest-station
usr/share/bash-completion/completions/qvtest
usr/share/bash-completion/completions/qvtest-install
usr/share/bash-completion/completions/qvtest-station
usr/share/doc/qvtest/README.md.gz
usr/share/doc/qvtest/changelog.gz
usr/share/doc/qvtest/copyright
usr/share/doc/qvtest/events.schema.json
usr/share/doc/qvtest/examples/bus.toml
usr/share/doc/qvtest/examples/station.toml
usr/share/doc/qvtest/listing.schema.json
usr/share/doc/qvtest/records.md
usr/share/doc/qvtest/station.schema.json
usr/share/doc/qvtest/summary.schema.json
usr/share/man/man1/qvtest-install.1.gz
usr/share/man/man1/qvtest-station.1.gz
usr/share/man/man1/qvtest.1.gz
usr/share/qvtest/commands.dat
usr/share/qvtest/help.dat
usr/share/qvtest/sense.dat"
  if ! JOBS=${JOBS:-4} bash "$src/scripts/make-deb.sh" "$scratch/deb" >"$scratch/deb.log" 2>&1; then
    tail -n 40 "$scratch/deb.log"
    fail "make-deb.sh failed"
    exit 1
  fi
  sed -n '/^deb: lintian:/,$p' "$scratch/deb.log"
  deb=$(echo "$scratch"/deb/qvtest_*.deb)
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  # Computed from the programs' links, so it names every library they need.
  for lib in libc6 libiscsi7 libncursesw6 libsgutils2 libstdc++6 libtomlplusplus; do
    [[ $depends == *"$lib"* ]] || fail "Depends does not name $lib: $depends"
  done
  [[ $depends != *'${'* ]] || fail "Depends holds an unexpanded variable: $depends"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
  dpkg -x "$deb" "$root"
  ;;
*)
  echo "usage: $0 tree|deb BUILD SRC VERSION" >&2
  exit 2
  ;;
esac

[ "$(listing)" = "$want" ] || fail "installed files differ:
$(diff <(echo "$want") <(listing) || true)"

bin=$root/usr/bin
# The arguments: answered without a terminal, anything else refused in one line.
for prog in qvtest qvtest-install; do
  out=$("$bin/$prog" --version </dev/null)
  case $prog in
  qvtest)
    [ "$(head -n 1 <<<"$out")" = "qvtest $version" ] || fail "$prog --version said: $out"
    grep -q "^License MIT" <<<"$out" || fail "$prog --version names no licence: $out"
    "$bin/$prog" --help </dev/null | grep -q "^Usage: $prog \[--device SPEC\]" ||
      fail "$prog --help has no usage line"
    ;;
  *)
    [ "$out" = "qvtest-install (qvtest) $version" ] || fail "$prog --version said: $out"
    "$bin/$prog" --help </dev/null | grep -q "^Usage: $prog \[--help | --version\]" ||
      fail "$prog --help has no usage line"
    ;;
  esac
  set +e
  "$bin/$prog" --bogus </dev/null >"$scratch/out" 2>"$scratch/err"
  rc=$?
  set -e
  [ $rc -eq 2 ] || fail "$prog --bogus exited $rc, not 2"
  [ ! -s "$scratch/out" ] && [ "$(wc -l <"$scratch/err")" -eq 1 ] ||
    fail "$prog --bogus: not one line on stderr alone: $(cat "$scratch/out" "$scratch/err")"
done
# Output that cannot be written is a failure.
for prog in qvtest qvtest-station; do
  if "$bin/$prog" --help >/dev/full 2>/dev/null; then fail "$prog --help to a full device succeeded"; fi
done
# The licence, in the machine-readable copyright of the package.
if [ "$mode" = deb ]; then
  grep -q '^License: Expat' "$root/usr/share/doc/qvtest/copyright" ||
    fail "debian/copyright states no licence"
fi
# The completion loads in bash and completes the test names from the program.
comp=$root/usr/share/bash-completion/completions
for prog in qvtest qvtest-station qvtest-install; do
  bash -n "$comp/$prog" || fail "the completion of $prog does not parse"
done
words=$(PATH=$bin:$PATH bash -c 'source "$1"; COMP_WORDS=(qvtest --test seq); COMP_CWORD=2;
  _qvtest qvtest seq --test; echo "${COMPREPLY[*]}"' _ "$comp/qvtest")
[[ $words == *sequential-read* ]] || fail "completing 'qvtest --test seq' gave: $words"
"$bin/qvtest" --help | grep -qF "$root/usr/share/qvtest" ||
  fail "qvtest --help does not name the installed data directory"
# The installer's notices carry the name it is installed as.
(cd "$scratch" && QV_DRIVES=junk HOME=$scratch "$bin/qvtest-install" </dev/null 2>&1 || true) |
  grep -q '^qvtest-install: QV_DRIVES: "junk" is not LETTER=DIRECTORY' ||
  fail "qvtest-install's notice does not carry its name"

# Runs the installed qvtest on a key script from an empty work directory, as a user who
# cannot write the installed files (nobody, when the test runs as root).
work=$scratch/work
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
chmod -R a-w "$root/usr/share/qvtest"
run_script() {  # script, more environment settings...
  local script=$1
  shift
  rm -rf "$work"
  mkdir -p "$work"
  printf '%s\n' "$script" >"$work/keys"
  [ ${#as_user[@]} -eq 0 ] || chown -R 65534:65534 "$work"
  set +e
  (cd "$work" && env -i PATH=/usr/bin:/bin HOME="$work" QV_SCRIPT=keys QV_SCRIPT_OUT=dumps "$@" \
    "${as_user[@]}" "$bin/qvtest" >"$scratch/out" 2>"$scratch/err")
  rc=$?
  set -e
}
# Row r (0-24) of the dump with this label, as text.
dump_row() { awk -v l="@@ $1 " -v r="$2" 'index($0, l) == 1 { n = 0; on = 1; next }
  on && n++ == r { sub(/^T\|/, ""); print; exit }' "$work/dumps"; }
# The whole dump with this label.
dump_all() { awk -v l="@@ $1 " 'index($0, l) == 1 { n = 0; on = 1; next }
  on && n++ < 25 { sub(/^T\|/, ""); print }' "$work/dumps"; }
contains() { [[ $1 == *"$2"* ]] || fail "$3: wanted '$2' in '$1'"; }

run_script 'x F1 @dump:help Esc F4 "1000" Enter @dump:sense Esc d 1 c 1 @dump:commands Esc e'
[ $rc -eq 0 ] || fail "the unattended run exited $rc: $(cat "$scratch/err")"
grep -q "not found" "$scratch/err" && fail "a data file was not found: $(cat "$scratch/err")"
data=$root/usr/share/qvtest
# F1 on Device is topic 1: its first text row follows the header line of record 1 (1281 bytes
# a record). F4's page 1000 begins after its marker line; command 1 is commands.dat's line 1.
topic=$(tail -c +1282 "$data/help.dat" | sed -n 2p | tr -d '\r')
contains "$(dump_row help 3)" "$topic" "F1"
contains "$(dump_row sense 0)" "$(sed -n '/^1000/{n;p;q}' "$data/sense.dat")" "F4 page 1000"
contains "$(dump_row commands 4)" " 1 - $(head -n 1 "$data/commands.dat" | cut -c 1-40)" \
  "the stored commands"
ls "$work" | grep -q '\.dat$' && fail "the run left data files in its work directory"

# The documented bus file example is one the program takes.
run_script 'x d @dump:targets Esc e' QV_SCSI="sim:$root/usr/share/doc/qvtest/examples/bus.toml"
[ $rc -eq 0 ] || fail "the run on the example bus exited $rc: $(cat "$scratch/err")"
grep -q QV_SCSI "$scratch/err" && fail "the example bus file was refused: $(cat "$scratch/err")"
contains "$(dump_all targets)" "ST31200N" "the example bus's target 0"

if [ "$mode" = tree ]; then
  chmod -R u+w "$root/usr/share/qvtest"
  DESTDIR=$root bash "$src/scripts/uninstall.sh" "$manifest" >/dev/null
  [ -z "$(listing)" ] || fail "uninstall left files: $(listing)"
  [ ! -e "$root/usr/share/qvtest" ] && [ ! -e "$root/usr/share/doc/qvtest" ] ||
    fail "uninstall left the program's directories"
fi

[ $fails -eq 0 ] || exit 1
echo "package ($mode): all checks passed"
