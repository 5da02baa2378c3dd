#!/usr/bin/env bash
# The cross build's emulator: runs a Windows program under Wine for ctest and
# for the test listing after each build.
#
# Under load, Wine now and then fails to start a program at all: the status
# is not 0 and nothing was printed, although every test program prints its
# first line before it runs a test. Such a start is tried again, at most
# twice, and said on stderr ("wine-run: ... starting it again"), which the
# Windows job counts; a program that printed anything keeps its own result.
set -u
out=$(mktemp) || exit 1
trap 'rm -f "$out"' EXIT
for attempt in 1 2 3; do
  wine "$@" >"$out" 2>&1
  status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ "$attempt" -eq 3 ]; then
    cat "$out"
    exit "$status"
  fi
  echo "wine-run: $1 exited with status $status before printing anything; starting it again" >&2
done
