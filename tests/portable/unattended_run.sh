#!/usr/bin/env bash
# Unattended runs of the built portable program: --quiet with no input at all, a host running
# from its folder, --log= where the deployer asks, a refused argument, a second run at once.
#   unattended_run.sh PATH_TO_AggiornaArchivio BUILD_DIR
set -uo pipefail
exe=$1
build=$2
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
host=
cleanup() {
  [ -n "$host" ] && kill "$host" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
export XDG_STATE_HOME=$work/state

fail() { echo "FAIL [$scenario]: $*"; failures=$((failures + 1)); }
expect_output() { grep -qF -- "$1" "$work/out" || fail "output lacks: $1"; }
refute_output() { ! grep -qF -- "$1" "$work/out" || fail "output has: $1"; }
expect_file() { [ "$(cat "$1" 2>/dev/null)" = "$2" ] || fail "$1 is '$(cat "$1" 2>/dev/null)', expected '$2'"; }
q4() { echo "$work/s/prefix/drive_c/Programmi/Quintrel4"; }
q3() { echo "$work/s/prefix/drive_c/Programmi/Quintrel"; }
fresh() {
  scenario=$1
  "$src/scripts/make-sample-prefix" "$work/s" "$build" >/dev/null
  cp "$exe" "$work/s/Aggiornamento/AggiornaArchivio"
  rm -rf "$XDG_STATE_HOME"
}
# Runs the program with the given arguments and standard input closed, at most 20 s; its exit
# status must be the one given.
run() {
  local expected=$1
  shift
  WINEPREFIX=$work/s/prefix timeout 20 "$work/s/Aggiornamento/AggiornaArchivio" "$@" <&- >"$work/out" 2>&1
  local status=$?
  [ $status -eq "$expected" ] || fail "exit status $status, expected $expected"
}
# Whatever the run did, nothing of the run's own boxes reached the terminal.
no_box() {
  refute_output "Prima di continuare"
  refute_output "Non è stato possibile effettuare l'aggiornamento"
  refute_output "Uso: AggiornaArchivio"
}
run_log() { cat "$XDG_STATE_HOME"/aggiorna-archivio/aggiorna-*.log 2>/dev/null; }

fresh quiet-updates-with-no-input
run 0 --quiet
no_box
expect_file "$(q4)/Estr.bin" "archivio estrazioni nuovo"
expect_file "$(q4)/bl.bin" "dati bl nuovi"
expect_file "$(q3)/Estr.bin" "archivio estrazioni nuovo"
run_log | grep -q "not shown: quiet run, taken as OK after its check" || fail "the log lacks the quiet confirmations"

# A host running from its folder, holding no file: version 3.0 keeps its archive (the in-use
# ending), version 4 is still updated.
fresh quiet-host-running
cp "$(command -v sleep)" "$(q3)/quintrel"
"$(q3)/quintrel" 600 >/dev/null 2>&1 &
host=$!
for _ in $(seq 100); do [ "$(readlink "/proc/$host/exe")" = "$(readlink -f "$(q3)/quintrel")" ] && break; sleep 0.05; done
run 5 --quiet
kill "$host"; wait "$host" 2>/dev/null; host=
no_box
expect_file "$(q3)/Estr.bin" "archivio estrazioni della versione 3.0 (vecchio)"
expect_file "$(q4)/Estr.bin" "archivio estrazioni nuovo"
run_log | grep -q "Quintrel! Professional 3.0 is running from .*: quintrel (process " || fail "the log does not name the host"

# The log also where the deployer asks: its folders made, an existing file appended to.
fresh quiet-log
run 0 --quiet "--log=$work/deploy logs/pc 1/run.log"
run 0 --quiet "--log=$work/deploy logs/pc 1/run.log"
[ "$(grep -c 'Aggiorna Archivio: the log of one run' "$work/deploy logs/pc 1/run.log" 2>/dev/null)" = 2 ] ||
  fail "the deployer's log does not hold both runs"
[ "$(grep -c 'end: exit code 0' "$work/deploy logs/pc 1/run.log" 2>/dev/null)" = 2 ] || fail "the deployer's log lacks the ends"

# A log that cannot be written, or an argument not known: nothing done, exit 13, the usage shown
# only where no quiet run was asked for.
fresh refused-log
mkdir "$work/a folder"
run 13 --quiet "--log=$work/a folder"
no_box
expect_file "$(q3)/Estr.bin" "archivio estrazioni della versione 3.0 (vecchio)"
run_log | grep -q "the log file cannot be written" || fail "the log lacks the reason"
fresh refused-argument
run 13 --silent
expect_output "Uso: AggiornaArchivio [--quiet] [--log=<file>]"
refute_output "Prima di continuare"
expect_file "$(q3)/Estr.bin" "archivio estrazioni della versione 3.0 (vecchio)"
expect_file "$(q4)/Estr.bin" "archivio estrazioni della versione 4 (vecchio)"
fresh help
run 0 --help
expect_output "--help: mostra questo messaggio."
refute_output "Prima di continuare"

# One run at a time holds for quiet runs: the second ends with its code, and no box.
fresh quiet-second-run
# The lock held by the waiting process itself, so that ending it lets go (and leaves no child
# holding the test's output open).
bash -c 'exec 9<"$1" && flock -x 9 && exec sleep 600' _ "$work/s/prefix" >/dev/null 2>&1 &
host=$!
for _ in $(seq 100); do flock -n "$work/s/prefix" true || break; sleep 0.05; done
run 10 --quiet
kill "$host"; wait "$host" 2>/dev/null; host=
no_box
refute_output "È già in corso"
expect_file "$(q3)/Estr.bin" "archivio estrazioni della versione 3.0 (vecchio)"
run_log | grep -q "end: exit code 10" || fail "the log lacks the end"

if [ $failures -ne 0 ]; then
  echo "--- last output"; cat "$work/out"
  exit 1
fi
echo "unattended runs: all scenarios passed"
