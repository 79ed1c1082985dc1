#!/usr/bin/env bash
# cli_standin.sh RUNNER VEXLO-CLI STANDIN_DIR SCENARIOS POINTER_BYTES
# vexlo-cli on the stand-in library, each run a process of its own: every
# command gives what the same command gives on the simulated board (--sim);
# the library is found beside the program and nowhere else; a missing or
# incomplete library ends start-up with the fatal message and the reason.
# RUNNER starts a Windows program (the emulator; empty on Windows).
set -uo pipefail
runner=$1 cli=$2 standin=$3 scenarios=$4 pointer_bytes=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEDEBUG=${WINEDEBUG:--all}
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
ok() { echo "ok   $*"; }

# A program folder with the stand-in beside vexlo-cli, and one without.
mkdir -p "$work/app" "$work/bare" "$work/cwd" "$work/path"
cp "$cli" "$work/app/vexlo-cli.exe"
cp "$standin/TW68XX.DLL" "$work/app/"
cp "$cli" "$work/bare/vexlo-cli.exe"
cp "$standin/TW68XX.DLL" "$work/cwd/"
cp "$standin/TW68XX.DLL" "$work/path/"

# run NAME FOLDER [ENV=VALUE...] -- ARGS: runs FOLDER/vexlo-cli.exe from
# $work/cwd, keeping stdout, stderr and the status in $work/NAME.*.
run() {
  local name=$1 folder=$2
  shift 2
  local env=()
  while [[ $1 != -- ]]; do env+=("$1"); shift; done
  shift
  (cd "$work/cwd" && env "${env[@]}" $runner "$work/$folder/vexlo-cli.exe" "$@" \
    >"$work/$name.out" 2>"$work/$name.err")
  echo $? >"$work/$name.status"
}

# same NAME SCENARIO ARGS: the run on the stand-in (set by SCENARIO, or the
# default board for "-") and on the simulated board agree.
same() {
  local name=$1 scenario=$2
  shift 2
  local sim=(--sim) env=()
  if [[ $scenario != - ]]; then
    sim=(--sim "$scenarios/$scenario")
    env=("VEXLO_STANDIN_SCENARIO=$scenarios/$scenario")
  fi
  run "$name.dll" app "${env[@]}" -- "$@"
  run "$name.sim" app -- "${sim[@]}" "$@"
  local bad=""
  cmp -s "$work/$name.dll.status" "$work/$name.sim.status" || bad+=" status"
  cmp -s "$work/$name.dll.out" "$work/$name.sim.out" || bad+=" output"
  cmp -s "$work/$name.dll.err" "$work/$name.sim.err" || bad+=" errors"
  if [[ -n $bad ]]; then
    fail "$name: the stand-in's run differs from the simulated board's in:$bad"
    diff "$work/$name.dll.out" "$work/$name.sim.out" | head -20
    diff "$work/$name.dll.err" "$work/$name.sim.err" | head -20
  elif [[ ! -s $work/$name.dll.out ]]; then
    fail "$name: printed nothing (status $(cat "$work/$name.dll.status"))"
    head -5 "$work/$name.dll.err"
  else
    ok "$name: status $(cat "$work/$name.dll.status"), $(wc -l <"$work/$name.dll.out") lines as on the simulated board"
  fi
}

same discover - discover
same getver - getver
same getver-silent silent-mcu.json getver
same board2 three-devices.json --board 2 testa1
same program - program "$scenarios/demo-firmware.hex" --verify
same compare programmed.json compare "$scenarios/demo-firmware.hex"
same channels - channels
# The all-channel test stops at a moment of its own, so a run's counts
# differ by a packet or so from the next; its list is checked as the native
# tests check it (tests/support/all_chan_list.h): every channel reached the
# limit (235 packets), none is more than a packet off the others, no
# jitter, no drop, and each rate is its channel's samples over the time of
# the channel counted last (one of the two counts): a channel a packet
# behind when the test stops shows 235/236 of 48000, 47796.610.
run test-all.dll app "VEXLO_STANDIN_SCENARIO=$scenarios/fast-all-channels.json" -- test-all --limit 10
list_faults=$(tr -d '\r' <"$work/test-all.dll.out" | awk '
  /^Chan  Jcur  Jmin  Jmax  Packets  Drop  Rate\[B\/s\]$/ {table = 1; next}
  table && NF == 7 {
    rows++
    if ($2 != 0 || $3 != 0 || $4 != 0 || $6 != 0) print "row " $1 ": jitter or drops"
    if (least == "" || $5 < least) least = $5
    if ($5 > most) most = $5
    packets[rows] = $5
    rate[rows] = $7
  }
  function fits(r, last,  d) { d = rate[r] - 48000 * packets[r] / last; return d < 0.002 && d > -0.002 }
  END {
    if (rows != 8) print rows + 0 " rows"
    if (most - least > 1) print "counts " least " to " most
    if (most < 235) print "the limit was not reached: " most " packets"
    for (r = 1; r <= rows; r++) if (!fits(r, least) && !fits(r, most)) print "row " r - 1 ": rate " rate[r]
  }')
if [[ $(cat "$work/test-all.dll.status") == 0 && -z $list_faults ]]; then
  ok "test-all: eight channels, the limit reached, no jitter, no drop, as on the simulated board"
else
  fail "test-all: status $(cat "$work/test-all.dll.status"): $list_faults"
  cat "$work/test-all.dll.out" "$work/test-all.dll.err"
fi

# A capture records the same WAV file.
same capture fast-audio.json capture 0 --limit 10 --wav "$work/capture.wav"
mv "$work/capture.wav" "$work/capture.sim.wav" 2>/dev/null
run capture-again.dll app "VEXLO_STANDIN_SCENARIO=$scenarios/fast-audio.json" -- capture 0 --limit 10 --wav "$work/capture.wav"
if cmp -s "$work/capture.wav" "$work/capture.sim.wav" && [[ -s $work/capture.wav ]]; then
  ok "capture: the same WAV file, $(stat -c %s "$work/capture.wav") bytes"
else
  fail "capture: the WAV files differ"
fi

# fatal NAME FOLDER ENV... -- ARGS: start-up ends with status 1, the fatal
# message and, on a further line, the library's path ending in SUFFIX and
# the reason matching REASON.
fatal() {
  local name=$1 suffix=$2 reason=$3
  shift 3
  run "$name" "$@"
  local status err
  status=$(cat "$work/$name.status")
  err=$(tr -d '\r' <"$work/$name.err")  # text mode ends lines with CR LF
  local first second rest
  first=$(sed -n 1p <<<"$err") second=$(sed -n 2p <<<"$err") rest=$(sed -n 3p <<<"$err")
  if [[ $status == 1 && $first == "VEXLO SDK failed" && $second == "Continue not possible" &&
        $rest =~ ^[A-Za-z]:\\.*"$suffix: "$reason$ && ! -s $work/$name.out ]]; then
    ok "$name: status 1, $rest"
  else
    fail "$name: status $status, stderr:"
    cat "$work/$name.err"
  fi
}

# Nothing beside the program: the current folder and the PATH are not asked.
fatal no-library '\bare\TW68XX.DLL' '.+' bare -- discover
fatal not-on-path '\bare\TW68XX.DLL' '.+' bare "WINEPATH=Z:${work//\//\\}\\path" -- discover
fatal lacking '\lacking\TW68XX.DLL' 'missing exports: TwGPIOGetBits' bare -- --sdk "$standin/lacking/TW68XX.DLL" discover
fatal no-such-file '\nowhere\TW68XX.DLL' '.+' bare -- --sdk "$work/nowhere/TW68XX.DLL" getver

# An explicit library: every form of export name, and one that needs a
# library of its own folder.
run discover-default app -- --sim discover
for variant in plain at underscore with-helper; do
  run "sdk-$variant" bare -- --sdk "$standin/$variant/TW68XX.DLL" discover
  if [[ $(cat "$work/sdk-$variant.status") == 0 ]] && cmp -s "$work/sdk-$variant.out" "$work/discover-default.out"; then
    ok "--sdk $variant/TW68XX.DLL: discovers the board"
  else
    fail "--sdk $variant/TW68XX.DLL: status $(cat "$work/sdk-$variant.status")"
    cat "$work/sdk-$variant.err"
  fi
done

# Either convention names the one of x86-64 (a 32-bit program calls the
# library as it says).
if [[ $pointer_bytes == 8 ]]; then
  for abi in cdecl stdcall; do
    run "abi-$abi" app -- --sdk-abi "$abi" discover
    if [[ $(cat "$work/abi-$abi.status") == 0 ]] && cmp -s "$work/abi-$abi.out" "$work/discover-default.out"; then
      ok "--sdk-abi $abi: discovers the board"
    else
      fail "--sdk-abi $abi: status $(cat "$work/abi-$abi.status")"
      cat "$work/abi-$abi.err"
    fi
  done
fi

# A convention that is none is a usage error.
run bad-abi app -- --sdk-abi pascal discover
if [[ $(cat "$work/bad-abi.status") == 2 ]] && grep -q "^vexlo-cli: --sdk-abi: 'pascal' is not a calling convention" "$work/bad-abi.err"; then
  ok "--sdk-abi pascal: usage error"
else
  fail "--sdk-abi pascal: status $(cat "$work/bad-abi.status")"
  cat "$work/bad-abi.err"
fi

exit $((failures > 0))
