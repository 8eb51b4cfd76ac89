#!/usr/bin/env bash
# Copies the page's third-party files (dialog library, Tajawal font) from node_modules into www,
# where the asset generator picks them up. They are installed by `npm ci`, never committed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
nm="$root/node_modules"
[ -d "$nm/sweetalert2/dist" ] || { echo "node_modules missing: run npm ci first" >&2; exit 1; }
mkdir -p "$root/www/vendor" "$root/www/fonts/tajawal"
cp "$nm/sweetalert2/dist/sweetalert2.min.js" "$nm/sweetalert2/dist/sweetalert2.min.css" "$root/www/vendor/"
for w in 400 500 700; do
  for s in arabic latin; do
    cp "$nm/@fontsource/tajawal/files/tajawal-$s-$w-normal.woff2" "$root/www/fonts/tajawal/tajawal-$s-$w.woff2"
  done
done
