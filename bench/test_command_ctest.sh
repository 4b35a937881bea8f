#!/usr/bin/env bash
# The test command's steps scheduled by CTest instead of make, to compare the two schedulers on
# one machine:
#
#   bench/test_command_ctest.sh     (from the top of the tree; then scripts/test, or the other way)
#
# The graph is not written a second time: each step, its command and the steps it needs are read
# from scripts/test.mk (make's database and its dry run) and written as a CTest project in
# build/test-graph-ctest. A step is a test; the steps it needs are fixtures it requires
# (FIXTURES_SETUP on each step, FIXTURES_REQUIRED on the steps that need it), so that a failed
# step leaves the steps needing it not run, as make -k does. The builds that make keeps apart with
# scripts/lib/step's lock take a RESOURCE_LOCK instead, and the steps that make's lock lets go
# first (--first) get a higher COST, which CTest starts first among the tests that are ready.
# The priorities (nice) are in the commands and stay. Each step's time is the step wrapper's, as
# in scripts/test; the whole is timed by /usr/bin/time.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
root=$PWD

# shellcheck source=scripts/lib/wine.sh
. scripts/lib/wine.sh
aggiorna_install_packages make time cmake || exit 1
aggiorna_wine_bits_before_install

copy=$(mktemp -d /tmp/aggiorna-repro.XXXXXX)
trap 'rm -rf "$copy"' EXIT
make=(make -f scripts/test.mk --no-print-directory BITS="$AGGIORNA_WINE_BITS" COPY="$copy")
steps=build/test-steps
project=build/test-graph-ctest

# "build/test-steps/ID.done: PREREQUISITE..." for every step, from make's database.
mapfile -t rules < <("${make[@]}" -pnq all 2>/dev/null | grep -E "^$steps/[a-z0-9-]+\.done:" | sort -u)

rm -rf "$steps" "$project"
mkdir -p "$steps" "$project"
{
  echo 'cmake_minimum_required(VERSION 3.16)'
  echo 'project(aggiorna_test_command NONE)'
  echo 'enable_testing()'
  for rule in "${rules[@]}"; do
    target=${rule%%:*}
    id=${target#"$steps/"} && id=${id%.done}
    needs=()
    for prerequisite in ${rule#*:}; do
      needs+=("$(basename "$prerequisite" .done)")
    done
    # The step's own recipe: its prerequisites taken as made (-o), every other step skipped.
    old=()
    for prerequisite in ${rule#*:}; do old+=(-o "$prerequisite"); done
    recipe=$("${make[@]}" -n -B "$target" "${old[@]}")
    lock=false first=false
    case "$recipe" in *"--one-at-a-time "*) lock=true ;; esac
    case "$recipe" in *"--first "*) first=true ;; esac
    recipe=$(sed -E 's/--one-at-a-time +[^ ]+ +(--first +)?//' <<<"$recipe")
    printf 'add_test(NAME %s COMMAND bash -c [==[%s]==])\n' "$id" "$recipe"
    printf 'set_tests_properties(%s PROPERTIES WORKING_DIRECTORY "%s" FIXTURES_SETUP %s' "$id" "$root" "$id"
    ((${#needs[@]})) && printf ' FIXTURES_REQUIRED "%s"' "$(IFS=';'; echo "${needs[*]}")"
    $lock && printf ' RESOURCE_LOCK builds'
    $first && printf ' COST 1000'
    printf ')\n'
  done
} >"$project/CMakeLists.txt"

cmake -S "$project" -B "$project/build" >/dev/null || exit 1
# As many tests at once as there are steps: no fixed limit, as scripts/test gives make none.
/usr/bin/time -f '== the whole: %e s wall clock, %U s user, %S s system' \
  ctest --test-dir "$project/build" -j "${#rules[@]}" --output-on-failure
