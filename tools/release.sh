#!/usr/bin/env bash
# Makes a release of the terminal and installs it for the current user.
#
#   tools/release.sh make --secret-key KEY.sec --public-key KEY.pub --endpoint URL --base-url URL
#                         [--notes FILE] [--out DIR] [--build-dir DIR] [--install]
#     Builds the Release executable with that public key and manifest address, signs it with
#     minisign (the trusted comment carries "version:<version>") and writes into DIR (dist/):
#       mervolant-<version>-linux-x86_64          the package: the executable itself
#       mervolant-<version>-linux-x86_64.minisig  its signature
#       latest.json                               the manifest, to be served at URL
#     The manifest offers the package under the platform key "linux-x86_64-elf" at
#     <base-url>/mervolant-<version>-linux-x86_64. With --install the new executable is also
#     installed for the current user.
#
#   tools/release.sh install EXECUTABLE
#     Per-user install: the executable goes to ~/.local/lib/mervolant/mervolant (the one file that
#     an update replaces), a link to it to ~/.local/bin/mervolant, the menu entry to
#     ~/.local/share/applications/com.vosk.receive.desktop and the icons into the hicolor theme.
#     XDG_DATA_HOME is honoured for the menu entry and the icons.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
app_id=com.vosk.receive

die() { echo "release.sh: $*" >&2; exit 1; }

install_for_user() {
  local exe=$1
  [ -f "$exe" ] || die "no such executable: $exe"
  head -c 4 "$exe" | cmp -s - <(printf '\177ELF') || die "not an executable: $exe"
  local lib="$HOME/.local/lib/mervolant" bin="$HOME/.local/bin"
  local data="${XDG_DATA_HOME:-$HOME/.local/share}"
  mkdir -p "$lib" "$bin" "$data/applications"
  # Written beside the old file and renamed over it, as the update itself does: a running
  # terminal keeps its file, and a half-copied file never takes the name.
  local tmp
  tmp=$(mktemp "$lib/.mervolant.install-XXXXXX")
  cp "$exe" "$tmp"
  chmod 0755 "$tmp"
  sync "$tmp" 2>/dev/null || true
  mv -f "$tmp" "$lib/mervolant"
  ln -sfn "$lib/mervolant" "$bin/mervolant"
  local size
  for size in 32 128 256; do
    local src="$root/icons/${size}x${size}.png"
    [ "$size" = 256 ] && src="$root/icons/128x128@2x.png"
    mkdir -p "$data/icons/hicolor/${size}x${size}/apps"
    cp "$src" "$data/icons/hicolor/${size}x${size}/apps/$app_id.png"
  done
  cat >"$data/applications/$app_id.desktop" <<EOF
[Desktop Entry]
Type=Application
Version=1.5
Name=Mervolant
Name[ar]=Mervolant — محطة استلام المشتريات
Comment=Mervolant Purchase Receiving Terminal
Exec=$lib/mervolant
Icon=$app_id
Terminal=false
Categories=Office;Finance;
StartupNotify=true
StartupWMClass=mervolant
EOF
  command -v update-desktop-database >/dev/null 2>&1 && update-desktop-database -q "$data/applications" 2>/dev/null || true
  command -v gtk-update-icon-cache >/dev/null 2>&1 && gtk-update-icon-cache -q -t "$data/icons/hicolor" 2>/dev/null || true
  echo "installed $lib/mervolant"
}

make_release() {
  local secret="" public="" endpoint="" base_url="" notes="" out="$root/dist" build="$root/build-release" install=0
  while [ $# -gt 0 ]; do
    case "$1" in
      --secret-key) secret=$2; shift 2 ;;
      --public-key) public=$2; shift 2 ;;
      --endpoint) endpoint=$2; shift 2 ;;
      --base-url) base_url=${2%/}; shift 2 ;;
      --notes) notes=$2; shift 2 ;;
      --out) out=$2; shift 2 ;;
      --build-dir) build=$2; shift 2 ;;
      --install) install=1; shift ;;
      *) die "unknown option: $1" ;;
    esac
  done
  [ -n "$secret" ] && [ -n "$public" ] && [ -n "$endpoint" ] && [ -n "$base_url" ] ||
    die "make needs --secret-key, --public-key, --endpoint and --base-url"
  [ -f "$secret" ] || die "no such secret key: $secret"
  [ -f "$public" ] || die "no such public key: $public"
  case "$endpoint" in https://*/vosk-receive-app/latest.json) ;; *) die "the endpoint must be https://<host>/vosk-receive-app/latest.json" ;; esac
  command -v minisign >/dev/null || die "minisign is not installed"

  local pubkey
  pubkey=$(base64 -w0 "$public")
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMERVOLANT_TESTS=OFF -DMERVOLANT_AUTOMATION=OFF \
    -DMERVOLANT_DEVTOOLS=OFF -DMERVOLANT_UPDATE_PUBKEY="$pubkey" -DMERVOLANT_UPDATE_ENDPOINT="$endpoint" >/dev/null
  cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target mervolant
  local version
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  [ -n "$version" ] || die "cannot read the version from $build"

  mkdir -p "$out"
  local name="mervolant-$version-linux-x86_64"
  cp "$build/mervolant" "$out/$name"
  strip --strip-debug "$out/$name" 2>/dev/null || true
  # The key's secret is asked for by minisign unless the key has none.
  minisign -S -s "$secret" -m "$out/$name" -x "$out/$name.minisig" \
    -t "$(printf 'timestamp:%s\tfile:%s\tversion:%s' "$(date +%s)" "$name" "$version")"
  minisign -V -p "$public" -m "$out/$name" -x "$out/$name.minisig" -q || die "the signature does not verify"

  NOTES_FILE="$notes" VERSION="$version" URL="$base_url/$name" SIG="$(base64 -w0 "$out/$name.minisig")" \
    node -e '
      const fs = require("fs");
      const m = { version: process.env.VERSION };
      if (process.env.NOTES_FILE) m.notes = fs.readFileSync(process.env.NOTES_FILE, "utf8");
      m.pub_date = new Date().toISOString().replace(/\.\d+Z$/, "Z");
      m.platforms = { "linux-x86_64-elf": { url: process.env.URL, signature: process.env.SIG } };
      process.stdout.write(JSON.stringify(m, null, 2) + "\n");
    ' >"$out/latest.json"
  echo "release $version in $out: $name, $name.minisig, latest.json"
  if [ "$install" = 1 ]; then install_for_user "$out/$name"; fi
}

case "${1:-}" in
  make) shift; make_release "$@" ;;
  install) [ $# -eq 2 ] || die "usage: release.sh install EXECUTABLE"; install_for_user "$2" ;;
  *) die "usage: release.sh make ... | release.sh install EXECUTABLE (see the top of this file)" ;;
esac
