#!/usr/bin/env bash
# Builds vexlo's Debian package and checks it:
#
#   1. installs what is missing (scripts/install-deps.sh, then the packaging
#      tools: dpkg-dev, lintian, debootstrap, desktop-file-utils, appstream)
#   2. builds Release in build/package and makes the .deb with CPack:
#      build/package/package/vexlo_VERSION_ARCH.deb
#   3. runs lintian on it (its whole output is shown; an error fails the run)
#      and validates the desktop entry and the AppStream metadata
#   4. installs the package with apt into a clean Debian 12 root, so that its
#      dependencies come from Debian: a minbase debootstrap, kept in
#      build/package/cache/ as a tarball (with the .debs apt fetched) for
#      later runs, unpacked afresh into build/package/root for each run and
#      removed afterwards
#   5. in that root: vexlo-cli --version, vexlo-cli discover, the programs'
#      libraries all found, man -w for both pages (man-db installed for it),
#      and vexlo under xvfb-run until its window is on the screen
#
# Safe to run again: a root left behind by a run that was killed is
# unmounted and removed first. Needs root for debootstrap, chroot and mount
# (sudo otherwise).
#
#   VEXLO_DEBIAN_MIRROR  the Debian mirror (default http://deb.debian.org/debian)
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/package
cache=$build/cache
root=$PWD/$build/root
mirror=${VEXLO_DEBIAN_MIRROR:-http://deb.debian.org/debian}
suite=bookworm
tools=(dpkg-dev lintian debootstrap desktop-file-utils appstream file)
# What the checks run in the root beside the package: man -w, the virtual
# display and the window lister. Installed after the package, so that they
# do not bring the package's dependencies along before apt has resolved them.
root_tools=(man-db xvfb xauth x11-utils)

say() { echo "package: $*"; }
started=$SECONDS
stage_start=$SECONDS
stage() {
  say "$1 ($((SECONDS - stage_start)) s)"
  stage_start=$SECONDS
}

sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"

# ---- Tools ----
./scripts/install-deps.sh
./scripts/install-deps.sh "${tools[@]}"
stage "tools ready"

# ---- The package ----
# Debian's hardening flags (fortified functions, stack protector, full
# RELRO), without its -g: the programs are stripped. Warnings are not errors
# here, as in any distribution's build: GCC 12 reports false -Wrestrict
# findings in std::string at -O3 with these flags (the development builds
# keep -Werror).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
cxxflags=${cxxflags//-g /}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DVEXLO_BUILD_TESTS=OFF -DVEXLO_BUILD_BENCH=OFF -DVEXLO_WERROR=OFF >/dev/null
cmake --build "$build"
rm -rf "$build/package"
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/package/vexlo_*.deb)
if [[ ${#debs[@]} -ne 1 || ! -f ${debs[0]} ]]; then
  say "cpack made no package in $build/package" >&2
  exit 1
fi
deb=${debs[0]}
stage "built $deb"

echo "--- $(basename "$deb"): $(stat -c %s "$deb") bytes"
dpkg-deb --field "$deb" Package Version Architecture Installed-Size Depends Section
echo "--- its files"
dpkg-deb --contents "$deb" | awk '{print $1, $3, $6}'

# ---- lintian and the validators ----
echo "--- lintian (all tags, pedantic and informational ones included)"
# As an unprivileged user when this runs as root (lintian advises against
# root), on a copy that user can read.
lint=$(mktemp -d)
cp "$deb" "$lint/"
chmod 755 "$lint"
chmod 644 "$lint/$(basename "$deb")"
as_user=()
if [[ $(id -u) -eq 0 ]] && id nobody >/dev/null 2>&1 && command -v runuser >/dev/null; then
  as_user=(runuser -u nobody --)
fi
lintian_status=0
lintian_out=$(cd "$lint" && "${as_user[@]}" lintian --display-info --pedantic --fail-on error \
  "$lint/$(basename "$deb")" 2>&1) || lintian_status=$?
rm -rf "$lint"
echo "${lintian_out:-(nothing to report)}"
if [[ $lintian_status -ne 0 ]]; then
  say "lintian failed on $deb (status $lintian_status)" >&2
  exit 1
fi
desktop-file-validate packaging/linux/vexlo.desktop
appstreamcli validate --no-net --pedantic "$build/packaging/linux/org.example.vexlo.metainfo.xml"
stage "lintian and the validators passed"

# ---- The clean root ----
# Processes whose root is the chroot, unmounts under it, the folder: each
# only when there is one.
mounts_under() { awk -v r="$1" '$2 == r || index($2, r "/") == 1 {print $2}' /proc/mounts | sort -r; }
clean_root() {
  local p m
  [[ -d $root ]] || return 0
  for p in /proc/[0-9]*; do
    if [[ "$(readlink "$p/root" 2>/dev/null || true)" == "$root" ]]; then
      $sudo kill -9 "${p#/proc/}" 2>/dev/null || true
    fi
  done
  for m in $(mounts_under "$root"); do
    $sudo umount "$m" 2>/dev/null || $sudo umount -l "$m"
  done
  if [[ -n "$(mounts_under "$root")" ]]; then
    say "$root still has mounts: left as it is" >&2
    return 1
  fi
  $sudo rm -rf --one-file-system "$root"
}
trap clean_root EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
clean_root

mkdir -p "$cache/archives"
tarball=$cache/debian-$suite-minbase.tar.gz
if [[ -f $tarball ]]; then
  mkdir -p "$root"
  $sudo tar -C "$root" -xzf "$tarball"
else
  say "making a Debian $suite root with debootstrap (once; kept in $tarball)"
  $sudo debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$cache/debootstrap.log" 2>&1 || {
    tail -20 "$cache/debootstrap.log" >&2
    exit 1
  }
  # The point release's updates and the security fixes, as on any Debian 12.
  printf '%s\n' "deb $mirror $suite main" "deb $mirror $suite-updates main" \
    "deb http://deb.debian.org/debian-security $suite-security main" | $sudo tee "$root/etc/apt/sources.list" >/dev/null
  $sudo chroot "$root" apt-get clean
  $sudo tar -C "$root" -czf "$tarball.new" .
  mv "$tarball.new" "$tarball"
  stage "root made"
fi
$sudo mount -t proc proc "$root/proc"
$sudo mkdir -p "$root/dev/shm"
$sudo mount -t tmpfs tmpfs "$root/dev/shm"
$sudo cp /etc/resolv.conf "$root/etc/resolv.conf"
# No service starts in the root.
printf '#!/bin/sh\nexit 101\n' | $sudo tee "$root/usr/sbin/policy-rc.d" >/dev/null
$sudo chmod 755 "$root/usr/sbin/policy-rc.d"
# The .debs of earlier runs, so that apt fetches only what changed.
$sudo cp --link -n "$cache"/archives/*.deb "$root/var/cache/apt/archives/" 2>/dev/null || true
stage "root unpacked"

in_root() { $sudo chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
  DEBIAN_FRONTEND=noninteractive "$@"; }
keep_archives() { cp --link -n "$root"/var/cache/apt/archives/*.deb "$cache/archives/" 2>/dev/null || true; }

in_root apt-get update -qq
$sudo cp "$deb" "$root/tmp/"
in_root apt-get install -y -qq --no-install-recommends "/tmp/$(basename "$deb")" >"$cache/apt-install.log" 2>&1 || {
  keep_archives
  cat "$cache/apt-install.log" >&2
  exit 1
}
keep_archives
stage "installed with apt into the clean root"

echo "--- in the root"
run() {
  echo "\$ $*"
  in_root "$@"
}
run vexlo-cli --version
run vexlo-cli discover
# Every library of both programs is found in the root.
libraries=$(in_root ldd /usr/bin/vexlo-cli /usr/bin/vexlo)
if grep -q 'not found' <<<"$libraries"; then
  grep 'not found' <<<"$libraries" >&2
  say "libraries missing in the root" >&2
  exit 1
fi

in_root apt-get install -y -qq --no-install-recommends "${root_tools[@]}" >"$cache/apt-tools.log" 2>&1 || {
  keep_archives
  cat "$cache/apt-tools.log" >&2
  exit 1
}
keep_archives
run man -w vexlo-cli
run man -w vexlo
# The window: started on a virtual display and looked for by its title
# until it is mapped, for up to a minute (it shows within seconds; the limit
# only ends a run where it never does).
$sudo tee "$root/tmp/show-window.sh" >/dev/null <<'SCRIPT'
vexlo >/tmp/vexlo.log 2>&1 &
pid=$!
tries=0
while [ $tries -lt 600 ]; do
  id=$(xwininfo -root -tree | awk '/"vexlo demo1/ {print $1; exit}')
  if [ -n "$id" ] && xwininfo -id "$id" | grep -q 'Map State: IsViewable'; then
    xwininfo -id "$id" | grep -E 'xwininfo:|Width:|Height:|Map State:'
    kill $pid
    exit 0
  fi
  if ! kill -0 $pid 2>/dev/null; then
    echo "vexlo ended without a window:"
    cat /tmp/vexlo.log
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.1
done
echo "no vexlo window after a minute:"
cat /tmp/vexlo.log
kill $pid
exit 1
SCRIPT
echo "\$ xvfb-run vexlo"
in_root xvfb-run -a -s "-screen 0 1280x1024x24" sh /tmp/show-window.sh
stage "checked in the root"

clean_root
trap - EXIT INT TERM
say "passed in $((SECONDS - started)) s: $deb"
