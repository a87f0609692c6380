#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages that the build and every test need,
# where any is missing. Extra package names given as arguments are installed
# too; one written "name:arch" comes from another architecture, which is
# added to dpkg first where it is missing. Without root and without sudo,
# says which commands to run and stops.
set -euo pipefail

# Build: compiler, zlib, libspng, CLI11. Tests: GoogleTest, the picture tools
# that the PCX reader is compared with and that read the PNG files written,
# and mandoc, whose lint checks the man page.
packages=(cmake make g++ zlib1g-dev libspng-dev libcli11-dev libgtest-dev netpbm imagemagick mandoc
  "$@")
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# The architectures the missing packages need that dpkg does not know yet.
architectures=()
for package in "${missing[@]}"; do
  [[ $package == *:* ]] || continue
  arch=${package##*:}
  if [ "$arch" != "$(dpkg --print-architecture)" ] &&
    ! dpkg --print-foreign-architectures | grep -qx "$arch" &&
    [[ " ${architectures[*]} " != *" $arch "* ]]; then
    architectures+=("$arch")
  fi
done

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "These packages are missing: ${missing[*]}" >&2
    echo "Install them as root, then run this again:" >&2
    for arch in "${architectures[@]}"; do echo "  dpkg --add-architecture $arch" >&2; done
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
for arch in "${architectures[@]}"; do $sudo dpkg --add-architecture "$arch"; done
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
