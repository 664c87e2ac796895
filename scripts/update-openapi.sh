#!/usr/bin/env bash
# Writes docs/openapi.json anew from the API's description of itself (src/app/openapi.cc), after
# a change to a route, a document type, a reply or a limit; the test that compares the two then
# passes again. Commit the file with the change.
# Usage: scripts/update-openapi.sh [BUILD_DIR]   (default: build, configured with the tests)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_UNITY_BUILD=ON \
    -DDOCEXTRACT_TESTS=ON -DDOCEXTRACT_BENCH=OFF -DDOCEXTRACT_FUZZ=OFF >/dev/null
fi
cmake --build "$build" --target test_app
DOCEXTRACT_UPDATE_OPENAPI=1 "$build/tests/app/test_app" \
  --gtest_filter=OpenApiTest.RepositoryCopyEqualsTheServedDocument
git status --short -- docs/openapi.json
