# Sourced by the scripts that build one-time pieces (Qt for Windows, the
# i686 emulation root): where those pieces are kept, outside any checkout,
# so that every clone on the machine finds them.
#
#   VEXLO_CACHE  the folder (default /var/cache/vexlo, or ~/.cache/vexlo
#                where /var/cache is not writable)
if [[ -z ${VEXLO_CACHE:-} ]]; then
  if [[ -w /var/cache ]]; then
    VEXLO_CACHE=/var/cache/vexlo
  else
    VEXLO_CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/vexlo"
  fi
fi
mkdir -p "$VEXLO_CACHE"
