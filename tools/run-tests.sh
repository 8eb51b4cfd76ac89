#!/usr/bin/env bash
# Installs, builds and runs every test suite: native unit tests (CTest), page modules (node --test
# with jsdom) and end-to-end tests of the real program under its own Xvfb display.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/tools/install-deps.sh" || exit 1
"$root/tools/build.sh" --e2e || exit 1

services=()
cleanup() { for pid in "${services[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

# A display of our own, so tests never touch the user's desktop.
display=""
for n in $(seq 90 120); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free X display number" >&2; exit 1; }
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/tmp/mervolant-xvfb.log 2>&1 &
services+=($!)
for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
export DISPLAY="$display"

failed=0
echo "== native unit tests"
ctest --test-dir "$root/build" --output-on-failure --timeout 120 || failed=1  # a hang fails; tests take seconds, the fuzzers set their own
echo "== page module tests"
node --test tests/js/ || failed=1
echo "== end-to-end tests"
node --test --test-concurrency=1 tests/e2e/ || failed=1
exit $failed
