#!/usr/bin/env bash
# The Debian package as a new user gets it: made by CPack from this build, unpacked into
# a fresh root with dpkg -x, checked with lintian, and run from the unpacked files only
# (no build folder on any search path): --version, --list and the default signal set.
# Usage: package_test.sh BUILD_DIR VERSION ARCH EXPECTED_DEPENDS...
set -euo pipefail
build=$1 version=$2 arch=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null) || fail "cpack failed"
deb="$work/package/lsg_${version}_${arch}.deb"
[ -f "$deb" ] || fail "no $deb; made: $(ls "$work/package")"

# Dependencies as dpkg-shlibdeps found them from the linked libraries.
depends=$(dpkg-deb -f "$deb" Depends)
for d in "$@"; do
  [[ ", $depends," == *", $d "* || ", $depends," == *", $d,"* ]] || fail "Depends lacks $d: $depends"
done
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "architecture is not $arch"

lintian --fail-on error "$deb" > "$work/lintian.txt" 2>&1 || { cat "$work/lintian.txt" >&2; fail "lintian reports errors"; }

root="$work/root"
dpkg -x "$deb" "$root"
for f in usr/bin/lsg-host usr/lib/lsg/modules/liblogsweep.so usr/lib/lsg/host/liblsghost.so \
         usr/share/man/man1/lsg-host.1.gz usr/share/doc/lsg/README.md usr/share/doc/lsg/copyright \
         usr/share/doc/lsg/changelog.gz; do
  [ -f "$root/$f" ] || fail "the package lacks /$f"
done
# Outputs are read whole before they are searched: with pipefail, `cmd | grep -q` fails
# whenever grep's early exit meets a later write of cmd (SIGPIPE), which load makes likely.
page=$(zcat "$root/usr/share/man/man1/lsg-host.1.gz")
grep -qF 'format\fR FORMAT' <<<"$page" || fail "the man page does not describe --format"

# Only the system and the unpacked root: no build folder and no library path, so the
# program finds its host library and the module through its RUNPATH and its own folder.
run() {
  env -i PATH=/usr/bin:/bin HOME="$work" DISPLAY="${DISPLAY:-}" XAUTHORITY="${XAUTHORITY:-}" \
    NO_AT_BRIDGE=1 "$root/usr/bin/lsg-host" "$@"
}
# The host library the installed program loads is the unpacked one.
libraries=$(env -i LD_LIBRARY_PATH= ldd "$root/usr/bin/lsg-host")
grep -qF "liblsghost.so => $root/usr/bin/../lib/lsg/host/liblsghost.so" <<<"$libraries" \
  || fail "the installed lsg-host does not find its host library through \$ORIGIN: $(grep lsghost <<<"$libraries")"

[ "$(run --version)" = "lsg-host $version" ] || fail "--version says '$(run --version)'"
# The analysis programs are built where their libraries are (the amd64 package).
if [ "$arch" = amd64 ]; then
  for p in lsg-analyze lsg-simulate lsg-measure; do
    [ -f "$root/usr/bin/$p" ] && [ -f "$root/usr/share/man/man1/$p.1.gz" ] || fail "the package lacks $p or its man page"
    got=$(env -i PATH=/usr/bin:/bin "$root/usr/bin/$p" --version) || fail "the installed $p --version failed"
    [ "$got" = "$p $version" ] || fail "$p --version says '$got'"
  done
fi
run --list > "$work/list.txt" || fail "--list failed: $(cat "$work/list.txt")"
grep -qx "Log Sweep Generator..." "$work/list.txt" || fail "--list does not show the effect: $(cat "$work/list.txt")"
run --ok --out "$work/out" > "$work/run.txt" 2>&1 || { cat "$work/run.txt" >&2; fail "the default set failed"; }
for f in "Sweep Channel 1.wav" "Inverse Filter.wav"; do
  [ -s "$work/out/$f" ] || fail "the default set did not write $f"
done
# 864000 and 480000 float samples after headers of the same size.
sweep=$(stat -c %s "$work/out/Sweep Channel 1.wav") inverse=$(stat -c %s "$work/out/Inverse Filter.wav")
[ $((sweep - inverse)) = $(((864000 - 480000) * 4)) ] && [ "$inverse" -gt $((480000 * 4)) ] \
  || fail "the WAVs have the wrong sizes: $sweep and $inverse bytes"
echo "package test: $deb installs, passes lintian and runs from its own files"
