#!/usr/bin/env bash
# Installs, builds and runs the test suites: native unit tests (CTest), page modules (node --test
# with jsdom) and end-to-end tests of the real program under its own Xvfb display.
#   tools/run-tests.sh [native|page|e2e]      (no argument: all three, as CI runs them)
# Builds only what the suites asked for need; exits 0 only when each of them passed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
suites=(native page e2e)
case "${1:-}" in
  "") ;;
  native | page | e2e) suites=("$1") ;;
  *) echo "usage: $0 [native|page|e2e]" >&2; exit 2 ;;
esac
[ $# -le 1 ] || { echo "usage: $0 [native|page|e2e]" >&2; exit 2; }
wants() { [[ " ${suites[*]} " == *" $1 "* ]]; }

"$root/tools/install-deps.sh" || exit 1
# shellcheck source=tools/node-env.sh
. "$root/tools/node-env.sh"
echo "node: $(command -v node) $(node --version)"
if wants e2e; then
  "$root/tools/build.sh" --e2e || exit 1
elif wants native; then
  "$root/tools/build.sh" || exit 1
else
  "$root/tools/vendor-assets.sh" || exit 1 # the page's third-party files, which page tests load
fi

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

# Test files by name (Node.js 22 takes no folder for --test, Node.js 20 no pattern).
shopt -s globstar
failed=0
if wants native; then
  echo "== native unit tests"
  ctest --test-dir "$root/build" --output-on-failure --timeout 120 || failed=1  # a hang fails; tests take seconds, the fuzzers set their own
fi
if wants page; then
  echo "== page module tests"
  node --test tests/js/**/*.test.js || failed=1
fi
if wants e2e; then
  echo "== end-to-end tests"
  node --test --test-concurrency=1 tests/e2e/**/*.test.js || failed=1
fi
exit $failed
