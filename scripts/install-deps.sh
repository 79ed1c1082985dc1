#!/usr/bin/env bash
# Installs, with apt-get, exactly the packages vexlo needs that are missing,
# or of the packages named on its command line those that are missing (the
# other scripts' own tools). Quiet and quick when everything is present.
#
#   scripts/install-deps.sh [PACKAGE]...
set -euo pipefail

packages=("$@")
[[ $# -gt 0 ]] || packages=(
  cmake ninja-build g++
  qt6-base-dev qt6-base-dev-tools libgl1-mesa-dev
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  libkissfft-dev libsndfile1-dev sox time pkg-config
  clang libclang-rt-14-dev
  xvfb xauth imagemagick
)

if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
  echo "install-deps: no apt-get on this machine; install these packages (or their equivalents) by hand:" >&2
  printf '  %s\n' "${packages[@]}" >&2
  exit 1
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "install-deps: installing ${missing[*]}"
sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
