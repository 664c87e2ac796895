#!/usr/bin/env bash
# Installs what is missing, builds the program and its tests twice and runs every test: the C++
# suites inside a private D-Bus session with an unlocked gnome-keyring, then the browser tests.
#   build/       the program as scripts/run.sh ships it (Release), with the tests
#   build-asan/  the same under AddressSanitizer and UndefinedBehaviorSanitizer (-O2 -g)
# Both runs must execute the same number of tests, and at least one.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
started=$SECONDS
logs=$(mktemp -d "${TMPDIR:-/tmp}/docextract-test.XXXXXX")
trap 'rm -rf "$logs"' EXIT

phase() {  # phase <title>: a heading with the seconds spent so far, wall and CPU
  # `times` counts the processor time of every finished command, compilers and tests included;
  # wall time alone misleads on a machine shared with other work.
  times >"$logs/times"
  local cpu
  cpu=$(awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/)
                       printf "%d", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$logs/times")
  echo "=== $1 ($((SECONDS - started)) s, CPU $cpu s)"
}

phase "Dependencies"
bash scripts/install-deps.sh --tests

# One compiler job per core, fewer when memory is short: a unity batch compiled under the
# sanitizers takes up to about 1.5 GiB.
cores=$(nproc)
mem_gib=$(awk '/^MemAvailable:/ { print int($2 / 1048576) }' /proc/meminfo)
jobs=$((mem_gib / 2 < cores ? mem_gib / 2 : cores))
((jobs >= 1)) || jobs=1
# Two tests per core, fewer when memory is short: most of a test's time is spent waiting on
# sockets, child processes and the model stand-ins' pauses, not computing.
test_jobs=$((2 * cores < mem_gib ? 2 * cores : mem_gib))
((test_jobs >= 1)) || test_jobs=1

build() {  # build <folder> <build type> [cmake options...]
  local dir=$1 type=$2
  shift 2
  phase "Build $dir ($type $*)"
  # Every option spelled out, so that nothing an earlier configuration left in the folder
  # carries over.
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DCMAKE_UNITY_BUILD=ON \
    -DDOCEXTRACT_TESTS=ON -DDOCEXTRACT_BENCH=OFF -DDOCEXTRACT_FUZZ=OFF "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

build build Release -DDOCEXTRACT_SANITIZE=OFF
build build-asan RelWithDebInfo -DDOCEXTRACT_SANITIZE=ON

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=0
ran() {  # ran <JUnit report>: how many tests the run executed (its testsuite's tests="N")
  [[ -s "$1" ]] || return 0
  tr '\n\t' '  ' <"$1" | grep -o '<testsuite [^>]*' | grep -o ' tests="[0-9]*"' | head -n 1 | tr -dc '0-9'
}
suite() {  # suite <folder> <title>
  phase "C++ tests: $2"
  rm -f "$1/ctest-junit.xml"  # a report left by an earlier run must not be counted
  bash scripts/with-keyring.sh ctest --test-dir "$1" --output-on-failure --no-tests=error \
    -j "$test_jobs" --output-junit "$root/$1/ctest-junit.xml" || status=1
}

suite build "Release"
suite build-asan "AddressSanitizer and UndefinedBehaviorSanitizer"

plain=$(ran build/ctest-junit.xml)
sanitized=$(ran build-asan/ctest-junit.xml)
echo "C++ tests run: ${plain:-none} in build, ${sanitized:-none} in build-asan"
if [[ -z "$plain" || "$plain" == 0 || "$plain" != "$sanitized" ]]; then
  echo "error: both builds must run the same, non-zero number of tests" >&2
  status=1
fi

phase "Browser tests"
bash tests/web/run.sh "$root/build" || status=1

phase "Done"
exit $status
