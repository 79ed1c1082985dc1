#!/usr/bin/env bash
# Starts a 32-bit Windows program in the root of scripts/i686-root.sh, from
# within its `run` (which exports VEXLO_I686_ROOT and VEXLO_I686_PREFIX):
# the i686 build's runner for CTest (CMAKE_CROSSCOMPILING_EMULATOR).
#
#   scripts/wine32.sh PROGRAM.exe [ARG]...     through Wine's loader
#   scripts/wine32.sh --tool COMMAND [ARG]...  a command of the root itself
#                                              (the Wine server, wineboot)
#
# The program's path and working folder are the host's: the build folder is
# bind-mounted in the root at its own path. The environment passes through
# but for TMPDIR (any TMPDIR makes the 32-bit Wine abort).
set -euo pipefail
if [[ -z ${VEXLO_I686_ROOT:-} || -z ${VEXLO_I686_PREFIX:-} ]]; then
  echo "wine32: no i686 root is ready: run this under scripts/i686-root.sh run" >&2
  exit 125
fi
loader=(/usr/lib/wine/wine64)
folder=$PWD
if [[ ${1:-} == --tool ]]; then
  loader=()
  folder=/
  shift
fi
# (Root already: scripts/i686-root.sh runs as root.)
exec env -u TMPDIR WINEPREFIX="$VEXLO_I686_PREFIX" WINEDEBUG=-all \
  WINESERVER=/usr/lib/wine/wineserver64 WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" \
  chroot "$VEXLO_I686_ROOT" /usr/bin/env --chdir="$folder" "${loader[@]}" "$@"
