#!/usr/bin/env bash
# Installs, builds and starts the terminal together with the demo tenant server on loopback.
# In the terminal type the address http://127.0.0.1:8787, then e-mail demo@mervolant.test and
# password demo1234. The demo server stops when the terminal's window is closed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh"
"$root/tools/build.sh"

port=${MERVOLANT_DEMO_PORT:-8787}
node "$root/tools/tenant-server/server.js" --port "$port" &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "no display: start the terminal from a desktop session (or set DISPLAY)" >&2
  exit 1
fi
echo "tenant server: http://127.0.0.1:$port  (demo@mervolant.test / demo1234)"
"$root/build/mervolant"
