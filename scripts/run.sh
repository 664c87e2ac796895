#!/usr/bin/env bash
# Installs what is missing, builds the program into build-release/ and starts it. The tests
# build into folders of their own (scripts/test.sh), so the two commands never share a cache.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOCEXTRACT_TESTS=OFF \
  -DDOCEXTRACT_SANITIZE=OFF >/dev/null
cmake --build build-release --target docextract
exec ./build-release/docextract
