#!/usr/bin/env bash
# window-check.sh FOLDER LOADER...: vexlo.exe of an unpacked Windows zip in
# FOLDER, started with LOADER (Wine's) on a virtual display, through Wine's
# X11 driver and Qt's windows platform, the ones a user's screen gets:
#   - on the stand-in library (--sdk standin\TW68XX.DLL) its panel is
#     shown: a window titled "vexlo demo1" that stays up;
#   - with no library beside it, the start-up's fatal message is shown: its
#     box is on the screen and the message with its reason on stderr.
# Each program is ended once seen (or after two minutes, a failure).
set -euo pipefail
folder=$1
shift
loader=("$@")
work=$(mktemp -d)
display_pid=""
program_pid=""
finish() {
  [[ -n $program_pid ]] && kill "$program_pid" 2>/dev/null
  [[ -n $display_pid ]] && kill "$display_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT
say() { echo "window-check: $*"; }

# A display of our own: the first number with no X server's lock.
number=90
while [[ -e /tmp/.X$number-lock ]]; do number=$((number + 1)); done
Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
display_pid=$!
export DISPLAY=":$number"
for _ in $(seq 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done

# shown NAME LOG: waits until a window titled "vexlo demo1..." is mapped,
# while the program runs.
shown() {
  local name=$1 log=$2 id
  for _ in $(seq 1200); do
    id=$(xwininfo -root -tree | awk '/"vexlo demo1/ {print $1; exit}')
    if [[ -n $id ]] && xwininfo -id "$id" | grep -q 'Map State: IsViewable'; then
      say "$name: $(xwininfo -id "$id" | awk -F'"' '/xwininfo:/ {print "\"" $2 "\""}') on the screen"
      return 0
    fi
    if ! kill -0 "$program_pid" 2>/dev/null; then
      say "$name: vexlo.exe ended without a window:" >&2
      cat "$log" >&2
      return 1
    fi
    sleep 0.1
  done
  say "$name: no window after two minutes:" >&2
  cat "$log" >&2
  return 1
}
# end: the program started last is ended.
end() {
  kill "$program_pid" 2>/dev/null || true
  wait "$program_pid" 2>/dev/null || true
  program_pid=""
}

cd "$folder"
VEXLO_STANDIN_SCENARIO='scenarios\three-devices.json' \
  "${loader[@]}" vexlo.exe --sdk 'standin\TW68XX.DLL' </dev/null >"$work/panel.log" 2>&1 &
program_pid=$!
shown panel "$work/panel.log"
end

mkdir -p "$work/bare"
cp vexlo.exe ./*.dll "$work/bare/"
cp -r platforms styles "$work/bare/"
(cd "$work/bare" && exec "${loader[@]}" vexlo.exe </dev/null >"$work/fatal.log" 2>&1) &
program_pid=$!
shown fatal "$work/fatal.log"
if ! grep -q "VEXLO SDK failed" "$work/fatal.log"; then
  say "fatal: the box is shown but stderr lacks the message:" >&2
  cat "$work/fatal.log" >&2
  exit 1
fi
end
