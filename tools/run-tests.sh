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
# native: all of build/; e2e: only the programs its tests run (tools/build.sh says which)
if wants native; then "$root/tools/build.sh" || exit 1; fi
if wants e2e; then "$root/tools/build.sh" --e2e || exit 1; fi
if ! wants native && ! wants e2e; then
  "$root/tools/vendor-assets.sh" || exit 1 # the page's third-party files, which page tests load
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/mervolant-tests.XXXXXX")
services=()
cleanup() {
  for pid in "${services[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A display of our own, so tests never touch the user's desktop: Xvfb takes the first number that
# is free (its lock file, its socket on disk and its abstract socket, which a run in another /tmp
# would share) and tells it on a pipe of ours; its log is this run's own.
if wants e2e; then
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  services+=($!)
  number=""
  for _ in $(seq 1 100); do
    number=$(tr -dc 0-9 <"$work/display")
    [ -n "$number" ] && break
    kill -0 "${services[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$number" ]; then
    echo "run-tests.sh: the test display (Xvfb) did not start; its log:" >&2
    sed 's/^/  /' "$work/xvfb.log" >&2
    exit 1
  fi
  export DISPLAY=":$number"
  echo "display: $DISPLAY (Xvfb log $work/xvfb.log while the run lasts)"
fi

# What each suite skipped, as "suite<TAB>name<TAB>why" lines, listed at the end.
skips="$work/skipped"
: >"$skips"
# Node's suites: their own report on the terminal, and one line per skipped test for the list.
node_suite() { # suite name, node --test arguments...
  local suite=$1; shift
  node --test --test-reporter=spec --test-reporter-destination=stdout \
    --test-reporter="$root/tools/skips-reporter.js" --test-reporter-destination="$work/$suite.skips" "$@"
  local rc=$?
  if [ -f "$work/$suite.skips" ]; then sed "s/^/$suite\t/" "$work/$suite.skips" >>"$skips"; fi
  return $rc
}

# Test files by name (Node.js 22 takes no folder for --test, Node.js 20 no pattern).
shopt -s globstar
failed=0
if wants native; then
  echo "== native unit tests"
  # A hang fails; tests take seconds, the fuzzers set their own.
  ctest --test-dir "$root/build" --output-on-failure --timeout 120 --output-junit "$work/native.xml" || failed=1
  if [ -f "$work/native.xml" ]; then
    node -e '
      const xml = require("fs").readFileSync(process.argv[1], "utf8");
      const unescape = (s) => s.replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&quot;/g, "\"").replace(/&apos;/g, "\x27").replace(/&amp;/g, "&");
      for (const m of xml.matchAll(/<testcase name="([^"]*)"[^>]*?(?:\/>|>([\s\S]*?)<\/testcase>)/g)) {
        if (!/<skipped/.test(m[2] || "")) continue;
        // GoogleTest prints the reason on the line after "Skipped".
        const out = /: Skipped\n([^\n]*)/.exec(unescape(m[2]));
        console.log(["native", "", unescape(m[1]), out ? out[1] : "skipped"].join("\t"));
      }' "$work/native.xml" >>"$skips" || failed=1
  fi
fi
if wants page; then
  echo "== page module tests"
  node_suite page tests/js/**/*.test.js || failed=1
fi
if wants e2e; then
  echo "== end-to-end tests"
  node_suite e2e --test-concurrency=1 tests/e2e/**/*.test.js || failed=1
fi

count=$(wc -l <"$skips")
if [ "$count" -gt 0 ]; then
  echo "== skipped: $count (each with why; the README says what a full run needs)"
  awk -F '\t' '{ printf "  %s: %s%s — %s\n", $1, ($2 == "" ? "" : $2 ": "), $3, $4 }' "$skips"
else
  echo "== skipped: none"
fi
[ $failed = 0 ] && echo "== every suite passed" || echo "== a suite failed" >&2
exit $failed
