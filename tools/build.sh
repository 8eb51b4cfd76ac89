#!/usr/bin/env bash
# Builds the terminal and everything beside it in build/: the program, its unit tests and fuzzers,
# the scale tools and the benchmarks' bare window.
#   tools/build.sh          all of build/
#   tools/build.sh --e2e    what the end-to-end tests and the benchmarks run, and no more: in build/
#                           the program, the scale simulator and the bare window; the variant that
#                           end-to-end tests drive (build-e2e/) and that variant as version 1.0.9
#                           (build-e2e-next/), the release that the update tests install
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ "${1:-}" != "--e2e" ]; then
  cmake --build "$root/build" -j "$jobs"
  exit 0
fi
cmake --build "$root/build" -j "$jobs" --target mervolant scale-sim bare-engine
cmake -S "$root" -B "$root/build-e2e" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMERVOLANT_AUTOMATION=ON -DMERVOLANT_TESTS=OFF >/dev/null
cmake --build "$root/build-e2e" -j "$jobs" --target mervolant
# The same program as the next release, which the update tests install over the one above.
cmake -S "$root" -B "$root/build-e2e-next" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMERVOLANT_AUTOMATION=ON -DMERVOLANT_TESTS=OFF \
  -DMERVOLANT_TEST_VERSION=1.0.9 >/dev/null
cmake --build "$root/build-e2e-next" -j "$jobs" --target mervolant
