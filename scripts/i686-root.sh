#!/usr/bin/env bash
# Runs 32-bit (i686) Windows programs on a machine whose kernel runs no
# 32-bit x86 code: qemu's i386 user-mode emulation runs Wine's 32-bit
# loader, inside a Debian root that has both (the host's Debian lacks a
# 32-bit Wine that works this way).
#
#   scripts/i686-root.sh
#       makes the root and its Wine prefix unless the cache
#       (scripts/cache-dir.sh) holds them whole: a minbase debootstrap of
#       Debian 13 with wine, wine64, wine32:i386 and qemu-user (about six
#       minutes and 3.8 GB, once per machine)
#   scripts/i686-root.sh run [--bind DIR]... -- COMMAND [ARG]...
#       runs COMMAND on the host with the root ready for
#       scripts/wine32.sh, which starts a program in it: /proc and /dev
#       mounted in the root, each DIR bind-mounted at its own path (the
#       build folder, say), qemu-i386 registered with binfmt_misc and the
#       Wine server up. All of it is undone when COMMAND ends, however
#       it ends; COMMAND's status is the run's.
#
# The registration is kernel-wide: it has a name of its own (vexlo-i386)
# and no other binfmt entry is touched. Runs take turns (a lock), so a
# registration or mount found at the start was left by a run that was
# killed, and is removed first. Needs root (sudo otherwise).
#
#   VEXLO_DEBIAN_MIRROR  the Debian mirror (default http://deb.debian.org/debian)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/cache-dir.sh

say() { echo "i686-root: $*"; }
usage() {
  echo "usage: scripts/i686-root.sh [run [--bind DIR]... -- COMMAND [ARG]...]" >&2
  exit 2
}
if [[ $(id -u) -ne 0 ]]; then
  exec sudo --preserve-env=VEXLO_CACHE,VEXLO_DEBIAN_MIRROR "$0" "$@"
fi

root="$VEXLO_CACHE/i686-root"
mirror=${VEXLO_DEBIAN_MIRROR:-http://deb.debian.org/debian}
suite=trixie
root_packages=(wine wine64 wine32:i386 qemu-user)
# Inside the root.
prefix=/var/lib/vexlo/wineprefix
binfmt=/proc/sys/fs/binfmt_misc
entry=vexlo-i386
recipe="$suite minbase ${root_packages[*]} prefix $prefix"

# ---- The session: mounts, binfmt, the Wine server ----
mounted=()
registered=0
server_up=0
mount_in_root() { # TARGET MOUNT-ARGS...
  local target=$1
  shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted=("$target" "${mounted[@]}")
}
end_session() {
  local target
  if [[ $server_up -eq 1 ]]; then
    in_root /usr/lib/wine/wineserver64 -k </dev/null >/dev/null 2>&1 || true
    server_up=0
  fi
  if [[ $registered -eq 1 ]]; then
    echo -1 >"$binfmt/$entry" 2>/dev/null || true
    registered=0
  fi
  for target in "${mounted[@]}"; do
    umount -l "$target" 2>/dev/null || true
  done
  mounted=()
}
# Whatever a killed run left behind: mounts below the root, the entry.
clear_leftovers() {
  local target
  [[ -e "$binfmt/$entry" ]] && echo -1 >"$binfmt/$entry"
  while read -r target; do
    umount -l "$target" 2>/dev/null || true
  done < <(awk -v r="$root/" 'index($2, r) == 1 {print $2}' /proc/mounts | sort -r)
}
register_binfmt() {
  if [[ ! -e "$binfmt/register" ]]; then
    mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null || {
      say "binfmt_misc is not mounted and cannot be mounted here: 32-bit programs cannot run" >&2
      exit 1
    }
  fi
  # The root's own registration for qemu-i386: its magic and mask.
  local conf magic mask
  conf="$root/usr/share/qemu/binfmt.d/qemu-i386.conf"
  magic=$(cut -d: -f5 "$conf")
  mask=$(cut -d: -f6 "$conf")
  # F: the kernel opens the interpreter now, so it serves inside the root too.
  echo ":$entry:M::$magic:$mask:$root/usr/libexec/qemu-binfmt/i386-binfmt-P:POCF" >"$binfmt/register"
  registered=1
}
# in_root COMMAND...: a command of the root, with Wine's settings. Never
# with the lock (fd 9): Wine's background processes may outlive the run.
in_root() {
  env -u DISPLAY VEXLO_I686_ROOT="$root" VEXLO_I686_PREFIX="$prefix" scripts/wine32.sh --tool "$@" 9>&-
}
# /proc and /dev in the root.
mount_system() {
  mount_in_root "$root/proc" -t proc proc
  mount_in_root "$root/dev" --rbind /dev
  mount --make-rslave "$root/dev"
}
start_session() { # BIND-DIRS...
  local dir
  clear_leftovers
  mount_system
  for dir in "$@"; do
    mount_in_root "$root$dir" --bind "$dir"
  done
  register_binfmt
  # The server first (it needs the prefix's folder), then Wine's background
  # services through wineboot, with no output of ours to hold open.
  in_root /usr/lib/wine/wineserver64 -p </dev/null >/dev/null 2>&1
  server_up=1
  in_root /usr/lib/wine/wine64 wineboot --init </dev/null >/dev/null 2>&1
}

# ---- The root, made once ----
whole() {
  [[ -f "$root/var/lib/vexlo/recipe" && "$(cat "$root/var/lib/vexlo/recipe")" == "$recipe" ]] || return 1
  local f
  for f in usr/lib/wine/wine64 usr/lib/wine/wineserver64 usr/lib/i386-linux-gnu/wine/i386-windows/kernel32.dll \
           usr/libexec/qemu-binfmt/i386-binfmt-P usr/share/qemu/binfmt.d/qemu-i386.conf \
           "${prefix#/}/system.reg" "${prefix#/}/drive_c/windows/syswow64/kernel32.dll"; do
    [[ -s "$root/$f" ]] || return 1
  done
}
make_root() {
  local started=$SECONDS
  scripts/install-deps.sh debootstrap
  clear_leftovers
  rm -rf "$root"
  say "making a Debian $suite root in $root"
  debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$VEXLO_CACHE/i686-root.log" 2>&1 || {
    tail -20 "$VEXLO_CACHE/i686-root.log" >&2
    say "debootstrap failed: the whole log is $VEXLO_CACHE/i686-root.log" >&2
    exit 1
  }
  say "root made in $((SECONDS - started)) s; installing ${root_packages[*]}"
  mount_system
  # The i386 packages' own post-install helpers cannot run here (no binfmt
  # yet): dpkg says "Exec format error" for them and goes on.
  chroot "$root" dpkg --add-architecture i386
  chroot "$root" apt-get update -qq >>"$VEXLO_CACHE/i686-root.log" 2>&1
  DEBIAN_FRONTEND=noninteractive chroot "$root" apt-get install -y -qq --no-install-recommends \
    "${root_packages[@]}" >>"$VEXLO_CACHE/i686-root.log" 2>&1 || {
      tail -20 "$VEXLO_CACHE/i686-root.log" >&2
      say "installing in the root failed: the whole log is $VEXLO_CACHE/i686-root.log" >&2
      exit 1
    }
  chroot "$root" apt-get clean
  end_session
  say "making the Wine prefix"
  mkdir -p "$root$prefix"
  start_session
  end_session
  printf '%s' "$recipe" >"$root/var/lib/vexlo/recipe"
  whole || { say "the root in $root lacks a key file after it was made" >&2; exit 1; }
  say "root ready in $((SECONDS - started)) s: $(du -sm "$root" | cut -f1) MB"
}

binds=()
command=()
if [[ $# -gt 0 ]]; then
  [[ $1 == run ]] || usage
  shift
  while [[ $# -gt 0 && $1 != -- ]]; do
    [[ $1 == --bind && $# -ge 2 ]] || usage
    binds+=("$(realpath "$2")")
    shift 2
  done
  [[ $# -ge 2 ]] || usage
  shift
  command=("$@")
fi

exec 9>"$VEXLO_CACHE/i686-root.lock"
flock 9
trap end_session EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

whole || make_root
[[ ${#command[@]} -gt 0 ]] || { say "ready in $root"; exit 0; }

start_session "${binds[@]}"
status=0
# No display: a program that needs one is given it by its caller.
env -u DISPLAY -u WAYLAND_DISPLAY VEXLO_I686_ROOT="$root" VEXLO_I686_PREFIX="$prefix" "${command[@]}" 9>&- || status=$?
exit $status
