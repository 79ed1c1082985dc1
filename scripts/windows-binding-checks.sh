#!/usr/bin/env bash
# The vendor SDK binding's checks in a Windows cross build, called from
# scripts/cross-windows.sh:
#
#   windows-binding-checks.sh standin DIR   the stand-in DLL's export names
#                                           are what the binding resolves (on
#                                           i686 the @N decorations), and no
#                                           program imports TW68XX.DLL; runs
#                                           on this machine, so the i686
#                                           build is checked too
#   windows-binding-checks.sh report DIR    what the binding costs on the
#                                           stand-in against the simulated
#                                           board directly: a line operation,
#                                           and GET_VERSION as a ratio to its
#                                           floor (report only: no verdict);
#                                           needs the loader in $WINELOADER
#                                           where DIR is not native
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
  standin)
    ctest --test-dir "$2" -R '^standin_exports_match_the_binding$' --output-on-failure
    ;;
  report)
    exe="$2/bench/windows/binding_timing.exe"
    ${WINELOADER:-} "$exe" "$2/standin/TW68XX.DLL" </dev/null || echo "windows-binding-checks: no report ($exe failed)"
    ;;
  *)
    echo "usage: scripts/windows-binding-checks.sh standin|report BUILD-DIR" >&2
    exit 2
    ;;
esac
