#!/usr/bin/env bash
# The Windows builds' test runner (CMAKE_CROSSCOMPILING_EMULATOR is this
# script followed by the loader):
#
#   scripts/wine-retry.sh LOADER... PROGRAM.exe [ARG]...
#
# runs the program through the loader with its output passed on as it comes
# and its status as its own. When Wine did not start the program at all,
# it is started once more: that is the only retry. A program that ran, and
# failed, is never run again: its failure stands, however it failed.
#
# Wine did not start a program when the run ended with status 1 and left no
# trace: nothing on either output and, for a program told where to write its
# log (a Qt test's "-o FILE,txt"), no log. That is how it looked on a busy
# machine: status 1, no output, in 54 ms where the quickest test that ran
# took 70. Every test program run this way prints before it does anything
# (GoogleTest's banner) or writes its log first, and vexlo-cli reports every
# failure on stderr, so such a run never reached the program's own code.
#
# Each retry is said on stderr (in the test's output) and, when
# VEXLO_WINE_RETRIES names a file, appended to it as one line for the run's
# summary.
set -uo pipefail

if [[ $# -lt 2 ]]; then
  echo "usage: scripts/wine-retry.sh LOADER... PROGRAM.exe [ARG]..." >&2
  exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The program (the first argument naming a .exe) and the log it is told
# to write, if any.
program="" log=""
previous=""
for arg in "$@"; do
  if [[ -z $program && ${arg,,} == *.exe ]]; then program=$arg; fi
  if [[ $previous == -o && $arg == *,txt ]]; then log=${arg%,txt}; fi
  previous=$arg
done
program=${program:-$1}

# run: one start; stdout and stderr pass through as they come and are kept
# in $work/out and $work/err, the status in $work/status.
run() {
  rm -f "$work/status"
  { { "$@"; echo $? >"$work/status"; } 2>&1 1>&3 3>&- | tee "$work/err" 1>&2 3>&-; } 3>&1 | tee "$work/out"
}

# left_no_trace: the run just made shows that Wine did not start the program.
left_no_trace() {
  local status
  status=$(cat "$work/status" 2>/dev/null) || return 1
  [[ $status -eq 1 && ! -s "$work/out" && ! -s "$work/err" ]] || return 1
  [[ -z $log || ! -e $log ]]
}

[[ -n $log ]] && rm -f "$log"
run "$@"
if left_no_trace; then
  reason="$(basename "$program") ended with status $(cat "$work/status") before its own code ran (no output$([[ -n $log ]] && echo ", no log")): started once more"
  echo "wine-retry: $reason" >&2
  if [[ -n ${VEXLO_WINE_RETRIES:-} ]]; then echo "$reason: $*" >>"$VEXLO_WINE_RETRIES"; fi
  run "$@"
  if left_no_trace; then
    echo "wine-retry: $(basename "$program") did not start the second time either" >&2
  fi
fi
exit "$(cat "$work/status" 2>/dev/null || echo 1)"
