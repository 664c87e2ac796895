#!/usr/bin/env bash
# Installs what is missing, builds the program and its tests twice (plain, and under
# AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test: the C++ suites inside a
# private D-Bus session with an unlocked gnome-keyring, then the browser tests.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh --tests

build() {  # build <folder> [cmake options...]
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir"
}

build build
build build-asan -DDOCEXTRACT_SANITIZE=ON

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=0
echo "=== C++ tests"
bash scripts/with-keyring.sh ctest --test-dir build --output-on-failure -j2 || status=1
echo "=== C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
bash scripts/with-keyring.sh ctest --test-dir build-asan --output-on-failure -j2 || status=1
echo "=== Browser tests"
bash tests/web/run.sh "$root/build" || status=1
exit $status
