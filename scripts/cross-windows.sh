#!/usr/bin/env bash
# Cross-builds vexlo for Windows with mingw-w64 and tests it under Wine:
#
#   build/win64  x86-64: core, CLI, the window and their tests; the tests
#                run under the host's 64-bit Wine through CTest
#   build/win32  i686, the build a user of the vendor's 32-bit library
#                runs: core, CLI and their tests (the window with
#                --window32); the tests run under Wine's 32-bit loader,
#                emulated by qemu in a Debian root (scripts/i686-root.sh)
#
# and reads every program's import table: the programs need no DLL but the
# system's and those shipped beside them, and never name the vendor's SDK
# DLL (the binding loads it at run time). Qt for each target and the i686
# root are made once per machine and kept (scripts/qt-windows.sh,
# scripts/i686-root.sh); the first run makes them (about half an hour on
# two cores).
#
#   scripts/cross-windows.sh [--package] [--window32]
#     --package   then a zip of each build (the programs, Qt's libraries
#                 beside the window, the stand-in library, the scenarios)
#                 from CPack, checked and started where it was unpacked:
#                 build/winBITS/package/*.zip
#     --window32  the i686 window too, against Qt built for i686 (a release
#                 step: another half hour the first time)
#
#   VEXLO_CROSS_BUILD  folder for win64/ and win32/ (default build)
set -euo pipefail
cd "$(dirname "$0")/.."

package=0
window32=0
for arg in "$@"; do
  case "$arg" in
    --package) package=1 ;;
    --window32) window32=1 ;;
    *)
      echo "usage: scripts/cross-windows.sh [--package] [--window32]" >&2
      exit 2
      ;;
  esac
done

root="${VEXLO_CROSS_BUILD:-build}"
wine64=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
# Never wine32 on the host: this machine's kernel runs no 32-bit program,
# and with it installed /usr/bin/wine picks the 32-bit loader for 64-bit
# programs too. The i686 programs run in scripts/i686-root.sh's root.
packages=(
  cmake ninja-build ccache nlohmann-json3-dev googletest unzip
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  wine wine64 fonts-dejavu-core xvfb xauth x11-utils imagemagick
)

say() { echo "cross-windows: $*"; }
seconds_since() { echo $(($(date +%s) - $1)); }

install_tools() {
  scripts/install-deps.sh "${packages[@]}"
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

# build BITS TOOLCHAIN [CMAKE-ARG...]: configures and builds build/winBITS
# with the toolchain file. No debug information and light optimisation: the
# build is for the tests. ccache keeps what a run compiled for the next one,
# in any checkout of the project (paths inside it are taken as relative).
build() {
  local bits=$1 toolchain=$2 dir="$root/win$1" start
  shift 2
  start=$(date +%s)
  export CCACHE_BASEDIR="$PWD"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/$toolchain" \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS=-O1 -DCMAKE_C_FLAGS=-O1 -DVEXLO_WERROR=ON "$@" >/dev/null
  cmake --build "$dir"
  say "win$bits built in $(seconds_since "$start") s"
}

# with_qt ARCH: the configure arguments that build the window against Qt
# for ARCH (scripts/qt-windows.sh ARCH has made it).
with_qt() {
  echo "-DVEXLO_WINDOWS_QT=$(scripts/qt-windows.sh --prefix "$1")"
  echo "-DQT_HOST_PATH=/usr"
  echo "-DQT_HOST_PATH_CMAKE_DIR=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake"
}

# check_imports DIR OBJDUMP [--libraries]: every program in DIR (and with
# --libraries every library too) imports system DLLs, or DLLs that lie in
# its own folder (Qt's and the compiler's beside the window and its tests;
# a plugin's in the folder above); TW68XX.DLL, the vendor's SDK, in
# particular never (it is loaded at run time).
check_imports() {
  local dir=$1 objdump=$2 exe dll bad=0 count=0 what=programs here
  local names=(-name '*.exe')
  if [[ ${3:-} == --libraries ]]; then
    names=(-iname '*.exe' -o -iname '*.dll')
    what="programs and libraries"
  fi
  while IFS= read -r -d '' exe; do
    count=$((count + 1))
    here=$(dirname "$exe")
    while read -r dll; do
      if [[ "${dll,,}" == tw68xx.dll ]]; then
        say "$exe imports the SDK DLL $dll: it must be loaded at run time" >&2
        bad=1
      elif [[ "${dll,,}" =~ ^(kernel32|msvcrt|ucrtbase|user32|advapi32|shell32|shlwapi|ole32|oleaut32|ws2_32|bcrypt|ntdll|gdi32|comdlg32|imm32|winmm|uxtheme|dwmapi|shcore|version|netapi32|userenv|wtsapi32|authz|mpr|d3d9|d3d11|dxgi|api-ms-win-.*)\.(dll|drv)$ ]]; then
        :
      elif [[ -f "$here/$dll" || -f "$(dirname "$here")/$dll" ]]; then
        :
      else
        say "$exe imports $dll, which is neither a system DLL nor beside it" >&2
        bad=1
      fi
    done < <("$objdump" -p "$exe" | awk '/DLL Name:/ {print $3}')
  done < <(find "$dir" \( "${names[@]}" \) -not -path '*/wineprefix/*' -not -path '*/CMakeFiles/*' -print0)
  if [[ $count -eq 0 ]]; then
    say "no program found in $dir" >&2
    exit 1
  fi
  [[ $bad -eq 0 ]] || exit 1
  say "$(basename "$dir"): $count $what import system DLLs or DLLs beside them only"
}

# ---- The vendor SDK's binding and its stand-in DLL ----
# check_standin DIR: the stand-in DLL built in DIR exports what the binding
# resolves (on i686 the stdcall decorations). Runs on this machine.
check_standin() {
  scripts/windows-binding-checks.sh standin "$1"
}
# The binding's tests are CTest tests of each build and run with the others.
# run_binding_checks DIR: what runs under Wine besides them (a report of what
# a line operation and GET_VERSION cost through the binding, no verdict).
run_binding_checks() {
  scripts/windows-binding-checks.sh report "$1"
}

# ---- The host's Wine (x86-64): one prefix in the build tree, one server ----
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
  # A server already up for this prefix (left by a run by hand) serves too.
  mkdir -p "$WINEPREFIX"
  "$wineserver" -p </dev/null >/dev/null 2>&1 || true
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

# run_tests DIR: the tests of DIR, each run once through the build's runner
# (scripts/wine-retry.sh and the loader), which starts a program again only
# when Wine did not start it; each such retry is listed here and counted in
# the summary line. A test that ran and failed fails the run.
run_tests() {
  local start status=0 retries
  start=$(date +%s)
  export VEXLO_WINE_RETRIES="$1/wine-retries.txt"
  : >"$VEXLO_WINE_RETRIES"
  ctest --test-dir "$1" --output-on-failure --timeout 300 -j "$(nproc)" || status=$?
  retries=$(wc -l <"$VEXLO_WINE_RETRIES")
  if [[ $retries -eq 0 ]]; then
    say "$(basename "$1") tests ran under Wine in $(seconds_since "$start") s; Wine started every program"
  else
    sed 's/^/cross-windows: retried: /' "$VEXLO_WINE_RETRIES"
    say "$(basename "$1") tests ran under Wine in $(seconds_since "$start") s;" \
        "Wine failed to start a program $retries times, each started once more"
  fi
  return $status
}

# in_i686_root COMMAND...: COMMAND with the i686 root ready, the checkout
# and the temporary folder seen in it at their own paths.
in_i686_root() {
  scripts/i686-root.sh run --bind "$PWD" --bind "$(realpath "$root")" --bind "${TMPDIR:-/tmp}" -- "$@"
}

# ---- The zips ----
# make_package DIR OBJDUMP: the zip of DIR, with exactly the expected files,
# whose programs and libraries import system DLLs or those beside them.
make_package() {
  local dir=$1 objdump=$2 zip listing expected unpacked window=()
  rm -rf "$dir/package"
  (cd "$dir" && cpack -G ZIP >/dev/null)
  zip=$(find "$dir/package" -maxdepth 1 -name 'vexlo-*-windows-*.zip')
  if [[ -z $zip ]]; then
    say "cpack made no zip in $dir/package" >&2
    exit 1
  fi
  # The window is in every x86-64 zip, and in the i686 one with --window32.
  if [[ $dir == *win64 || $window32 -eq 1 ]]; then
    window=(vexlo.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll libstdc++-6.dll libwinpthread-1.dll
            platforms/qwindows.dll platforms/qoffscreen.dll styles/qwindowsvistastyle.dll)
    if [[ $dir == *win64 ]]; then window+=(libgcc_s_seh-1.dll); else window+=(libgcc_s_dw2-1.dll); fi
  fi
  listing=$(unzip -Z1 "$zip" | sed 's#^[^/]*/##' | grep -v '/$' | sort)
  expected=$( (printf '%s\n' LICENSE.txt README.txt vexlo-cli.exe standin/TW68XX.DLL "${window[@]}"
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

# check_unpacked DIR LOADER...: the unpacked zip runs as its README says:
# vexlo-cli finds the stand-in only when named, nothing beside the
# program; the window (where the zip has it) reaches the panel on the
# stand-in and, with no library beside it, shows the fatal message.
check_unpacked() {
  local dir=$1 top out status
  shift
  top=$(find "$dir/package/unpacked" -mindepth 1 -maxdepth 1 -type d)
  out=$(cd "$top" && VEXLO_STANDIN_SCENARIO='scenarios\three-devices.json' \
        "$@" vexlo-cli.exe --sdk 'standin\TW68XX.DLL' getver </dev/null 2>&1)
  if [[ "$out" != "GET_VERSION OK"* ]]; then
    say "the packaged vexlo-cli with --sdk standin\\TW68XX.DLL: $out" >&2
    exit 1
  fi
  status=0
  out=$(cd "$top" && "$@" vexlo-cli.exe getver </dev/null 2>&1) || status=$?
  if [[ $status -ne 1 || "$out" != *"VEXLO SDK failed"* ]]; then
    say "the packaged vexlo-cli without a library beside it (status $status): $out" >&2
    exit 1
  fi
  if [[ -f "$top/vexlo.exe" ]]; then
    scripts/window-check.sh "$top" "$@"
  fi
  say "the unpacked zip runs: the stand-in when named, the fatal message without a library"
}

install_tools

# ---- x86-64: build, tests under the host's Wine ----
scripts/qt-windows.sh x86_64
mapfile -t qt64 < <(with_qt x86_64)
build 64 mingw-w64-x86_64.cmake "-DCMAKE_CROSSCOMPILING_EMULATOR=$PWD/scripts/wine-retry.sh;$wine64" "${qt64[@]}"
check_imports "$root/win64" x86_64-w64-mingw32-objdump
wine_start "$root/win64"
check_standin "$root/win64"
run_tests "$root/win64"
run_binding_checks "$root/win64"
if [[ $package -eq 1 ]]; then
  make_package "$root/win64" x86_64-w64-mingw32-objdump
  check_unpacked "$root/win64" "$wine64"
fi
wine_stop

# ---- i686: build, tests under emulation ----
scripts/i686-root.sh
qt32=(-DVEXLO_WINDOWS_QT=)
if [[ $window32 -eq 1 ]]; then
  scripts/qt-windows.sh i686
  mapfile -t qt32 < <(with_qt i686)
fi
build 32 mingw-w64-i686.cmake "-DCMAKE_CROSSCOMPILING_EMULATOR=$PWD/scripts/wine-retry.sh;$PWD/scripts/wine32.sh" "${qt32[@]}"
check_imports "$root/win32" i686-w64-mingw32-objdump
if [[ $package -eq 1 ]]; then
  make_package "$root/win32" i686-w64-mingw32-objdump
fi
# CTest lists the tests of build/win32 through the emulator: from here on,
# in the root.
export -f say seconds_since check_standin run_tests run_binding_checks check_unpacked
in_i686_root bash -c '
  set -euo pipefail
  dir=$1 package=$2
  check_standin "$dir"
  run_tests "$dir"
  WINELOADER="$PWD/scripts/wine32.sh" run_binding_checks "$dir"
  if [[ $package -eq 1 ]]; then check_unpacked "$dir" "$PWD/scripts/wine32.sh"; fi' \
  _ "$root/win32" "$package"
