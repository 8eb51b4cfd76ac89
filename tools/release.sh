#!/usr/bin/env bash
# The release kit: makes a release of the terminal, and installs or uninstalls it for one user.
#
#   tools/release.sh make --version X.Y.Z --secret-key KEY.sec --public-key KEY.pub --endpoint URL
#                         --base-url URL [--notes FILE] [--out DIR] [--build-dir DIR] [--install]
#     Builds the Release executable at that version, with that public key and manifest address,
#     and signs it with minisign (the trusted comment carries "version:<version>"), all in a
#     staging folder of its own; only then does the release enter DIR (dist/), each file under its
#     name in one step and the manifest last:
#       mervolant-<version>-linux-x86_64          the package: the executable itself
#       mervolant-<version>-linux-x86_64.minisig  its signature
#       latest.json                               the manifest, to be served at URL
#       release.sh, icons/, fonts/                what install needs besides the package
#     The version must be newer than the last release: the one in DIR/latest.json, or, when DIR
#     holds no manifest, the source's own version (the version of every build given none). Then,
#     before the build, the secret key must sign a small file that the public key verifies; a key
#     with a password has it asked once, on the terminal (or read as one line from standard input
#     when that is not a terminal), kept in memory and given to minisign on a pipe. Nothing is
#     built or written when either check fails. The manifest offers the package under the platform
#     key "linux-x86_64-elf" at <base-url>/mervolant-<version>-linux-x86_64. With --install the new
#     executable is also installed for the current user.
#
#   DIR/release.sh install DIR/mervolant-<version>-linux-x86_64   (or tools/release.sh install EXE)
#     Per-user install, from DIR alone: the executable goes to ~/.local/lib/mervolant/mervolant (the
#     one file that an update replaces), a link to it to ~/.local/bin/mervolant, the menu entry to
#     ~/.local/share/applications/com.vosk.receive.desktop, the icons into the hicolor theme and the
#     receipt fonts' aliases to ~/.config/fontconfig/conf.d. XDG_DATA_HOME and XDG_CONFIG_HOME are
#     honoured. Names the runtime packages that this machine lacks. The folders it had to create
#     are noted in ~/.local/state/mervolant/created-folders (XDG_STATE_HOME), for uninstall.
#
#   release.sh uninstall
#     Removes what install put for the current user: the program's folder, the link, the menu
#     entry, the icons, the fonts' aliases and the folders install created that are empty again.
#     The clerk's data (the terminal's profile in ~/.local/share/com.vosk.receive, its cache in
#     ~/.cache/com.vosk.receive) stays.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
app_id=com.vosk.receive
fonts_conf=65-mervolant-receipt-fonts.conf
# What a counter machine needs to run the terminal (Debian 12), beside the program itself: its
# libraries, the CA certificates of the update server's HTTPS, the printing system and the fonts
# that stand in for the receipt's families. The README gives the same list as one apt line.
runtime_packages=(libgtk-3-0 libwebkit2gtk-4.1-0 libsodium23 libbrotli1 libcurl4 libcups2 libserialport0
  ca-certificates cups fontconfig fonts-dejavu-core fonts-liberation2 fonts-wine)

die() { echo "release.sh: $*" >&2; exit 1; }

# A version as the terminal compares releases: MAJOR.MINOR.PATCH, each at most nine digits.
version_re='^(0|[1-9][0-9]{0,8})\.(0|[1-9][0-9]{0,8})\.(0|[1-9][0-9]{0,8})$'

# Whether version $1 comes after version $2 (both match version_re).
newer_than() {
  local -a a b
  IFS=. read -r -a a <<<"$1"
  IFS=. read -r -a b <<<"$2"
  local i
  for i in 0 1 2; do
    if ((a[i] > b[i])); then return 0; fi
    if ((a[i] < b[i])); then return 1; fi
  done
  return 1
}

# ------------------------------------------------------------------------------------------------
# Install and uninstall, for the user running this

lib="$HOME/.local/lib/mervolant"
bin_link="$HOME/.local/bin/mervolant"
data="${XDG_DATA_HOME:-$HOME/.local/share}"
config="${XDG_CONFIG_HOME:-$HOME/.config}"
record="${XDG_STATE_HOME:-$HOME/.local/state}/mervolant/created-folders"
desktop_file="$data/applications/$app_id.desktop"
icon_theme="$data/icons/hicolor"
# The icon theme's sizes and, at the same place, the file of icons/ that each takes.
icon_sizes=(32 48 128 256)
icon_files=(32x32.png 48x48.png 128x128.png 128x128@2x.png)
fonts_file="$config/fontconfig/conf.d/$fonts_conf"

# The path as one argument of a menu entry's Exec key: quoted when it holds a character that
# the desktop entry format reserves (inside the quotes ", `, $ and \ take a backslash), "%"
# doubled, and each backslash escaped once more for the key's string value. Fails for a path
# that a menu entry cannot hold (not UTF-8, a line break).
desktop_exec_arg() {
  local p=$1
  case "$p" in *$'\n'* | *$'\r'*) return 1 ;; esac
  printf '%s' "$p" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1 || return 1
  local reserved='[[:space:]"'"'"'\<>~|&;$*?#()`]'
  if [[ $p =~ $reserved ]]; then
    p=${p//\\/\\\\}
    p=${p//\"/\\\"}
    p=${p//\`/\\\`}
    p=${p//\$/\\\$}
    p="\"$p\""
  fi
  p=${p//%/%%}
  p=${p//\\/\\\\}
  printf '%s' "$p"
}

report_missing_packages() {
  if ! command -v dpkg-query >/dev/null 2>&1; then
    echo "release.sh: cannot check the runtime packages (no dpkg-query); the terminal needs: ${runtime_packages[*]}" >&2
    return
  fi
  local installed p missing=()
  # Asked in one go; a package that dpkg has never heard of only makes it exit 1.
  installed=" $(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${runtime_packages[@]}" 2>/dev/null |
    awk '$1 == "ii" { printf "%s ", $2 }' || true)"
  for p in "${runtime_packages[@]}"; do
    [[ $installed == *" $p "* ]] || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  echo "release.sh: this machine lacks packages the terminal needs to run: ${missing[*]}" >&2
  local apt="apt-get install --no-install-recommends ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then
    echo "release.sh: install them with: $apt" >&2
  elif command -v sudo >/dev/null 2>&1; then
    echo "release.sh: install them with: sudo $apt" >&2
  else
    echo "release.sh: install them as root (there is no sudo) with: su -c '$apt'" >&2
  fi
}

# Adds to the array `created` each folder on the way to $1 that neither exists nor is in it
# already, outer ones first; `mkdir "${created[@]}"` then makes them.
plan_dirs() {
  local dir=$1 todo=() d known
  [[ $dir == /* ]] || die "not an absolute path: $dir (HOME and the XDG folders must be absolute)"
  while [ ! -d "$dir" ]; do
    known=0
    for d in "${created[@]}"; do [ "$d" = "$dir" ] && known=1 && break; done
    [ $known = 1 ] && break
    todo=("$dir" "${todo[@]}")
    dir=${dir%/*}
    dir=${dir:-/}
  done
  created+=("${todo[@]}")
}

refresh_icon_cache() {
  # Only a cache that is there already: a new one would be a file that uninstall has to know of.
  if [ -f "$icon_theme/icon-theme.cache" ] && command -v gtk-update-icon-cache >/dev/null 2>&1; then
    gtk-update-icon-cache -q -t "$icon_theme" 2>/dev/null || true
  fi
}

install_for_user() {
  local exe=$1 magic=""
  [ -f "$exe" ] || die "no such executable: $exe"
  LC_ALL=C read -r -N 4 magic <"$exe" || true
  [ "$magic" = $'\177ELF' ] || die "not an executable: $exe"
  # Beside this script in a release folder, else in the source tree.
  local icons="$here/icons" fonts="$here/fonts/$fonts_conf"
  if [ ! -f "$icons/32x32.png" ]; then
    icons="$root/icons"
    fonts="$root/src/print/fonts/$fonts_conf"
  fi
  local f
  for f in "${icon_files[@]/#/$icons/}" "$fonts"; do
    [ -f "$f" ] || die "missing beside the package: $f"
  done
  local exec_arg
  exec_arg=$(desktop_exec_arg "$lib/mervolant") || die "a menu entry cannot name $lib/mervolant (not UTF-8, or a line break)"
  report_missing_packages

  local created=() size
  for f in "$lib" "${bin_link%/*}" "${desktop_file%/*}" "${fonts_file%/*}" "${record%/*}"; do plan_dirs "$f"; done
  for size in "${icon_sizes[@]}"; do plan_dirs "$icon_theme/${size}x${size}/apps"; done
  [ ${#created[@]} -eq 0 ] || mkdir -- "${created[@]}"
  # Written beside the old file and renamed over it, as the update itself does: a running
  # terminal keeps its file, and a half-copied file never takes the name. The copy is held (a
  # shared lock) while it is written; one that nobody holds is what an install cut short left,
  # and goes now, as at the terminal's next start.
  local tmp left held
  for left in "$lib"/.mervolant.install-??????; do
    [ -f "$left" ] && [ ! -L "$left" ] || continue
    flock -xn "$left" rm -f "$left" || true
  done
  tmp=$(mktemp "$lib/.mervolant.install-XXXXXX")
  exec {held}<"$tmp"
  flock -s "$held"
  cp "$exe" "$tmp"
  chmod 0755 "$tmp"
  sync "$tmp" 2>/dev/null || true
  mv -f "$tmp" "$lib/mervolant"
  exec {held}<&-
  ln -sfn "$lib/mervolant" "$bin_link"
  local i
  for i in "${!icon_sizes[@]}"; do
    cp "$icons/${icon_files[i]}" "$icon_theme/${icon_sizes[i]}x${icon_sizes[i]}/apps/$app_id.png"
  done
  cp "$fonts" "$fonts_file"
  # GTK names the window's class after the executable.
  cat >"$desktop_file.tmp" <<DESKTOP
[Desktop Entry]
Type=Application
Version=1.4
Name=Mervolant
Name[ar]=Mervolant — محطة استلام المشتريات
Comment=Mervolant Purchase Receiving Terminal
Exec=$exec_arg
Icon=$app_id
Terminal=false
Categories=Office;Finance;
StartupNotify=true
StartupWMClass=mervolant
DESKTOP
  mv -f "$desktop_file.tmp" "$desktop_file"
  refresh_icon_cache

  # The folders made now, with those an earlier install made.
  if [ -f "$record" ]; then
    local before=()
    mapfile -t before <"$record"
    created+=("${before[@]}")
  fi
  if [ ${#created[@]} -gt 0 ]; then
    printf '%s\n' "${created[@]}" | sort -u >"$record.tmp"
    mv -f "$record.tmp" "$record"
  fi
  echo "installed $lib/mervolant"
}

uninstall_for_user() {
  # The program's folder holds only the executable and what its updates put beside it.
  rm -rf "$lib"
  if [ -L "$bin_link" ] && [ "$(readlink "$bin_link")" = "$lib/mervolant" ]; then rm -f "$bin_link"; fi
  local size icons=()
  for size in "${icon_sizes[@]}"; do icons+=("$icon_theme/${size}x${size}/apps/$app_id.png"); done
  rm -f "$desktop_file" "${icons[@]}" "$fonts_file"
  refresh_icon_cache
  if [ -f "$record" ]; then
    local folders=() folder
    mapfile -t folders < <(sort -r "$record")
    rm -f "$record"
    # A folder before the one holding it; a folder that holds something else now stays.
    for folder in "${folders[@]}"; do
      if [ -n "$folder" ]; then rmdir "$folder" 2>/dev/null || true; fi
    done
  fi
  echo "uninstalled the terminal; the clerk's data stays in $data/$app_id"
}

# ------------------------------------------------------------------------------------------------
# Making a release, in the source tree

# "none" or "password" as the minisign secret key file $1 keeps its key; fails for a file that is
# not one (its second line is the base64 of "Ed", the key derivation's name, ...).
secret_key_protection() {
  local head
  head=$(sed -n 2p "$1" | base64 -d 2>/dev/null | od -An -tx1 | tr -d ' \n') || return 1
  case "${head:0:8}" in
    45640000) echo none ;;
    45645363) echo password ;; # "Sc", scrypt
    *) return 1 ;;
  esac
}

# Signs file $1 (signature $1.minisig) with trusted comment $2, giving minisign the key's password
# (make_release's `password`) on a pipe. What minisign said goes to standard error when it fails.
sign_with_key() {
  local said
  if [ "$protection" = password ]; then
    said=$(printf '%s\n' "$password" | minisign -S -s "$secret" -m "$1" -x "$1.minisig" -t "$2" 2>&1 >/dev/null) && return 0
  else
    said=$(minisign -S -s "$secret" -m "$1" -x "$1.minisig" -t "$2" </dev/null 2>&1 >/dev/null) && return 0
  fi
  printf '%s\n' "$said" | grep -v -e '^Password: *$' -e '^$' >&2 || true
  return 1
}

# Puts the staged file $1 at $2: copied beside it, then renamed over it, so that the name never
# holds a half-copied file.
publish() {
  local part
  part="$(dirname "$2")/.$(basename "$2").part"
  cp "$1" "$part"
  mv -f "$part" "$2"
}

# What a release build needs, checked before the password is asked: the tools, the libraries'
# build files, the Node.js and the npm packages that the install step (tools/install-deps.sh)
# puts there. Stops naming what is missing and that step.
check_make_needs() {
  local missing=() c
  for c in cmake make c++ pkg-config strip minisign node; do
    command -v "$c" >/dev/null 2>&1 || missing+=("the command $c")
  done
  if command -v pkg-config >/dev/null 2>&1; then
    for c in gtk+-3.0 webkit2gtk-4.1 libbrotlienc libbrotlidec libsodium libserialport libcurl nlohmann_json; do
      pkg-config --exists "$c" 2>/dev/null || missing+=("the library $c (its -dev package)")
    done
  fi
  command -v cups-config >/dev/null 2>&1 || missing+=("the library cups (libcups2-dev)")
  local said
  if command -v node >/dev/null 2>&1 && ! said=$(node "$root/tools/node-check.js" "$root/package-lock.json" 2>&1); then
    missing+=("a Node.js the page's tools accept ($said)")
  fi
  # As the install step decides whether npm ci is due.
  if [ ! -L "$root/node_modules" ] && { [ ! -f "$root/node_modules/.package-lock.json" ] ||
    [ "$root/package-lock.json" -nt "$root/node_modules/.package-lock.json" ]; }; then
    missing+=("the npm packages of package-lock.json in $root/node_modules")
  fi
  [ ${#missing[@]} -eq 0 ] && return
  printf 'release.sh: a release build needs what this machine lacks:\n' >&2
  printf '  %s\n' "${missing[@]}" >&2
  die "run the install step first, $root/tools/install-deps.sh (see the README); nothing was built or written"
}

source_version() {
  sed -n 's/^project(mervolant VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt"
}

make_release() {
  local version="" secret="" public="" endpoint="" base_url="" notes="" out="$root/dist" build="$root/build-release" install=0
  while [ $# -gt 0 ]; do
    case "$1" in
      --version) version=$2; shift 2 ;;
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
  [ -f "$root/CMakeLists.txt" ] || die "make runs in the source tree (tools/release.sh)"
  . "$root/tools/node-env.sh" # the Node.js of the install step
  [ -n "$version" ] && [ -n "$secret" ] && [ -n "$public" ] && [ -n "$endpoint" ] && [ -n "$base_url" ] ||
    die "make needs --version, --secret-key, --public-key, --endpoint and --base-url"
  [[ $version =~ $version_re ]] || die "the version must be MAJOR.MINOR.PATCH, e.g. 1.2.0, not \"$version\""
  [ -f "$secret" ] || die "no such secret key: $secret"
  [ -f "$public" ] || die "no such public key: $public"
  # Any file that reads, a pipe too (--notes <(git log …)): read once, before the build, below.
  if [ -n "$notes" ]; then
    [ -e "$notes" ] || die "no such notes file: $notes"
    [ ! -d "$notes" ] && [ -r "$notes" ] || die "cannot read the notes file: $notes"
  fi
  case "$endpoint" in https://*/vosk-receive-app/latest.json) ;; *) die "the endpoint must be https://<host>/vosk-receive-app/latest.json" ;; esac
  check_make_needs

  local last last_from
  if [ -f "$out/latest.json" ]; then
    last_from="$out/latest.json"
    last=$(node -e 'process.stdout.write(String(JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).version))' \
      "$last_from" 2>/dev/null) || die "cannot read the last release's version from $last_from"
  else
    last_from="the source (no $out/latest.json)"
    last=$(source_version)
  fi
  [[ $last =~ $version_re ]] || die "the last release's version \"$last\" (from $last_from) is not MAJOR.MINOR.PATCH"
  newer_than "$version" "$last" || die "$version is not newer than the last release, $last (from $last_from)"

  # The key is checked, and its password taken, before the build: a small file signed with the
  # secret key must verify with the public key.
  local protection password=""
  protection=$(secret_key_protection "$secret") || die "not a minisign secret key: $secret"
  if [ "$protection" = password ]; then
    if [ -t 0 ]; then
      IFS= read -r -s -p "Password of the secret key $secret: " password || [ -n "$password" ] ||
        die "no password given for $secret"
      echo >&2
    else
      IFS= read -r password || [ -n "$password" ] ||
        die "the secret key $secret has a password and there is no terminal to ask it on: give it as one line on standard input"
    fi
  fi
  work=$(mktemp -d "${TMPDIR:-/tmp}/mervolant-release.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  if [ -n "$notes" ]; then
    cat -- "$notes" >"$work/notes" || die "cannot read the notes file: $notes"
  fi
  printf 'a file to check the release key with\n' >"$work/key-check"
  sign_with_key "$work/key-check" "key check" ||
    die "the secret key $secret cannot sign (a wrong password?); nothing was built or written"
  minisign -V -p "$public" -m "$work/key-check" -x "$work/key-check.minisig" -q ||
    die "the public key $public does not verify what the secret key $secret signs; nothing was built or written"

  local pubkey
  pubkey=$(base64 -w0 "$public")
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMERVOLANT_TESTS=OFF -DMERVOLANT_AUTOMATION=OFF \
    -DMERVOLANT_DEVTOOLS=OFF -DMERVOLANT_VERSION="$version" -DMERVOLANT_UPDATE_PUBKEY="$pubkey" \
    -DMERVOLANT_UPDATE_ENDPOINT="$endpoint" >/dev/null
  cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target mervolant

  # The whole release is made in the staging folder, signed and verified there.
  local stage="$work/release" name="mervolant-$version-linux-x86_64"
  mkdir "$stage" "$stage/icons" "$stage/fonts"
  cp "$build/mervolant" "$stage/$name"
  strip --strip-debug "$stage/$name" 2>/dev/null || true
  sign_with_key "$stage/$name" "$(printf 'timestamp:%s\tfile:%s\tversion:%s' "$(date +%s)" "$name" "$version")" ||
    die "signing $name failed; nothing was written to $out"
  password=""
  minisign -V -p "$public" -m "$stage/$name" -x "$stage/$name.minisig" -q ||
    die "the signature does not verify; nothing was written to $out"
  # What install needs besides the package, so that the folder alone installs it.
  cp "$here/release.sh" "$stage/release.sh"
  cp "${icon_files[@]/#/$root/icons/}" "$stage/icons/"
  cp "$root/src/print/fonts/$fonts_conf" "$stage/fonts/"
  NOTES_FILE="${notes:+$work/notes}" VERSION="$version" URL="$base_url/$name" SIG="$(base64 -w0 "$stage/$name.minisig")" \
    node -e '
      const fs = require("fs");
      const m = { version: process.env.VERSION };
      if (process.env.NOTES_FILE) m.notes = fs.readFileSync(process.env.NOTES_FILE, "utf8");
      m.pub_date = new Date().toISOString().replace(/\.\d+Z$/, "Z");
      m.platforms = { "linux-x86_64-elf": { url: process.env.URL, signature: process.env.SIG } };
      process.stdout.write(JSON.stringify(m, null, 2) + "\n");
    ' >"$stage/latest.json"

  # Into the output folder, each file under its name in one step; the manifest last: until it is
  # replaced the folder still describes the previous release.
  mkdir -p "$out/icons" "$out/fonts"
  local f
  for f in "$name" "$name.minisig" "${icon_files[@]/#/icons/}" "fonts/$fonts_conf" release.sh latest.json; do
    if [ "$f" = release.sh ] && [ "$here/release.sh" -ef "$out/release.sh" ]; then continue; fi
    publish "$stage/$f" "$out/$f"
  done
  echo "release $version in $out: $name, $name.minisig, latest.json, release.sh, icons/, fonts/"
  if [ "$install" = 1 ]; then install_for_user "$out/$name"; fi
}

case "${1:-}" in
  make) shift; make_release "$@" ;;
  install) [ $# -eq 2 ] || die "usage: release.sh install EXECUTABLE"; install_for_user "$2" ;;
  uninstall) [ $# -eq 1 ] || die "usage: release.sh uninstall"; uninstall_for_user ;;
  *) die "usage: release.sh make ... | release.sh install EXECUTABLE | release.sh uninstall (see the top of this file)" ;;
esac
