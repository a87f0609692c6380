#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages the build and the tests need, where any
# is missing. Extra package names given as arguments are installed too.
set -euo pipefail

packages=(cmake make g++ zlib1g-dev libgtest-dev libcli11-dev "$@")
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
