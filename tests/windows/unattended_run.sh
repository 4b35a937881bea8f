#!/usr/bin/env bash
# The Windows program's unattended run under Wine: /quiet updates a version 3.0 host with no box
# at all (Wine traces every message box it opens, and a run asking for the usage shows that the
# trace sees one), /log= writes where it is told, and a program running from the host's folder
# (that holds none of its files) is the in-use ending, the archive kept. A display of its own
# (Xvfb) lets boxes open, so that a box shown would be seen, not refused for want of a display.
# Exits 77 (skipped) without a prefix or Xvfb, or on a prefix where a host is registered.
# Usage: unattended_run.sh path/to/AggiornaArchivio.exe BUILD_DIR   (WINEPREFIX names the prefix)
set -uo pipefail
exe=$1
build=$2
[ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX/dosdevices" ] ||
  { echo "unattended_run: skipped, no Wine prefix in WINEPREFIX"; exit 77; }
command -v Xvfb >/dev/null || { echo "unattended_run: skipped, no Xvfb"; exit 77; }
host_exe=$build/tests/backend_tests.exe
[ -f "$host_exe" ] || { echo "FAIL: $host_exe not built"; exit 1; }
key='HKLM\Software\Microsoft\Windows\CurrentVersion\App Paths\quintrel.exe'
key4='HKLM\Software\Quibex\Quintrel! 4'
for k in "$key" "$key4"; do
  if wine reg query "$k" /reg:32 >/dev/null 2>&1; then
    echo "unattended_run: skipped, the prefix has $k"; exit 77
  fi
done

work=$(mktemp -d)
folder=$WINEPREFIX/drive_c/AggiornaQuiet
win='C:\AggiornaQuiet'
xvfb=
host=
cleanup() {
  [ -n "$host" ] && kill "$host" 2>/dev/null
  wine reg delete "$key" /f /reg:32 >/dev/null 2>&1
  # The prefix's processes started on this display go with it: the server starts again, quiet.
  wineserver -k >/dev/null 2>&1
  wineserver -w >/dev/null 2>&1
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wineserver -p >/dev/null 2>&1
  wineboot </dev/null >/dev/null 2>&1
  rm -rf "$work" "$folder"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")
# The prefix's desktop process was started with whatever display its first program had (none, for
# a prefix made by a script): a window of ours could not open on it (MessageBoxW returns at once).
# The server starts again, so that the next program starts the desktop on this display.
wineserver -k >/dev/null 2>&1
wineserver -w >/dev/null 2>&1
wineserver -p >/dev/null 2>&1

failures=0
fail() { echo "FAIL [$scenario]: $*"; failures=$((failures + 1)); }
expect_file() { [ "$(cat "$1" 2>/dev/null)" = "$2" ] || fail "$1 is '$(cat "$1" 2>/dev/null)', expected '$2'"; }
fresh() {
  scenario=$1
  rm -rf "$folder"
  mkdir -p "$folder/Consegna" "$folder/Q3"
  cp "$exe" "$folder/Consegna/AggiornaArchivio.exe"
  printf 'archivio nuovo' >"$folder/Consegna/Estr.bin"
  printf 'archivio vecchio' >"$folder/Q3/Estr.bin"
}
wine reg add "$key" /ve /d "$win\\Q3\\quintrel.exe" /f /reg:32 >/dev/null 2>&1 || { echo "FAIL: reg add"; exit 1; }
# Runs the program with the given arguments, every box it opens traced to $work/err.
run() {
  local expected=$1
  shift
  WINEDEBUG=+msgbox timeout 60 wine "$win\\Consegna\\AggiornaArchivio.exe" "$@" >"$work/out" 2>"$work/err" </dev/null
  local status=$?
  [ $status -eq "$expected" ] || fail "exit status $status, expected $expected"
  ! grep -q 'MSGBOX_OnInit' "$work/err" || fail "a box was shown: $(grep 'MSGBOX_OnInit' "$work/err" | head -n1)"
}

# The trace sees a box that opens: the usage asked for, left open until it is seen.
scenario=usage-box-is-seen
fresh "$scenario"
WINEDEBUG=+msgbox wine "$win\\Consegna\\AggiornaArchivio.exe" '/?' >"$work/out" 2>"$work/err" </dev/null &
asked=$!
# A first run in a prefix may wait long on Wine's services when the machine is busy: up to a
# minute, or until the program has ended.
for _ in $(seq 600); do
  grep -q 'MSGBOX_OnInit L"Uso: AggiornaArchivio.exe' "$work/err" && break
  kill -0 "$asked" 2>/dev/null || break
  sleep 0.1
done
grep -q 'MSGBOX_OnInit L"Uso: AggiornaArchivio.exe \[/quiet\] \[/log=<file>\]' "$work/err" || fail "the usage box was not seen"
kill "$asked" 2>/dev/null; wait "$asked" 2>/dev/null

fresh quiet-updates
run 0 /QUIET "/log=$win\\log dir\\pc 1.log"
expect_file "$folder/Q3/Estr.bin" "archivio nuovo"
grep -q 'end: exit code 0' "$folder/log dir/pc 1.log" 2>/dev/null || fail "the log asked for lacks the end"
grep -q 'not shown: quiet run, taken as OK after its check' "$folder/log dir/pc 1.log" 2>/dev/null ||
  fail "the log asked for lacks the quiet confirmation"
# A second run appends to the same file.
run 0 /quiet "/log=$win\\log dir\\pc 1.log"
[ "$(grep -c 'Aggiorna Archivio: the log of one run' "$folder/log dir/pc 1.log" 2>/dev/null)" = 2 ] ||
  fail "the log asked for does not hold both runs"

# A program running from the host's folder, holding none of its files.
fresh host-running
cp "$host_exe" "$folder/Q3/quintrel.exe"
wine "$win\\Q3\\quintrel.exe" --gtest_also_run_disabled_tests --gtest_filter=RunningProgramsChild.DISABLED_Waits \
  >"$work/host" 2>&1 </dev/null &
host=$!
for _ in $(seq 200); do grep -q 'RUN .*RunningProgramsChild.DISABLED_Waits' "$work/host" && break; sleep 0.1; done
run 5 -quiet "-log=$win\\run.log"
kill "$host" 2>/dev/null; wait "$host" 2>/dev/null; host=
expect_file "$folder/Q3/Estr.bin" "archivio vecchio"
grep -q 'is running from "C:\\AggiornaQuiet\\Q3": quintrel.exe (process ' "$folder/run.log" 2>/dev/null ||
  fail "the log does not name the host: $(grep -a 'running' "$folder/run.log" 2>/dev/null)"
grep -q 'end: exit code 5' "$folder/run.log" 2>/dev/null || fail "the log lacks the end"

fresh refused-argument
run 13 /quiet /VERYSILENT
expect_file "$folder/Q3/Estr.bin" "archivio vecchio"

if [ $failures -ne 0 ]; then
  echo "--- last error output"; tail -n 20 "$work/err"
  exit 1
fi
echo "unattended runs under Wine: all scenarios passed"
