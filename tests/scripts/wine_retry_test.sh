#!/usr/bin/env bash
# wine_retry_test.sh SCRIPTS_DIR: what scripts/wine-retry.sh starts again and
# what it lets stand, with a stand-in loader that fails to start the program
# a given number of times (exit status, no output) before it runs it.
set -uo pipefail
retry="$1/wine-retry.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# The loader: LOADER PROGRAM.exe COMMAND...: the first $NOSTART starts end
# with status $NOSTART_STATUS and no output; then COMMAND runs.
cat >"$work/loader" <<'EOF'
#!/usr/bin/env bash
n=$(cat "$STARTS" 2>/dev/null || echo 0)
echo $((n + 1)) >"$STARTS"
if [[ $n -lt $NOSTART ]]; then exit "$NOSTART_STATUS"; fi
shift
exec "$@"
EOF
chmod +x "$work/loader"

# check NAME NOSTART STATUS STARTS RETRIES STDOUT STDERR-PATTERN -- COMMAND...:
# the runner's status, how often the loader was started, the retries it
# recorded, its stdout exactly and its stderr against a glob.
check() {
  local name=$1 nostart=$2 status=$3 starts=$4 retries=$5 stdout=$6 stderr=$7
  shift 8
  rm -f "$work/starts" "$work/retries" "$work/q.log"
  STARTS="$work/starts" NOSTART=$nostart NOSTART_STATUS=${NOSTART_STATUS:-1} VEXLO_WINE_RETRIES="$work/retries" \
    "$retry" "$work/loader" prog.exe "$@" >"$work/out" 2>"$work/err"
  local got=$? got_starts got_retries
  got_starts=$(cat "$work/starts")
  got_retries=$(cat "$work/retries" 2>/dev/null | wc -l)
  local problems=()
  [[ $got -eq $status ]] || problems+=("status $got, not $status")
  [[ $got_starts -eq $starts ]] || problems+=("$got_starts starts, not $starts")
  [[ $got_retries -eq $retries ]] || problems+=("$got_retries retries recorded, not $retries")
  [[ "$(cat "$work/out")" == "$stdout" ]] || problems+=("stdout [$(cat "$work/out")], not [$stdout]")
  # shellcheck disable=SC2053
  [[ "$(cat "$work/err")" == $stderr ]] || problems+=("stderr [$(cat "$work/err")], not like [$stderr]")
  if [[ ${#problems[@]} -eq 0 ]]; then
    echo "ok   $name"
  else
    echo "FAIL $name: ${problems[*]}"
    failures=$((failures + 1))
  fi
}

log="$work/q.log"
#     name                                        no-start status starts retries stdout   stderr
check "a program Wine did not start runs again"        1      0     2     1     "ran"    "wine-retry: prog.exe ended with status 1 before its own code ran (no output): started once more" \
  -- bash -c 'echo ran'
check "its status is the second start's"               1      3     2     1     "ran"    "wine-retry:*status 1*" \
  -- bash -c 'echo ran; exit 3'
NOSTART_STATUS=5 \
check "a silent end with another status stands"        1      5     1     0     ""       "" \
  -- bash -c 'echo ran'
check "only once: two failed starts fail the test"     2      1     2     1     ""       "*started once more*did not start the second time either" \
  -- bash -c 'echo ran'
check "a test that printed and failed stands"          0      1     1     0     "ran"    "" \
  -- bash -c 'echo ran; exit 1'
check "a failure said on stderr alone stands"          0      1     1     0     ""       "oops" \
  -- bash -c 'echo oops >&2; exit 1'
check "a silent pass is a pass"                        0      0     1     0     ""       "" \
  -- bash -c 'exit 0'
check "a Qt test that wrote its log and failed stands" 0      1     1     0     ""       "" \
  -- bash -c "echo FAIL >$log; exit 1" -o "$log,txt"
check "a Qt test that wrote no log runs again"         1      0     2     1     ""       "*, no log): started once more" \
  -- bash -c "echo PASS >$log" -o "$log,txt"
check "output passes through in order, both streams"   0      0     1     0     $'one\ntwo' "err" \
  -- bash -c 'echo one; echo err >&2; echo two'

[[ $failures -eq 0 ]]
