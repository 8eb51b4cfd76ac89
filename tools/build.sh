#!/usr/bin/env bash
# Builds the terminal (build/) and, with --e2e, the variant that end-to-end tests drive (build-e2e/)
# and that variant as version 1.0.9 (build-e2e-next/), the release that the update tests install.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$jobs"
if [ "${1:-}" = "--e2e" ]; then
  cmake -S "$root" -B "$root/build-e2e" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMERVOLANT_AUTOMATION=ON -DMERVOLANT_TESTS=OFF >/dev/null
  cmake --build "$root/build-e2e" -j "$jobs" --target mervolant
  # The same program as the next release, which the update tests install over the one above.
  cmake -S "$root" -B "$root/build-e2e-next" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMERVOLANT_AUTOMATION=ON -DMERVOLANT_TESTS=OFF \
    -DMERVOLANT_TEST_VERSION=1.0.9 >/dev/null
  cmake --build "$root/build-e2e-next" -j "$jobs" --target mervolant
fi
