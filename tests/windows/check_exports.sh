#!/usr/bin/env bash
# check_exports.sh OBJDUMP plain|decorated NAMES BYTES STANDIN CLI STANDIN_DIR
# NAMES and BYTES: the export table's names and argument bytes, comma
# separated. Checks that each stand-in variant exports exactly the names the
# binding looks for, and that vexlo-cli imports no TW68XX.DLL.
set -euo pipefail
objdump=$1 form=$2 standin=$5 cli=$6 dir=$7
IFS=, read -r -a names <<<"$3"
IFS=, read -r -a bytes <<<"$4"
failures=0

# The export names of a library, sorted.
exports() {
  "$objdump" -p "$1" | awk '/^\[Ordinal\/Name Pointer\] Table/ {on = 1; next} on && /^\t\[/ {print $NF; next} on {on = 0}' | sort
}

# The names the table gives in one form, sorted.
expected() {
  local i
  for i in "${!names[@]}"; do
    case $1 in
      plain) echo "${names[$i]}" ;;
      decorated) echo "${names[$i]}@${bytes[$i]}" ;;
      underscore) echo "_${names[$i]}@${bytes[$i]}" ;;
    esac
  done | sort
}

check() {  # LIBRARY FORM [OMITTED]
  local want
  want=$(expected "$2" | grep -vx "${3:-}" || true)
  if ! diff <(echo "$want") <(exports "$1") >/tmp/check-exports.$$; then
    echo "FAIL $1 does not export the $2 names the binding looks for:"
    cat /tmp/check-exports.$$
    failures=$((failures + 1))
  else
    echo "ok   $1: ${#names[@]} $2 names${3:+ but $3}"
  fi
  rm -f /tmp/check-exports.$$
}

check "$standin" "$form"
check "$dir/plain/TW68XX.DLL" plain
check "$dir/at/TW68XX.DLL" decorated
check "$dir/underscore/TW68XX.DLL" underscore
omitted=TwGPIOGetBits
[[ $form == decorated ]] && omitted=$(expected decorated | grep "^TwGPIOGetBits@")
check "$dir/lacking/TW68XX.DLL" "$form" "$omitted"

if "$objdump" -p "$cli" | grep -i "DLL Name: *TW68XX" >/dev/null; then
  echo "FAIL $cli imports TW68XX.DLL: the library must be loaded at run time"
  failures=$((failures + 1))
else
  echo "ok   $cli imports no TW68XX.DLL"
fi
exit $((failures > 0))
