#!/usr/bin/env bash
# The Debian package as a new user gets it: made by CPack from this build, unpacked into
# a fresh root with dpkg -x, checked with lintian (hardening included), its fields, the
# hardening of every binary, the README's pictures and the example it ships, and run from
# the unpacked files only (no build folder on any search path): --version, --list and
# the default signal set.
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

# Nothing the project does not have: no Homepage, no invented address.
[ -z "$(dpkg-deb -f "$deb" Homepage)" ] || fail "the package names a Homepage: $(dpkg-deb -f "$deb" Homepage)"
maintainer=$(dpkg-deb -f "$deb" Maintainer)
[[ "$maintainer" != *example.* && "$maintainer" != *@* ]] || fail "the Maintainer has an invented address: $maintainer"

# Informational tags too, for the hardening ones.
lintian -I --fail-on error "$deb" > "$work/lintian.txt" 2>&1 || { cat "$work/lintian.txt" >&2; fail "lintian reports errors"; }
! grep -i "hardening" "$work/lintian.txt" || fail "lintian has something to say about hardening"

root="$work/root"
dpkg -x "$deb" "$root"

# The description names every program the package installs.
description=$(dpkg-deb -f "$deb" Description)
for program in "$root"/usr/bin/*; do
  grep -Eq "^ +$(basename "$program"): " <<<"$description" || fail "the description does not name $(basename "$program"): $description"
done

# The hardening flags on every binary: PIE executables, relocations read-only (RELRO)
# and bound at start (BIND_NOW), the stack protector and the fortified C library calls.
fortified=0
for elf in "$root"/usr/bin/* $(find "$root/usr/lib/lsg" -name '*.so'); do
  name=${elf#"$root"}
  # Whole outputs first: grep -q leaves a pipe early, which pipefail would take as a failure.
  segments=$(readelf -lW "$elf") dynamic=$(readelf -dW "$elf") symbols=$(readelf -sW --dyn-syms "$elf")
  grep -q GNU_RELRO <<<"$segments" || fail "$name has no RELRO segment"
  grep -Eq 'BIND_NOW|\(FLAGS_1\).*Flags:.* NOW' <<<"$dynamic" || fail "$name is not bound at start (-z now)"
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$name has no stack protector"
  if grep -Eq ' UND __[a-z_]+_chk(@|$)' <<<"$symbols"; then
    fortified=$((fortified + 1))
  fi
done
for program in "$root"/usr/bin/*; do
  header=$(readelf -hW "$program")
  grep -Eq 'Type: +DYN' <<<"$header" || fail "${program#"$root"} is not a position-independent executable"
done
[ "$fortified" -gt 0 ] || fail "no binary calls a fortified C library function: built without _FORTIFY_SOURCE"

# What the installed README shows is in the package, and so is the demo's system.
doc="$root/usr/share/doc/lsg"
for link in $(grep -o '](\([^)#:]*\))' "$doc/README.md" | sed 's/^](\(.*\))$/\1/' | sort -u); do
  [ -f "$doc/$link" ] || fail "the README links $link, which the package lacks"
done
[ -f "$doc/docs/tracks.png" ] || fail "the package lacks the README's pictures"
python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); assert d["loudspeakers"]' "$doc/examples/system.json" \
  || fail "the package lacks the example system description, or it is not the demo's"
for f in usr/bin/lsg-host usr/lib/lsg/modules/liblogsweep.so usr/lib/lsg/host/liblsghost.so \
         usr/share/man/man1/lsg-host.1.gz usr/share/doc/lsg/README.md usr/share/doc/lsg/copyright \
         usr/share/doc/lsg/changelog.gz; do
  [ -f "$root/$f" ] || fail "the package lacks /$f"
done
# Outputs are read whole before they are searched: with pipefail, `cmd | grep -q` fails
# whenever grep's early exit meets a later write of cmd (SIGPIPE), which load makes likely.
page=$(zcat "$root/usr/share/man/man1/lsg-host.1.gz")
grep -qF '.B "\-\-format FORMAT"' <<<"$page" || fail "the man page does not describe --format"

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
