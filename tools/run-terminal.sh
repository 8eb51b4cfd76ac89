#!/usr/bin/env bash
# Installs, builds and starts the terminal together with the demo tenant server on loopback.
# In the terminal type the address http://127.0.0.1:8787, then e-mail demo@mervolant.test and
# password demo1234. The demo server stops when the terminal's window is closed. The terminal opens
# only once the demo server listens: a port that is taken (MERVOLANT_DEMO_PORT, default 8787) ends
# the script at once, before the build, with exit 1, as does a session without a display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# The window needs a desktop session: said before anything is installed or built.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "no display: start the terminal from a desktop session (or set DISPLAY)" >&2
  exit 1
fi
"$root/tools/install-deps.sh"
# shellcheck source=tools/node-env.sh
. "$root/tools/node-env.sh"

port=${MERVOLANT_DEMO_PORT:-8787}
log=$(mktemp)
node "$root/tools/tenant-server/server.js" --port "$port" >"$log" &
server=$!
trap 'kill $server 2>/dev/null || true; rm -f "$log"' EXIT
url=""
for _ in $(seq 1 300); do
  url=$(sed -n 's/^tenant server listening on //p' "$log")
  [ -n "$url" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$url" ]; then
  # Something else answering on the port is what keeps the server from it.
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "port $port is taken: the demo server cannot listen on it. Choose a free port with MERVOLANT_DEMO_PORT, e.g. MERVOLANT_DEMO_PORT=$((port == 8787 ? 8788 : 8787)) $0" >&2
  else
    echo "the demo server did not start listening on port $port (MERVOLANT_DEMO_PORT)" >&2
  fi
  exit 1
fi

# Only the program itself, not the tests, fuzzers and benchmarks that tools/build.sh also makes.
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$(nproc 2>/dev/null || echo 2)" --target mervolant
echo "tenant server: $url  (demo@mervolant.test / demo1234)"
"$root/build/mervolant"
