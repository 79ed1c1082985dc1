#!/usr/bin/env bash
# Cross-builds vexlo for Windows with mingw-w64 and tests it under Wine:
#
#   build/win64  x86-64: core, CLI and their tests; the tests run under
#                Wine's 64-bit loader through CTest
#   build/win32  i686: the same, built only (this machine runs no 32-bit
#                Windows program)
#
# and reads every program's import table: the programs need no DLL but the
# system's, and never name the vendor's SDK DLL (the binding loads it at run
# time). The window is not built: there is no Qt for mingw-w64 here.
#
#   scripts/cross-windows.sh             install what is missing, build, test
#   scripts/cross-windows.sh --package   the same, then a zip of each build
#                                        (vexlo-cli, the stand-in library,
#                                        the scenarios) from CPack, checked:
#                                        build/winBITS/package/*.zip
#
#   VEXLO_CROSS_BUILD  folder for win64/ and win32/ (default build)
set -euo pipefail
cd "$(dirname "$0")/.."

package=0
case "${1:-}" in
  "") ;;
  --package) package=1 ;;
  *)
    echo "usage: scripts/cross-windows.sh [--package]" >&2
    exit 2
    ;;
esac

root="${VEXLO_CROSS_BUILD:-build}"
wine64=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
# Never wine32: this machine's kernel runs no 32-bit program, and with it
# installed /usr/bin/wine picks the 32-bit loader for 64-bit programs too.
packages=(
  cmake ninja-build ccache nlohmann-json3-dev googletest unzip
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  wine wine64
)

say() { echo "cross-windows: $*"; }
seconds_since() { echo $(($(date +%s) - $1)); }

install_tools() {
  local missing=() p status
  for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
  done
  if [[ ${#missing[@]} -gt 0 ]]; then
    local sudo="" start
    [[ $(id -u) -ne 0 ]] && sudo="sudo"
    start=$(date +%s)
    say "installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    say "installed in $(seconds_since "$start") s"
  fi
  # The toolchain files name the posix thread model's compilers: the win32
  # model has no std::thread.
  local triple
  for triple in x86_64-w64-mingw32 i686-w64-mingw32; do
    if [[ "$("$triple-g++-posix" -v 2>&1)" != *$'\nThread model: posix\n'* ]]; then
      say "$triple-g++-posix is missing or not of the posix thread model" >&2
      exit 1
    fi
  done
}

# build BITS TOOLCHAIN: configures and builds build/winBITS with the
# toolchain file. No debug information and light optimisation: the build is
# for the tests. ccache keeps what a run compiled for the next one, in any
# checkout of the project (paths inside it are taken as relative).
build() {
  local bits=$1 toolchain=$2 dir="$root/win$1" start
  start=$(date +%s)
  export CCACHE_BASEDIR="$PWD"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/$toolchain" \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS=-O1 -DCMAKE_C_FLAGS=-O1 -DVEXLO_WERROR=ON >/dev/null
  cmake --build "$dir"
  say "win$bits built in $(seconds_since "$start") s"
}

# check_imports DIR OBJDUMP [--libraries]: every program in DIR (and with
# --libraries every library too) imports system DLLs only; TW68XX.DLL, the
# vendor's SDK, in particular never (it is loaded at run time).
check_imports() {
  local dir=$1 objdump=$2 exe dll bad=0 count=0 what=programs
  local names=(-name '*.exe')
  if [[ ${3:-} == --libraries ]]; then
    names=(-iname '*.exe' -o -iname '*.dll')
    what="programs and libraries"
  fi
  while IFS= read -r -d '' exe; do
    count=$((count + 1))
    while read -r dll; do
      if [[ "${dll,,}" == tw68xx.dll ]]; then
        say "$exe imports the SDK DLL $dll: it must be loaded at run time" >&2
        bad=1
      elif ! [[ "${dll,,}" =~ ^(kernel32|msvcrt|ucrtbase|user32|advapi32|shell32|ole32|ws2_32|bcrypt|ntdll|api-ms-win-.*)\.dll$ ]]; then
        say "$exe imports $dll, which is not a system DLL" >&2
        bad=1
      fi
    done < <("$objdump" -p "$exe" | awk '/DLL Name:/ {print $3}')
  done < <(find "$dir" \( "${names[@]}" \) -not -path '*/wineprefix/*' -not -path '*/CMakeFiles/*' -print0)
  if [[ $count -eq 0 ]]; then
    say "no program found in $dir" >&2
    exit 1
  fi
  [[ $bad -eq 0 ]] || exit 1
  say "$(basename "$dir"): $count $what import system DLLs only"
}

# ---- The vendor SDK's binding and its stand-in DLL ----
# check_standin DIR: the stand-in DLL built in DIR exports what the binding
# resolves (on i686 the stdcall decorations). Runs on this machine, so both
# builds are checked.
check_standin() {
  scripts/windows-binding-checks.sh standin "$1"
}
# The binding's tests are CTest tests of build/win64 and run with the others.
# run_binding_checks DIR: what runs under Wine besides them (a report of what
# a line operation and GET_VERSION cost through the binding, no verdict).
run_binding_checks() {
  scripts/windows-binding-checks.sh report "$1"
}

# ---- Wine: one prefix in the build tree, one server for the whole run ----
wine_started=0
wine_start() {
  local dir=$1 start
  start=$(date +%s)
  export WINEPREFIX="$PWD/$dir/wineprefix" WINEDEBUG=-all WINELOADER="$wine64" WINESERVER="$wineserver"
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  unset DISPLAY WAYLAND_DISPLAY
  # The server needs the prefix's folder; wineboot fills it the first time.
  # Wine's own background processes keep whatever output they inherit open:
  # give them none, or a reader of the tests' output would wait for them.
  mkdir -p "$WINEPREFIX"
  "$wineserver" -p </dev/null >/dev/null 2>&1
  wine_started=1
  "$wine64" wineboot --init </dev/null >/dev/null 2>&1
  say "Wine ready in $(seconds_since "$start") s"
}
wine_stop() {
  if [[ $wine_started -eq 1 ]]; then
    "$wineserver" -k </dev/null >/dev/null 2>&1 || true
    wine_started=0
  fi
}
trap wine_stop EXIT

install_tools

build 64 mingw-w64-x86_64.cmake
check_imports "$root/win64" x86_64-w64-mingw32-objdump
build 32 mingw-w64-i686.cmake
check_imports "$root/win32" i686-w64-mingw32-objdump
check_standin "$root/win32"
say "win32 built and checked; its tests need a machine that runs 32-bit Windows programs"

# CTest lists the tests of build/win64 through Wine: from here on.
wine_start "$root/win64"
check_standin "$root/win64"
start=$(date +%s)
# A test program that Wine fails to start ends at once with no output; such a
# test runs once more (a test that fails on its own fails both times).
ctest --test-dir "$root/win64" --output-on-failure --timeout 300 -j "$(nproc)" --repeat until-pass:2
say "win64 tests ran under Wine in $(seconds_since "$start") s"
run_binding_checks "$root/win64"

# ---- The zips ----
# make_package DIR OBJDUMP: the zip of DIR, with exactly the expected files,
# whose program and library import system DLLs only.
make_package() {
  local dir=$1 objdump=$2 zip listing expected unpacked
  rm -rf "$dir/package"
  (cd "$dir" && cpack -G ZIP >/dev/null)
  zip=$(find "$dir/package" -maxdepth 1 -name 'vexlo-*-windows-*.zip')
  if [[ -z $zip ]]; then
    say "cpack made no zip in $dir/package" >&2
    exit 1
  fi
  listing=$(unzip -Z1 "$zip" | sed 's#^[^/]*/##' | grep -v '/$' | sort)
  expected=$( (printf '%s\n' LICENSE.txt README.txt vexlo-cli.exe standin/TW68XX.DLL
              (cd scenarios && find . -type f | sed 's#^\./#scenarios/#')) | sort)
  if [[ "$listing" != "$expected" ]]; then
    say "$zip does not hold what it should:" >&2
    diff <(echo "$expected") <(echo "$listing") >&2 || true
    exit 1
  fi
  unpacked="$dir/package/unpacked"
  unzip -q "$zip" -d "$unpacked"
  check_imports "$unpacked" "$objdump" --libraries
  say "$(basename "$zip"): $(stat -c %s "$zip") bytes, $(echo "$listing" | wc -l) files"
}

# check_unpacked DIR: the unpacked x86-64 zip runs under Wine as its README
# says: the stand-in only when named, nothing found beside the program.
check_unpacked() {
  local top out status
  top=$(find "$1/package/unpacked" -mindepth 1 -maxdepth 1 -type d)
  out=$(cd "$top" && VEXLO_STANDIN_SCENARIO='scenarios\three-devices.json' \
        "$wine64" vexlo-cli.exe --sdk 'standin\TW68XX.DLL' getver </dev/null 2>&1)
  if [[ "$out" != "GET_VERSION OK"* ]]; then
    say "the packaged vexlo-cli with --sdk standin\\TW68XX.DLL: $out" >&2
    exit 1
  fi
  status=0
  out=$(cd "$top" && "$wine64" vexlo-cli.exe getver </dev/null 2>&1) || status=$?
  if [[ $status -ne 1 || "$out" != *"VEXLO SDK failed"* ]]; then
    say "the packaged vexlo-cli without a library beside it (status $status): $out" >&2
    exit 1
  fi
  say "the unpacked zip runs: the stand-in when named, the fatal message without a library"
}

if [[ $package -eq 1 ]]; then
  make_package "$root/win64" x86_64-w64-mingw32-objdump
  check_unpacked "$root/win64"
  make_package "$root/win32" i686-w64-mingw32-objdump
fi
wine_stop
