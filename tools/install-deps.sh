#!/usr/bin/env bash
# Installs everything the terminal needs to build, run and be tested on Debian 12: system packages
# through apt-get (with sudo when not root) and the page's npm packages (npm ci, pinned in
# package-lock.json). Safe to run again; it installs only what is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libbrotli-dev nlohmann-json3-dev libgtest-dev libsodium-dev
  libcups2-dev libserialport-dev libcurl4-openssl-dev
  xvfb xauth libx11-dev fonts-dejavu-core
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
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The receipt fonts' aliases, for every program on the machine (the web view's included).
fonts_conf="$root/src/print/fonts/65-mervolant-receipt-fonts.conf"
if ! cmp -s "$fonts_conf" /etc/fonts/conf.d/65-mervolant-receipt-fonts.conf; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo install -m 0644 "$fonts_conf" /etc/fonts/conf.d/65-mervolant-receipt-fonts.conf
  $sudo fc-cache -f >/dev/null 2>&1 || true
fi

cd "$root"
# A node_modules that links to another checkout's folder belongs to that checkout: npm ci would
# empty the folder it points at.
if [ -L node_modules ]; then
  :
elif [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
