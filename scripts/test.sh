#!/usr/bin/env bash
# Installs what is missing, builds the program and its tests twice (plain into build/, and under
# AddressSanitizer + UndefinedBehaviorSanitizer into build-asan/) and runs every test: the C++
# suites inside a private D-Bus session with an unlocked gnome-keyring, then the browser tests.
# Every option is passed explicitly, so a folder configured by hand for something else is set
# back; a build without tests fails instead of passing with nothing run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh --tests

build() {  # build <folder> [cmake options...]
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOCEXTRACT_TESTS=ON \
    -DDOCEXTRACT_BENCH=OFF -DDOCEXTRACT_FUZZ=OFF "$@" >/dev/null
  cmake --build "$dir"
}

build build -DDOCEXTRACT_SANITIZE=OFF
build build-asan -DDOCEXTRACT_SANITIZE=ON

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

count() { ctest --test-dir "$1" -N | sed -n 's/^Total Tests: //p'; }
plain=$(count build)
asan=$(count build-asan)
echo "=== $plain C++ tests in the plain build, $asan under the sanitizers"
status=0
if [[ "$plain" != "$asan" || "$plain" -eq 0 ]]; then
  echo "the two builds must hold the same, non-zero number of tests" >&2
  status=1
fi

echo "=== C++ tests"
bash scripts/with-keyring.sh ctest --test-dir build --output-on-failure --no-tests=error -j2 ||
  status=1
echo "=== C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
bash scripts/with-keyring.sh ctest --test-dir build-asan --output-on-failure --no-tests=error -j2 ||
  status=1
echo "=== Browser tests"
bash tests/web/run.sh "$root/build" || status=1
exit $status
