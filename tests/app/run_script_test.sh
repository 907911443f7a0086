#!/usr/bin/env bash
# scripts/run as a user runs it from a folder of their own: the paths given to it are
# the caller's (--out myset writes ./myset and says so), and nothing lands in the
# checkout. Runs the lsg-host of this build (LSG_BUILD), without set-up or build.
# Usage: run_script_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "run script test: $*" >&2; exit 1; }
[ ! -e "$src/myset-of-the-run-test" ] || fail "$src/myset-of-the-run-test is in the way"

cd "$work"
LSG_BUILD=$build "$src/scripts/run" --out myset-of-the-run-test --rate 8000 --set 1002=0.25 --set 1001=3000 \
  > out.txt 2> err.txt || fail "scripts/run failed: $(cat err.txt)"
for f in "Sweep Channel 1.wav" "Inverse Filter.wav" signal.json tracks.png spectrogram.png; do
  [ -s "$work/myset-of-the-run-test/$f" ] || fail "no ./myset-of-the-run-test/$f in the caller's folder: $(cat out.txt)"
  grep -qxF "lsg-host: wrote myset-of-the-run-test/$f" out.txt || fail "it does not say it wrote $f: $(cat out.txt)"
done
[ ! -e "$src/myset-of-the-run-test" ] || { rm -rf "$src/myset-of-the-run-test"; fail "it wrote into the checkout"; }
# A picture path of the caller's too, in the --name=VALUE form.
LSG_BUILD=$build "$src/scripts/run" --out=second --picture=p.png --rate 8000 --set 1002=0.25 --set 1001=3000 \
  > out.txt 2> err.txt || fail "scripts/run with --picture=p.png failed: $(cat err.txt)"
[ -s "$work/p.png" ] && [ -s "$work/second/spectrogram.png" ] && [ ! -e "$work/second/tracks.png" ] \
  || fail "the pictures are not where the caller named them: $(cat out.txt)"
echo "run script test: scripts/run writes where its caller says"
