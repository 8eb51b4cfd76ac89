#!/usr/bin/env bash
# Installs everything the terminal needs to build, run and be tested on Debian 12: system packages
# through apt-get (as root, or with sudo), the Node.js the scripts run (tools/install-node.sh) and
# the page's npm packages (npm ci, pinned in package-lock.json). Safe to run again; it installs only
# what is missing. A user who is not root and has no sudo is told what is missing and the one
# command to run as root, and nothing is changed (exit 1).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libbrotli-dev nlohmann-json3-dev libgtest-dev libsodium-dev
  libcups2-dev libserialport-dev libcurl4-openssl-dev
  xvfb xauth libx11-dev libxtst-dev fonts-dejavu-core
  curl ca-certificates
)
# Each native service's own needs, for building, running and its tests.
scale_packages=(clang libclang-rt-14-dev nftables)
# Printing: the scheduler and a PDF queue with its filters for the tests, poppler-utils to read the
# PDFs, and the fonts that stand in for the families a receipt may name (see src/print/fonts).
print_packages=(cups cups-client cups-daemon cups-filters printer-driver-cups-pdf ghostscript poppler-utils
  fonts-liberation2 fonts-dejavu-core fonts-dejavu-extra fonts-wine fontconfig)
update_packages=(minisign openssl)
# The release kit: its tests check the menu entry with the desktop's own validator and launch it as
# a desktop's launcher does (gio).
release_packages=(desktop-file-utils libglib2.0-bin)
packages+=("${scale_packages[@]}" "${print_packages[@]}" "${update_packages[@]}" "${release_packages[@]}")
# A node and npm to run npm ci with, and to fetch the pinned Node.js with when this one is too old.
command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The receipt fonts' aliases, for every program on the machine (the web view's included).
fonts_conf="$root/src/print/fonts/65-mervolant-receipt-fonts.conf"
fonts_target=/etc/fonts/conf.d/65-mervolant-receipt-fonts.conf
cmp -s "$fonts_conf" "$fonts_target" && fonts_done=1 || fonts_done=0

if [ ${#missing[@]} -gt 0 ] || [ $fonts_done = 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    sudo=""
  elif command -v sudo >/dev/null 2>&1; then
    sudo="sudo"
  else
    steps=()
    if [ ${#missing[@]} -gt 0 ]; then
      echo "missing Debian packages: ${missing[*]}" >&2
      steps+=("apt-get update && apt-get install -y --no-install-recommends ${missing[*]}")
    fi
    if [ $fonts_done = 0 ]; then
      echo "missing: the receipt fonts' aliases in $fonts_target" >&2
      steps+=("install -m 0644 $(printf '%q' "$fonts_conf") $fonts_target && fc-cache -f")
    fi
    joined=$(printf ' && %s' "${steps[@]}")
    joined=${joined# && }
    quote="'\\''"
    echo "installing them needs root, and there is no sudo: run as root" >&2
    echo "  su -c '${joined//\'/$quote}'" >&2
    echo "then run the same command again." >&2
    exit 1
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  if [ $fonts_done = 0 ]; then
    $sudo install -m 0644 "$fonts_conf" "$fonts_target"
    $sudo fc-cache -f >/dev/null 2>&1 || true
  fi
fi

"$root/tools/install-node.sh"
# shellcheck source=tools/node-env.sh
. "$root/tools/node-env.sh"

cd "$root"
# A node_modules that links to another checkout's folder belongs to that checkout: npm ci would
# empty the folder it points at.
if [ -L node_modules ]; then
  :
elif [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
