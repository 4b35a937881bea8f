#!/usr/bin/env bash
# The kit runner's own checks under Wine, in the prefix scripts/kit-under-wine made (WINEPREFIX and
# DISPLAY set, its server running), with the small programs of tests/kit/checks:
#   0. the kit's verdict (kit_verdict.sh) passes only when its exit status is 0 and its closing line
#      counts no failure;
#   1. test programs that fail, crash, hang past their bound or end with a failing status each make
#      the kit fail and are named; the closing line counts them; the runner's decisions hold on
#      their tables of cases (tests/kit/checks/runner_decisions_test.cpp);
#   2. a kit ended halfway (its runner killed while a test program has changed the keys and made a
#      folder) is put back by the next start, before anything else: run-tests.cmd fails, the job
#      ended that program, the key that existed keeps its values, the keys and folder made are
#      gone, the user's folder of run logs holds the user's logs as they were and no other, and a
#      value of the user's under each key the kit journals is kept;
#   2b. a kit ended halfway, then the host installed, the user's own compatibility value, run log
#      and VirtualStore file added: the next start changes none of them, keeps the journal and says
#      why; once the host is gone, the start after it puts back only the kit's own;
#   2c. a file another program writes in a VirtualStore made during a kit's run is kept;
#   2d. GTEST_FILTER naming no test, or a shard, in the prompt: the kit still runs every test;
#   3. a kit extracted into one of the folders it makes stops, and leaves its own folder alone;
#   4. the program's run logs: a kit run leaves no folder of them where there was none (the whole
#      kit has just run in this prefix), and where the user has 20 of them, as many as the program
#      keeps, a scenario's run leaves them all as they were and none of its own;
#   5. on a prefix holding an installation of the host (its key, the App Paths entry, the three
#      component classes) the kit changes nothing, names what it found and fails.
#   6. the whole kit's run before them (scripts/kit-under-wine) kept a value of the user's under each
#      key the test programs write (planted first with --before), and left no temporary folder of
#      the test programs in %TEMP%;
#   7. a journal written on another computer, or one that cannot be read, is refused and kept.
# Usage: tests/kit/checks.sh KIT_FOLDER CHECK_PROGRAMS_FOLDER. Exit status 0 only when every check
# passed; one line each ("ok   check: ..." or "FAIL check: ...").
#        tests/kit/checks.sh --before: plants the user's values that check 6 looks for, before the
#        whole kit runs in the prefix.
set -uo pipefail
# The keys the test programs write and remove, each with a value of the user's own that a kit run
# must leave in place.
program_keys=('HKCU\Software\AggiornaTest Valori' 'HKCU\Software\AggiornaTest Lunghi'
              'HKCU\Software\AggiornaTest Stringhe' 'HKCU\Software\AggiornaTest Percorsi'
              'HKCU\Software\AggiornaTest Utf8' 'HKCU\Software\VB and VBA Program Settings\Quintrel! 4 AggiornaTest')
program_keys_32=('HKLM\Software\AggiornaTest Vista32')
program_keys_64=('HKLM\Software\AggiornaTest Vista64')
if [ "${1:-}" = --before ]; then
  for key in "${program_keys[@]}"; do wine reg add "$key" /v ValoreUtente /d 'di chi usa il PC' /f >/dev/null 2>&1; done
  for key in "${program_keys_32[@]}"; do wine reg add "$key" /v ValoreUtente /d 'di chi usa il PC' /f /reg:32 >/dev/null 2>&1; done
  for key in "${program_keys_64[@]}"; do wine reg add "$key" /v ValoreUtente /d 'di chi usa il PC' /f /reg:64 >/dev/null 2>&1; done
  exit 0
fi
kit=${1:?usage: tests/kit/checks.sh KIT_FOLDER CHECK_PROGRAMS_FOLDER}
programs=${2:?usage: tests/kit/checks.sh KIT_FOLDER CHECK_PROGRAMS_FOLDER}
: "${WINEPREFIX:?WINEPREFIX must name the prefix}"
# shellcheck source=kit_verdict.sh
. "$(dirname "${BASH_SOURCE[0]}")/kit_verdict.sh"

drive=$WINEPREFIX/drive_c
out=$(mktemp -d /tmp/aggiorna-checks.XXXXXX)
trap 'rm -rf "$out"' EXIT
status=0
failed=()
check() {  # check NAME CONDITION-DESCRIPTION: after a test, on its own line
  if [ "$2" = ok ]; then echo "ok   check: $1"; else echo "FAIL check: $1: $2"; status=1; failed+=("$1"); fi
}

# A copy of the kit, in C:\checks, whose test programs are the check programs.
rm -rf "$drive/checks"
cp -r "$kit" "$drive/checks"
rm -f "$drive/checks/prove/"*.exe "$drive/checks/prove/"*.dll
cp "$programs"/*.exe "$drive/checks/prove/"
programs_list() { printf '%s\r\n' "$@" >"$drive/checks/prove/programmi.txt"; }
# run_kit NAME argument...: run-tests.cmd of the copy, its output in $out/NAME (LF line ends); the
# verdict a vendor reads (tests/kit/kit_verdict.sh) in $out/NAME.verdict.
run_kit() {
  local name=$1; shift
  wine cmd /c "${kit_cmd:-C:\\checks\\run-tests.cmd}" "$@" </dev/null >"$out/$name.raw" 2>&1
  local code=$?
  tr -d '\r' <"$out/$name.raw" >"$out/$name"
  kit_verdict "$code" "$out/$name" >"$out/$name.why"; echo $? >"$out/$name.verdict"
  echo "$code" >"$out/$name.status"
}
has() { grep -qF -- "$2" "$out/$1"; }
# report NAME KIT_RUN STARTED: the check's line from the problems gathered in `problems`, with the
# lines of the kit run that a failed check points at.
report() {
  if ((${#problems[@]})); then
    check "$1" "$(IFS=';'; echo "${problems[*]}")"
    shows "$2"
  else
    check "$1 ($((SECONDS - $3)) s)" ok
  fi
}
shows() {  # shows NAME: the lines of a kit's output that a failed check points at
  grep -E '^(FAIL|ok |NOT RUN|==|[0-9]+ passed)' "$out/$1" | sed 's/^/     | /'
  # A run that failed its verdict: why, its exit status, and how its output ended.
  if [ -f "$out/$1.verdict" ] && [ "$(cat "$out/$1.verdict")" != 0 ]; then
    echo "     | (verdict: $(cat "$out/$1.why" 2>/dev/null); exit status $(cat "$out/$1.status" 2>/dev/null); the output's last lines:)"
    tail -n 8 "$out/$1" | sed 's/^/     |   /'
  fi
}
query() { wine reg query "$@" 2>/dev/null | tr -d '\r'; }
key_absent() { ! wine reg query "$@" >/dev/null 2>&1; }
# The Linux processes of this prefix (other prefixes may run the same programs) running a given
# Windows program.
processes_of() {
  local pid
  for pid in $(pgrep -f -i -- "$1"); do
    { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "$pid"
  done
}

# The user's folder of the program's run logs. user_logs N puts N logs of the user's own in it,
# named as the program names them (with 20, as many as it keeps, its next run removes the oldest).
logs="$drive/users/${USER:-$(id -un)}/AppData/Local/Aggiorna Archivio"
user_logs() {
  mkdir -p "$logs"
  local i
  for i in $(seq 1 "$1"); do
    printf 'log %s of the user\r\n' "$i" >"$logs/$(printf 'AggiornaArchivio-200001%02d-000000-000-1%02d.log' "$i" "$i")"
  done
  ( cd "$logs" && md5sum AggiornaArchivio-* ) >"$out/user-logs.md5"
}
# The folder holds the user's logs as they were, and nothing else.
user_logs_kept() {
  ( cd "$logs" 2>/dev/null && md5sum AggiornaArchivio-* 2>/dev/null ) | cmp -s - "$out/user-logs.md5" &&
    [ "$(find "$logs" -mindepth 1 -maxdepth 1 | wc -l)" = "$(wc -l <"$out/user-logs.md5")" ]
}

# The whole kit has just run in this prefix, where there was no such folder.
left_by_the_kit=$([ -e "$logs" ] && echo yes)

# --- 6. What the whole kit's run left of the user's values and in %TEMP%. --------------------------
problems=()
for key in "${program_keys[@]}"; do
  query "$key" /v ValoreUtente | grep -qF 'di chi usa il PC' || problems+=("the user's value under $key is gone")
done
for key in "${program_keys_32[@]}"; do
  query "$key" /v ValoreUtente /reg:32 | grep -qF 'di chi usa il PC' || problems+=("the user's value under $key (32-bit view) is gone")
done
for key in "${program_keys_64[@]}"; do
  query "$key" /v ValoreUtente /reg:64 | grep -qF 'di chi usa il PC' || problems+=("the user's value under $key (64-bit view) is gone")
done
leftovers=$(find "$drive/users" -maxdepth 7 -type d -path '*/Temp/Aggiorna*' 2>/dev/null | head -3)
[ -z "$leftovers" ] || problems+=("the test programs left in %TEMP%: $leftovers")
if ((${#problems[@]})); then check "the whole kit's run kept the user's values and left no temporary folder" "$(IFS=';'; echo "${problems[*]}")"
else check "the whole kit's run kept the user's values and left no temporary folder" ok; fi
for key in "${program_keys[@]}"; do wine reg delete "$key" /f >/dev/null 2>&1; done
for key in "${program_keys_32[@]}"; do wine reg delete "$key" /f /reg:32 >/dev/null 2>&1; done
for key in "${program_keys_64[@]}"; do wine reg delete "$key" /f /reg:64 >/dev/null 2>&1; done

# --- 0. The verdict as a vendor reads it: the exit status and the closing line must agree. ---------
problems=()
while IFS='|' read -r code last expected; do
  printf 'output\r\n%s\r\n' "$last" >"$out/verdict-case"
  kit_verdict "$code" "$out/verdict-case" >/dev/null
  got=$?
  [ "$got" = "$expected" ] || problems+=("status $code and last line \"$last\" gave $got, not $expected")
done <<'CASES'
0|315 passed, 0 failed, 13 skipped|0
1|315 passed, 0 failed, 13 skipped|1
0|314 passed, 1 failed, 13 skipped|1
1|314 passed, 1 failed, 13 skipped|1
0|315 passed, 0 failed|1
0|[  FAILED  ] 0 tests, listed below:|1
0||1
CASES
if ((${#problems[@]})); then check "the kit's verdict needs its status and its closing line to agree" "$(IFS=';'; echo "${problems[*]}")"
else check "the kit's verdict needs its status and its closing line to agree" ok; fi

# --- 1. Every failure counted, and named. -----------------------------------------------------------
programs_list prova_passa.exe prova_fallisce.exe prova_crash.exe prova_blocca.exe prova_esito.exe
started=$SECONDS
run_kit verdicts --no-scenarios --program-timeout 5
problems=()
[ "$(cat "$out/verdicts.verdict")" != 0 ] || problems+=("the kit passed")
[ "$(cat "$out/verdicts.status")" != 0 ] || problems+=("its exit status is 0")
has verdicts "3 passed, 4 failed, 1 skipped" || problems+=("its closing line is not \"3 passed, 4 failed, 1 skipped\"")
has verdicts "ok   prova_passa.exe: 1 passed" || problems+=("the passing program is not ok")
has verdicts "NOT RUN: prova_passa.exe Controllo.Saltato: skipped by the test itself" || problems+=("the skipped test is not named")
has verdicts "FAIL prova_fallisce.exe: 1 passed, 1 failed; ended with exit status 1; failed: Controllo.Fallisce" ||
  problems+=("the failing test is not named")
has verdicts "FAIL prova_crash.exe: 0 passed, 1 failed; crashed (status 0xC0000005)" || problems+=("the crash is not named")
has verdicts "FAIL prova_blocca.exe: 0 passed, 1 failed; ran past its bound of 5 s: ended by the kit" ||
  problems+=("the hung program is not named")
has verdicts "FAIL prova_esito.exe: 1 passed, 1 failed; ended with exit status 1" ||
  problems+=("the program whose exit status says it failed is not named")
report "failing, crashing, hung and failing-status test programs each fail the kit" verdicts "$started"

# --- The runner's own decisions on tables of cases, as a test program of the kit. ------------------
programs_list runner_decisions_tests.exe
run_kit decisions --no-scenarios
# The runner itself fails a program that ran fewer tests than it lists, so no count is written here.
if [ "$(cat "$out/decisions.verdict")" = 0 ] &&
  grep -qE -- "ok   runner_decisions_tests\.exe: [1-9][0-9]* passed" "$out/decisions"; then
  check "the runner's verdicts and standard-user decisions on their tables of cases" ok
else
  check "the runner's verdicts and standard-user decisions on their tables of cases" "the test program failed"
  grep -E '^(\[  FAILED|.*Failure|  Which is|Expected|  Actual|FAIL|[0-9]+ passed)' "$out/decisions" | head -20 | sed 's/^/     | /'
fi

# --- 2. A kit ended halfway is put back by the next start. ------------------------------------------
layers='HKCU\Software\Microsoft\Windows NT\CurrentVersion\AppCompatFlags\Layers'
clsid='HKLM\Software\Classes\CLSID\{438870EE-520F-11D5-BDD5-004033A00C30}'
# The keys the kit journals that a user may have values in (the test programs' among them).
user_keys=('HKCU\Software\AggiornaTest Valori' 'HKCU\Software\AggiornaTest Lunghi' 'HKCU\Software\AggiornaTest Stringhe'
           'HKCU\Software\AggiornaTest Percorsi' 'HKCU\Software\AggiornaTest Utf8' 'HKLM\Software\AggiornaKit'
           'HKCU\Software\VB and VBA Program Settings\Quintrel! 4 AggiornaTest')
user_values_kept() {  # the names of the keys whose user value is gone
  local key
  for key in "${user_keys[@]}"; do query "$key" /v ValoreUtente | grep -qF 'di chi usa il PC' || printf '%s; ' "$key"; done
}
# The values are read back before the run, so that a value never written is not taken for one the
# kit lost (a `wine reg add` on a busy machine is tried again once).
for _ in 1 2; do
  for key in "${user_keys[@]}"; do
    query "$key" /v ValoreUtente | grep -qF 'di chi usa il PC' ||
      wine reg add "$key" /v ValoreUtente /d 'di chi usa il PC' /f >/dev/null 2>&1
  done
done
not_written=$(user_values_kept)
# A compatibility setting of the user's own, in a key the kit journals and changes.
wine reg add "$layers" /v 'C:\altro\vecchio.exe' /d '~ WINXPSP3' /f >/dev/null 2>&1
user_logs 2
journal="$drive/ProgramData/AggiornaKit/giornale.txt"
# kill_kit_halfway NAME: runs the kit with prova_cambia.exe, waits until the journal notes what that
# program and a run of the program (a log of its own, the user's oldest removed) wrote, then kills
# the runner as Task Manager's End task or a power cut would. Adds to `problems`.
kill_kit_halfway() {
  programs_list prova_cambia.exe
  wine cmd /c 'C:\checks\run-tests.cmd' --no-scenarios --program-timeout 120 </dev/null >"$out/$1.raw" 2>&1 &
  local kit_job=$! pid
  for _ in $(seq 1 300); do [ -e "$drive/AggiornaKit/pronto" ] && break; sleep 0.1; done
  if [ ! -e "$drive/AggiornaKit/pronto" ]; then
    problems+=("the changing program never got to its changes")
  else
    printf 'a run of the kit\r\n' >"$logs/AggiornaArchivio-20990101-000000-000-99.log"
    rm -f "$logs"/AggiornaArchivio-20000101-*
    for _ in $(seq 1 100); do
      grep -q 'nuovo.exe' "$journal" 2>/dev/null && grep -q 'pronto' "$journal" && grep -q '20990101' "$journal" && break
      sleep 0.1
    done
    grep -q 'nuovo.exe' "$journal" && grep -q 'pronto' "$journal" && grep -q '20990101' "$journal" ||
      problems+=("the journal did not note what the run wrote")
    runner=$(processes_of 'e2e_runner.exe')
    [ -n "$runner" ] || problems+=("the runner's process cannot be found")
    for pid in $runner; do kill -KILL "$pid"; done
  fi
  wait "$kit_job"
  echo $? >"$out/$1.status"
  tr -d '\r' <"$out/$1.raw" >"$out/$1"
  for _ in $(seq 1 50); do [ -z "$(processes_of 'prova_cambia.exe')" ] && break; sleep 0.1; done
  [ -z "$(processes_of 'prova_cambia.exe')" ] || problems+=("the test program outlived the killed runner (the job did not end it)")
}
started=$SECONDS
problems=()
[ -z "$not_written" ] || problems+=("the user's values could not be written before the run, in: $not_written")
kill_kit_halfway killed
[ "$(cat "$out/killed.status")" != 0 ] || problems+=("run-tests.cmd ended with status 0 though its runner was killed")
has killed "ended without giving its status" || problems+=("run-tests.cmd did not say its runner gave no status")
query 'HKLM\Software\Quibex\Quintrel! 4' /reg:32 | grep -q InstallPath ||
  problems+=("the host's key was not there to put back")
programs_list prova_passa.exe
run_kit after_kill --no-scenarios
[ "$(cat "$out/after_kill.verdict")" = 0 ] || problems+=("the next start did not pass")
has after_kill "== a run ended halfway left its journal" || problems+=("the next start did not say it put back a run ended halfway")
# It puts back before anything else: before the first test program.
[ "$(grep -n 'a run ended halfway' "$out/after_kill" | cut -d: -f1)" -lt "$(grep -n '^== prova_passa.exe' "$out/after_kill" | cut -d: -f1)" ] 2>/dev/null ||
  problems+=("the next start ran a test program before putting back")
key_absent 'HKLM\Software\Quibex' /reg:32 || problems+=("HKLM\\Software\\Quibex (made by the run) is still there")
key_absent "$clsid" || problems+=("the class registered by the run is still there")
query "$layers" /v 'C:\altro\vecchio.exe' | grep -qF '~ WINXPSP3' || problems+=("the user's own compatibility setting was not put back")
! query "$layers" | grep -qiF 'nuovo.exe' || problems+=("the compatibility setting added by the run is still there")
[ ! -e "$drive/AggiornaKit" ] || problems+=("C:\\AggiornaKit (made by the run) is still there")
[ ! -e "$drive/ProgramData/AggiornaKit" ] || problems+=("the journal's folder is still there")
user_logs_kept || problems+=("the user's run logs are not as they were: $(find "$logs" -mindepth 1 -maxdepth 1 -printf '%f ' 2>&1)")
gone=$(user_values_kept); [ -z "$gone" ] || problems+=("the user's values are gone from: $gone")
report "a kit ended halfway is put back by the next start" after_kill "$started"
rm -rf "$logs"

# --- 2b. A kit ended halfway, then the host and the user's own things: all of them left as they are.
host_keys=('HKLM\Software\Quibex' 'HKLM\Software\Microsoft\Windows\CurrentVersion\App Paths\quintrel.exe')
classes=('{438870EE-520F-11D5-BDD5-004033A00C30}' '{957766AF-14CE-11D2-95CA-0000B43369D3}'
         '{957766B5-14CE-11D2-95CA-0000B43369D3}')
vb='HKCU\Software\VB and VBA Program Settings\Quintrel! 4'
store="$drive/users/${USER:-$(id -un)}/AppData/Local/VirtualStore"
install_host() {
  wine reg add 'HKLM\Software\Quibex\Quintrel! 4' /v InstallPath /d 'C:\Programmi\Quintrel4' /f /reg:32 >/dev/null 2>&1
  wine reg add 'HKLM\Software\Quibex\Quintrel! 4' /v Licenza /d 'QX-1234-5678' /f /reg:32 >/dev/null 2>&1
  wine reg add "${host_keys[1]}" /ve /d 'C:\Programmi\Quintrel\quintrel.exe' /f /reg:32 >/dev/null 2>&1
  for class in "${classes[@]}"; do
    wine reg add "HKLM\\Software\\Classes\\CLSID\\$class\\InprocServer32" /ve /d 'C:\Programmi\Quintrel4\Componenti.dll' /f >/dev/null 2>&1
  done
  wine reg add "$vb\\Opzioni" /v Ultima /d 'archivio 2026' /f >/dev/null 2>&1
}
snapshot() {  # the host's keys and those the kit would change first
  query "${host_keys[0]}" /s /reg:32; query "${host_keys[1]}" /s /reg:32; query "$layers" /s; query "$vb" /s
  for class in "${classes[@]}"; do query "HKLM\\Software\\Classes\\CLSID\\$class" /s; done
}
files_snapshot() {  # the user's run logs and VirtualStore, the kit's folders
  find "$logs" "$store" "$drive/AggiornaKit" -type f -exec md5sum {} + 2>/dev/null | sort
}
started=$SECONDS
problems=()
mkdir -p "$logs"
kill_kit_halfway host_killed
install_host
wine reg add "$layers" /v 'C:\Programmi\Quintrel4\quintrel.exe' /d '~ RUNASADMIN' /f >/dev/null 2>&1
printf 'a real run\r\n' >"$logs/AggiornaArchivio-20991231-000000-000-77.log"
mkdir -p "$store/Program Files/Altro"
printf 'written by another program\r\n' >"$store/Program Files/Altro/impostazioni.ini"
snapshot >"$out/host_before.reg"
files_snapshot >"$out/host_before.files"
cp "$journal" "$out/journal.before" 2>/dev/null || problems+=("the killed run left no journal")
programs_list prova_passa.exe
run_kit host_after_kill --no-scenarios
snapshot >"$out/host_after.reg"
files_snapshot >"$out/host_after.files"
[ "$(cat "$out/host_after_kill.verdict")" != 0 ] || problems+=("the kit passed")
has host_after_kill "this machine holds an installation of the host" || problems+=("it does not say it found the host")
has host_after_kill "is kept: nothing of it was put back" || problems+=("it does not say the journal is kept")
! has host_after_kill "== prova_passa.exe" || problems+=("it ran a test program")
cmp -s "$out/host_before.reg" "$out/host_after.reg" || problems+=("the registry changed: $(diff "$out/host_before.reg" "$out/host_after.reg" | head -4 | tr '\n' ' ')")
cmp -s "$out/host_before.files" "$out/host_after.files" || problems+=("files changed: $(diff "$out/host_before.files" "$out/host_after.files" | head -4 | tr '\n' ' ')")
cmp -s "$out/journal.before" "$journal" || problems+=("the journal is not kept as it was")
report "a kit ended halfway, then the host: nothing changed, the journal kept" host_after_kill "$started"

# The host removed, the user's own things stay: the next start takes out only what is the kit's.
started=$SECONDS
problems=()
wine reg delete "${host_keys[0]}" /f /reg:32 >/dev/null 2>&1
wine reg delete "${host_keys[1]}" /f /reg:32 >/dev/null 2>&1
for class in "${classes[@]}"; do wine reg delete "HKLM\\Software\\Classes\\CLSID\\$class" /f >/dev/null 2>&1; done
wine reg delete "$vb" /f >/dev/null 2>&1
run_kit own_only --no-scenarios
[ "$(cat "$out/own_only.verdict")" = 0 ] || problems+=("the kit did not pass")
query "$layers" /v 'C:\Programmi\Quintrel4\quintrel.exe' | grep -qF '~ RUNASADMIN' || problems+=("the user's compatibility value is gone")
! query "$layers" | grep -qiF 'nuovo.exe' || problems+=("the kit's compatibility value is still there")
[ -f "$logs/AggiornaArchivio-20991231-000000-000-77.log" ] || problems+=("the user's new run log is gone")
[ ! -e "$logs/AggiornaArchivio-20990101-000000-000-99.log" ] || problems+=("the kit's run log is still there")
[ -f "$store/Program Files/Altro/impostazioni.ini" ] || problems+=("the other program's VirtualStore file is gone")
[ ! -e "$drive/AggiornaKit" ] || problems+=("C:\\AggiornaKit is still there")
[ ! -e "$journal" ] || problems+=("the journal is still there")
report "then, the host gone: only the kit's own is put back" own_only "$started"
wine reg delete "$layers" /v 'C:\Programmi\Quintrel4\quintrel.exe' /f >/dev/null 2>&1
wine reg delete "$layers" /v 'C:\altro\vecchio.exe' /f >/dev/null 2>&1
for key in "${user_keys[@]}"; do wine reg delete "$key" /f >/dev/null 2>&1; done
rm -rf "$logs" "$store"

# --- 2c. A VirtualStore the kit's run had to make keeps what another program wrote there. ----------
started=$SECONDS
problems=()
programs_list prova_blocca.exe
wine cmd /c 'C:\checks\run-tests.cmd' --no-scenarios --program-timeout 8 </dev/null >"$out/store.raw" 2>&1 &
kit_job=$!
for _ in $(seq 1 100); do [ -e "$journal" ] && break; sleep 0.1; done
grep -q '^parent.*VirtualStore$' "$journal" 2>/dev/null || problems+=("the journal does not note the VirtualStore as a parent the kit makes")
mkdir -p "$store/Program Files/Altro"
printf 'written by another program\r\n' >"$store/Program Files/Altro/impostazioni.ini"
wait "$kit_job"
tr -d '\r' <"$out/store.raw" >"$out/store"
[ -f "$store/Program Files/Altro/impostazioni.ini" ] || problems+=("the other program's file is gone")
report "a VirtualStore made during a run keeps another program's file" store "$started"
rm -rf "$store"

# --- 2d. The prompt's Google Test settings choose no test of the kit's programs. ---------------------
started=$SECONDS
problems=()
programs_list prova_passa.exe
GTEST_FILTER='Nessuno.*' run_kit gtest_filter --no-scenarios
has gtest_filter "ok   prova_passa.exe: 1 passed" || problems+=("with GTEST_FILTER naming no test the program did not run whole")
GTEST_TOTAL_SHARDS=4 GTEST_SHARD_INDEX=3 run_kit gtest_shard --no-scenarios
has gtest_shard "ok   prova_passa.exe: 1 passed" || problems+=("with a shard's variables the program did not run whole")
report "the prompt's GTEST_FILTER and shards choose no test" gtest_filter "$started"

# --- 7. A journal of another computer, or one that cannot be read, is refused and kept. -------------
started=$SECONDS
problems=()
programs_list prova_passa.exe
mkdir -p "$drive/ProgramData/AggiornaKit"
printf 'aggiorna-kit-journal 2\nmachine\tALTROPC\nuser\tS-1-5-21-1-2-3-1001\nfolder\tC:\\Windows\nend\n' >"$journal"
cp "$journal" "$out/foreign.journal"
run_kit foreign --no-scenarios
[ "$(cat "$out/foreign.verdict")" != 0 ] || problems+=("the kit passed")
has foreign "was written on another computer (ALTROPC" || problems+=("it does not say the journal is another computer's")
! has foreign "== a run ended halfway left its journal" || problems+=("it says it put something back")
! has foreign "== prova_passa.exe" || problems+=("it ran a test program")
cmp -s "$out/foreign.journal" "$journal" || problems+=("the journal is not kept")
[ -d "$drive/windows" ] || problems+=("C:\\Windows is gone")
printf 'aggiorna-kit-journal 2\nmachine\t' >"$journal"
run_kit unreadable --no-scenarios
[ "$(cat "$out/unreadable.verdict")" != 0 ] || problems+=("the kit passed with a journal cut short")
has unreadable "nothing of it was put back, and it is kept" || problems+=("it does not refuse the journal cut short")
! has unreadable "== a run ended halfway left its journal" || problems+=("it says it put back a journal it could not read")
[ -s "$journal" ] || problems+=("the journal cut short is not kept")
report "a journal of another computer, or cut short, is refused and kept" foreign "$started"
rm -rf "$drive/ProgramData/AggiornaKit"

# --- 3. The kit never removes its own folder. ---------------------------------------------------------
mkdir -p "$drive/AggiornaKit"
cp -r "$drive/checks" "$drive/AggiornaKit/kit"
started=$SECONDS
kit_cmd='C:\AggiornaKit\kit\run-tests.cmd' run_kit own_folder --no-scenarios
problems=()
[ "$(cat "$out/own_folder.verdict")" != 0 ] || problems+=("the kit passed")
has own_folder 'FAIL C:\AggiornaKit exists, and the kit did not make it' || problems+=("it does not say which folder stops it")
! has own_folder "== prova_passa.exe" || problems+=("it ran a test program")
[ -f "$drive/AggiornaKit/kit/run-tests.cmd" ] && [ -f "$drive/AggiornaKit/kit/e2e/e2e_runner.exe" ] ||
  problems+=("the kit's own folder lost files")
[ ! -e "$drive/ProgramData/AggiornaKit" ] || problems+=("it wrote a journal")
report "a kit extracted into C:\AggiornaKit stops and keeps its folder" own_folder "$started"
rm -rf "$drive/AggiornaKit"

# --- 4. The program's run logs. ---------------------------------------------------------------------
problems=()
[ -z "$left_by_the_kit" ] || problems+=("the whole kit's run left $logs")
user_logs 20
started=$SECONDS
wine 'C:\checks\e2e\e2e_runner.exe' solo_30_ok </dev/null >"$out/logs.raw" 2>&1
code=$?
tr -d '\r' <"$out/logs.raw" >"$out/logs"
[ "$code" = 0 ] && has logs "ok   solo_30_ok" || problems+=("the scenario did not pass (status $code)")
user_logs_kept || problems+=("the user's run logs are not as they were: $(find "$logs" -mindepth 1 -maxdepth 1 -printf '%f ' 2>&1)")
report "the program's run logs: none left where there were none, the user's 20 kept as they were" logs "$started"
rm -rf "$logs"

# --- 5. A machine where the host is installed is left as it is. --------------------------------------
wine reg add 'HKLM\Software\Quibex\Quintrel! 4' /v InstallPath /d 'C:\Programmi\Quintrel4' /f /reg:32 >/dev/null 2>&1
wine reg add "${host_keys[1]}" /ve /d 'C:\Programmi\Quintrel\quintrel.exe' /f /reg:32 >/dev/null 2>&1
for class in "${classes[@]}"; do
  wine reg add "HKLM\\Software\\Classes\\CLSID\\$class\\InprocServer32" /ve /d 'C:\Programmi\Quintrel4\Componenti.dll' /f >/dev/null 2>&1
done
snapshot >"$out/before.reg"
# A program that changes keys if it runs: nothing of it may show.
programs_list prova_cambia.exe
started=$SECONDS
run_kit host --program-timeout 20
snapshot >"$out/after.reg"
problems=()
[ "$(cat "$out/host.verdict")" != 0 ] || problems+=("the kit passed")
[ "$(cat "$out/host.status")" != 0 ] || problems+=("its exit status is 0")
has host "this machine holds an installation of the host" || problems+=("it does not say why it stops")
has host 'HKLM\Software\Quibex\Quintrel! 4 (32-bit view) (InstallPath = "C:\Programmi\Quintrel4")' || problems+=("it does not name the host's key")
has host 'App Paths\quintrel.exe' || problems+=("it does not name the App Paths entry")
for class in "${classes[@]}"; do has host "$class" || problems+=("it does not name the class $class"); done
has host "0 passed, 1 failed, 0 skipped" || problems+=("its closing line is not \"0 passed, 1 failed, 0 skipped\"")
! has host "== prova_cambia.exe" || problems+=("it ran a test program")
! has host "== end-to-end scenarios" || problems+=("it ran the scenarios")
[ -s "$out/before.reg" ] && cmp -s "$out/before.reg" "$out/after.reg" || problems+=("the registry changed: $(diff "$out/before.reg" "$out/after.reg" | head -3 | tr '\n' ' ')")
[ ! -e "$drive/AggiornaKit" ] || problems+=("it made C:\\AggiornaKit")
[ ! -e "$drive/ProgramData/AggiornaKit" ] || problems+=("it wrote a journal")
report "a prefix holding the host is left as it is" host "$started"

if ((${#failed[@]})); then echo "FAILED checks: ${failed[*]}"; fi
exit $status
