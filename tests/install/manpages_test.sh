#!/usr/bin/env bash
# Every installed program's man page as man shows it: it renders without a warning from
# groff, says the version, has its sections, and names every option (and its short
# form) that the program's own --help lists.
# Usage: manpages_test.sh BUILD_DIR VERSION PROGRAM...
set -euo pipefail
build=$1 version=$2
shift 2
fail() { echo "man page test: $*" >&2; exit 1; }
[ $# -gt 0 ] || fail "no programs given"
for p in "$@"; do
  page="$build/man/$p.1.gz"
  [ -s "$page" ] || fail "no man page $page"
  warnings=$(zcat "$page" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1) || fail "groff failed on $p.1: $warnings"
  [ -z "$warnings" ] || fail "groff warns about $p.1: $warnings"
  text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man --nh --nj -l "$page" 2>&1) || fail "man -l $p.1 failed: $text"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS; do
    grep -qx "$section" <<<"$text" || fail "$p.1 has no $section section"
  done
  grep -q "lsg $version" <<<"$text" || fail "$p.1 does not say the version $version"
  # The option table of --help: an entry two spaces in, an option and maybe its short form.
  help=$(ASAN_OPTIONS=detect_leaks=0 "$build/bin/$p" --help) || fail "$p --help failed"
  options=$(sed -n 's/^  \(-[-a-zA-Z0-9]*\)\(, \(-[a-zA-Z0-9]\)\)\{0,1\}[ =].*/\1 \3/p; s/^  \(-[-a-zA-Z0-9]*\)$/\1/p' <<<"$help")
  # The OPTIONS section alone: from its heading to the next one.
  listed=$(awk '/^OPTIONS$/ { on = 1; next } /^[A-Z][A-Z ]*$/ { on = 0 } on' <<<"$text")
  count=0
  for o in $options; do
    grep -qE -- "^ +$o([^-a-z]|$)|, $o([^-a-z]|$)" <<<"$listed" || fail "the OPTIONS of $p.1 do not list $o, which $p --help lists"
    count=$((count + 1))
  done
  [ "$count" -ge 3 ] || fail "found only $count options in $p --help: $help"
done
echo "man page test: $* render cleanly and name every option of their --help"
