#!/usr/bin/env bash
# The library search paths (RUNPATH and RPATH) of every built program and module, read
# from their dynamic sections: no entry may be empty or relative (the loader takes
# both from the current folder, so a library planted where a user runs a program from
# would be loaded); $ORIGIN and absolute folders are fine.
# Usage: runpath_test.sh FILE...
set -euo pipefail
fail=0
for f in "$@"; do
  [ -f "$f" ] || { echo "runpath test: no file $f" >&2; fail=1; continue; }
  section=$(readelf -d "$f") || { echo "runpath test: readelf cannot read $f" >&2; fail=1; continue; }
  while IFS= read -r line; do
    path=${line#*\[}
    path=${path%\]}
    # Every entry, the empty ones included (a leading, trailing or doubled ':').
    IFS=: read -r -a entries <<< "$path:"
    for e in "${entries[@]}"; do
      case "$e" in
        '$ORIGIN'|'$ORIGIN/'*|/*) ;;
        *) echo "runpath test: $f searches '$e' (in [$path]), which is the folder it is run from" >&2
           fail=1
           break ;;
      esac
    done
  done < <(printf '%s\n' "$section" | grep -E '\((RUNPATH|RPATH)\)' || true)
done
[ "$fail" = 0 ] && echo "runpath test: $# files, no empty or relative search path"
exit "$fail"
