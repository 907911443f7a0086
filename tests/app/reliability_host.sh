#!/usr/bin/env bash
# Faults around lsg-host, each from a table: module files it cannot use, an output
# folder on a full or read-only file system, and a stop by signal during the run.
# Every case must end with a clear message on standard error, a non-zero exit that is
# not a crash, and no partial, new or replaced WAV file. Run by CTest with a display:
#   reliability_host.sh LSG_HOST MODULE NO_DISPATCH_LIB NO_EFFECT_LIB WORK_DIR
set -uo pipefail
host=$1 module=$2 no_dispatch=$3 no_effect=$4 work=$5
failures=0
fail() { echo "FAIL: $case: $*" >&2; failures=$((failures + 1)); }
guard=120   # seconds: a hung host is a failure, not a stuck test run

rm -rf "$work" && mkdir -p "$work/modules/a-directory.so"
: >"$work/modules/empty.so"
head -c 4096 /dev/urandom >"$work/modules/garbage.so"

# The stderr of a refused module names the module once, in one line, and nothing else
# is said: "one clear message".
check_module_case() {
  local file=$1 code err lines
  err=$(timeout $guard "$host" --ok --module "$file" --out "$work/out-$case" 2>&1 >/dev/null)
  code=$?
  lines=$(printf '%s\n' "$err" | grep -c .)
  [ $code -ne 0 ] && [ $code -lt 124 ] || fail "exit $code (0, a hang or a crash)"
  [ "$lines" -eq 1 ] || fail "$lines lines of messages: $err"
  printf '%s' "$err" | grep -qE "$(printf '%s' "$file" | sed 's/[][\\.^$*+?(){}|/]/\\&/g')|registered no" \
    || fail "the message names neither the file nor the missing effect: $err"
  [ ! -e "$work/out-$case" ] || [ -z "$(ls -A "$work/out-$case")" ] || fail "files written"
}

#     case           module file
while read -r case file; do
  check_module_case "$file"
done <<TABLE
garbage          $work/modules/garbage.so
empty            $work/modules/empty.so
directory        $work/modules/a-directory.so
no-dispatch      $no_dispatch
registers-nothing $no_effect
TABLE

# An output folder holding an older take, on a file system of its own: the take must
# survive every failed run byte for byte, and nothing else may be left there.
mounted=""
prepare_out() {   # $1: tmpfs size; $2: "ro" to remount read-only
  local dir=$work/out-$case
  mkdir -p "$dir"
  if mount -t tmpfs -o "size=$1" tmpfs "$dir" 2>/dev/null; then
    mounted="$mounted $dir"
  else
    return 1
  fi
  printf 'older take\n' >"$dir/Sweep Channel 1.wav"
  [ "${2:-}" != ro ] || mount -o remount,ro "$dir"
}
check_out_unchanged() {
  local dir=$work/out-$case listing
  listing=$(ls -A "$dir")
  [ "$listing" = "Sweep Channel 1.wav" ] || fail "the folder holds: $(echo $listing)"
  [ "$(cat "$dir/Sweep Channel 1.wav")" = "older take" ] || fail "the older take was replaced"
}
check_failed_run() {   # $1 exit code, $2 stderr, $3 what the message must say
  [ $1 -ne 0 ] && [ $1 -lt 124 ] || fail "exit $1 (0, a hang or a killed process)"
  printf '%s' "$2" | grep -qiE "$3" || fail "no clear message ($3): $2"
}

# The default signal set is about 5 MB of WAV data: a 1 MiB file system is full early.
#     case       size  mode  message
while read -r case size mode message; do
  if ! prepare_out "$size" "$mode"; then
    echo "SKIP: $case: cannot mount a tmpfs here" >&2
    continue
  fi
  err=$(timeout $guard "$host" --ok --out "$work/out-$case" 2>&1 >/dev/null)
  check_failed_run $? "$err" "$message"
  check_out_unchanged
done <<'TABLE'
full-disk   1m   rw  space|cannot write
read-only   1m   ro  read-only|cannot (create|write)
TABLE

# Stopped by a signal: during the synthesis and block transfer (the first progress
# line), and during the writing of the files (once a temporary file exists).
#     case                 signal  when      cycles  block (samples)
while read -r case sig when cycles block; do
  dir=$work/out-$case
  mkdir -p "$dir" && printf 'older take\n' >"$dir/Sweep Channel 1.wav"
  errfile=$work/$case.err
  # Small blocks make the transfer long enough to interrupt; 20 cycles make files of
  # about 70 MB each, long enough to write.
  "$host" --ok --block "$block" --set 1013="$cycles" --out "$dir" 2>"$errfile" >/dev/null &
  pid=$!
  for _ in $(seq 1 12000); do   # at most 120 s
    if [ "$when" = transfer ]; then grep -q 'track 1/' "$errfile" 2>/dev/null && break
    else ls -A "$dir" | grep -q partial && break; fi
    kill -0 $pid 2>/dev/null || break
    sleep 0.01
  done
  kill -"$sig" $pid 2>/dev/null || fail "the run ended before the signal ($when)"
  wait $pid
  code=$?
  check_failed_run $code "$(tail -c 2000 "$errfile")" "stop|interrupt|terminat"
  check_out_unchanged
done <<'TABLE'
sigint-transfer   INT   transfer  1   64
sigterm-transfer  TERM  transfer  1   64
sigint-writing    INT   writing   20  262144
sigterm-writing   TERM  writing   20  262144
TABLE

for dir in $mounted; do umount "$dir" 2>/dev/null; done
[ $failures -eq 0 ] && echo "reliability_host: every case ended cleanly"
exit $((failures > 0))
