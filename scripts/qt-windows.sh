#!/usr/bin/env bash
# Builds Qt 6 for Windows (mingw-w64) once per machine and keeps it in the
# cache (scripts/cache-dir.sh): the window's cross builds link against it.
#
#   scripts/qt-windows.sh ARCH            build it unless the cache holds it
#   scripts/qt-windows.sh --prefix ARCH   print where it is (or will be)
#
# ARCH is x86_64 or i686. The source is Debian's own qt6-base of the same
# version as the host's Qt tools (moc, rcc and uic run on the host), with
# Debian's patches, fetched through a private sources list (the system's
# lists are left alone). Only what the window uses is built: Core, Gui,
# Widgets and Test, the windows and offscreen platform plugins and the
# Windows styles; no OpenGL, no examples or tests of Qt's own. Optimised for
# size, shared libraries on the compiler's shared runtime.
#
# A finished build carries a stamp naming its recipe (version and
# configuration): a build whose stamp or key files are missing, or whose
# recipe differs, is made again. Beside it, vexlo-notices.txt holds Qt's
# licence, where its source comes from and the notices of the third-party
# code compiled into it (scripts/qt-notices.py), for the zips' LICENSE.txt.
# Two runs at once wait for each other.
#
#   VEXLO_DEBIAN_MIRROR  the Debian mirror (default http://deb.debian.org/debian)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/cache-dir.sh

say() { echo "qt-windows: $*"; }
usage() {
  echo "usage: scripts/qt-windows.sh [--prefix] x86_64|i686" >&2
  exit 2
}

print_prefix=0
if [[ ${1:-} == --prefix ]]; then
  print_prefix=1
  shift
fi
[[ $# -eq 1 ]] || usage
case "$1" in
  x86_64) triple=x86_64-w64-mingw32 arch_flags="" ;;
  i686) triple=i686-w64-mingw32 arch_flags="-msse2 -mfpmath=sse" ;;
  *) usage ;;
esac

# The host's Qt tools decide the version.
version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools 2>/dev/null || true)
if [[ -z $version ]]; then
  say "the host's Qt tools (qt6-base-dev-tools) are not installed: run scripts/install-deps.sh" >&2
  exit 1
fi
prefix="$VEXLO_CACHE/qt-$version-$triple"
if [[ $print_prefix -eq 1 ]]; then
  echo "$prefix"
  exit 0
fi

mirror=${VEXLO_DEBIAN_MIRROR:-http://deb.debian.org/debian}
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
host_cmake=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)/cmake

toolchain="set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR $1)
set(CMAKE_C_COMPILER $triple-gcc-posix)
set(CMAKE_CXX_COMPILER $triple-g++-posix)
set(CMAKE_RC_COMPILER $triple-windres)
set(CMAKE_C_FLAGS_INIT \"$arch_flags\")
set(CMAKE_CXX_FLAGS_INIT \"$arch_flags\")
set(CMAKE_FIND_ROOT_PATH /usr/$triple)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
"
options=(
  -DCMAKE_BUILD_TYPE=Release -DFEATURE_optimize_size=ON -DBUILD_SHARED_LIBS=ON
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake"
  # Modules and features the window does not use.
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_xml=OFF
  -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF
  -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF
  -DFEATURE_direct2d=OFF -DFEATURE_directwrite=OFF -DFEATURE_directwrite3=OFF
  -DFEATURE_icu=OFF -DFEATURE_zstd=OFF -DFEATURE_glib=OFF -DFEATURE_pkg_config=OFF
  -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_sessionmanager=OFF
  -DFEATURE_sharedmemory=OFF -DFEATURE_systemsemaphore=OFF -DFEATURE_pdf=OFF -DFEATURE_movie=OFF
  -DFEATURE_textodfwriter=OFF -DFEATURE_textmarkdownreader=OFF -DFEATURE_textmarkdownwriter=OFF
  -DFEATURE_undocommand=OFF -DFEATURE_undostack=OFF -DFEATURE_undogroup=OFF -DFEATURE_undoview=OFF
  -DFEATURE_graphicsview=OFF -DFEATURE_style_stylesheet=OFF -DFEATURE_wizard=OFF -DFEATURE_mdiarea=OFF
  -DFEATURE_calendarwidget=OFF -DFEATURE_fontcombobox=OFF -DFEATURE_dial=OFF -DFEATURE_lcdnumber=OFF
  -DFEATURE_keysequenceedit=OFF -DFEATURE_columnview=OFF -DFEATURE_colordialog=OFF
  -DFEATURE_fontdialog=OFF -DFEATURE_errormessage=OFF
  # The +dfsg source has no wintab header.
  -DFEATURE_tabletevent=OFF
  # Qt's bundled third-party code: the target has none of its own.
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF
  -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF
)
recipe="qt6-base $version $triple
$toolchain
${options[*]}"

# The cache holds the build when its stamp names this recipe and its key
# files are there.
whole() {
  [[ -f "$prefix/vexlo-recipe" && "$(cat "$prefix/vexlo-recipe")" == "$recipe" ]] || return 1
  local f
  for f in lib/cmake/Qt6/Qt6Config.cmake lib/cmake/Qt6Widgets/Qt6WidgetsConfig.cmake \
           lib/cmake/Qt6Test/Qt6TestConfig.cmake bin/Qt6Core.dll bin/Qt6Gui.dll \
           bin/Qt6Widgets.dll bin/Qt6Test.dll plugins/platforms/qwindows.dll \
           plugins/platforms/qoffscreen.dll; do
    [[ -s "$prefix/$f" ]] || return 1
  done
}

# unpack: Debian's source with its patches in $work/src. (apt checked the
# files against the archive's signed index; dpkg-source cannot check the
# signature itself without the maintainers' keys, and says so.)
unpack() {
  rm -rf "$work"
  mkdir -p "$work"
  dpkg-source -x "$dsc" "$work/src" >"$work/unpack.log" 2>&1 || {
    cat "$work/unpack.log" >&2
    exit 1
  }
}
notices() {
  python3 scripts/qt-notices.py "$work/src" "$version" "$prefix/vexlo-notices.txt"
}

downloads="$VEXLO_CACHE/downloads"
dsc="$downloads/qt6-base_${version#*:}.dsc"
work="$VEXLO_CACHE/work/qt-$triple"
exec 9>"$VEXLO_CACHE/qt-$triple.lock"
flock 9
if whole; then
  if [[ ! -s "$prefix/vexlo-notices.txt" ]]; then
    unpack
    notices
    rm -rf "$work"
  fi
  say "Qt $version for $triple is in $prefix"
  exit 0
fi

started=$SECONDS
scripts/install-deps.sh dpkg-dev cmake ninja-build "g++-mingw-w64-${1//_/-}-posix" qt6-base-dev-tools python3

# ---- The source: Debian's package, with its patches ----
if [[ ! -f $dsc ]]; then
  say "fetching the source of qt6-base $version"
  lists="$downloads/lists"
  mkdir -p "$lists/partial"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $suite main" \
    >"$downloads/sources.list"
  apt_opts=(-o Dir::Etc::SourceList="$downloads/sources.list" -o Dir::Etc::SourceParts=/dev/null
            -o Dir::State::Lists="$lists" -o APT::Sandbox::User=root)
  apt-get "${apt_opts[@]}" update -qq
  (cd "$downloads" && apt-get "${apt_opts[@]}" source --download-only -qq "qt6-base=$version")
fi

rm -rf "$prefix"
unpack
printf '%s' "$toolchain" >"$work/toolchain.cmake"

# ---- Configure, build, install ----
say "configuring Qt $version for $triple"
cmake -S "$work/src" -B "$work/build" -G Ninja -Wno-dev \
  -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
  "${options[@]}" >"$work/configure.log" 2>&1 || {
    tail -40 "$work/configure.log" >&2
    say "configuring failed: the whole log is $work/configure.log" >&2
    exit 1
  }
say "building (about an hour of one core's time)"
cmake --build "$work/build" >"$work/build.log" 2>&1 || {
    grep -B2 -A20 -m3 'FAILED:' "$work/build.log" >&2 || tail -40 "$work/build.log" >&2
    say "building failed: the whole log is $work/build.log" >&2
    exit 1
  }
cmake --install "$work/build" >/dev/null
printf '%s' "$recipe" >"$prefix/vexlo-recipe"
notices
rm -rf "$work"
whole || { say "the installed Qt in $prefix lacks a key file" >&2; exit 1; }
say "Qt $version for $triple built in $((SECONDS - started)) s: $prefix, $(du -sm "$prefix" | cut -f1) MB"
