#!/usr/bin/env bash
# Installs what is missing, builds the program into build-release/ and starts it. The tests
# build into folders of their own (scripts/test.sh), so either script may run first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Every option spelled out, so that nothing an earlier configuration left in the folder carries
# over.
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_UNITY_BUILD=ON \
  -DDOCEXTRACT_TESTS=OFF -DDOCEXTRACT_SANITIZE=OFF -DDOCEXTRACT_BENCH=OFF -DDOCEXTRACT_FUZZ=OFF \
  >/dev/null
cmake --build build-release --target docextract
exec ./build-release/docextract
