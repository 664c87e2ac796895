#!/usr/bin/env bash
# Installs what is missing, builds the program and its tests twice and runs every test: the C++
# suites inside a private D-Bus session with an unlocked gnome-keyring, then the browser tests.
#   build-asan/  the program and every C++ suite under AddressSanitizer and
#                UndefinedBehaviorSanitizer (-O2 -g): the whole suite runs here
#   build/       the program as scripts/run.sh ships it (Release), which the browser tests drive,
#                and the document-reading suite, whose worker limits (the address-space cap)
#                hold only without the sanitizer
# Each run must execute every test its folder lists, and at least one. The whole suite in Release,
# by hand after a run: cmake --build build && bash scripts/with-keyring.sh ctest --test-dir build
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

build() {  # build <folder> <build type> <sanitize ON|OFF> [targets...] (none: everything)
  local dir=$1 type=$2 sanitize=$3
  shift 3
  phase "Build $dir ($type, sanitizers $sanitize${*:+, $*})"
  # Every option spelled out, so that nothing an earlier configuration left in the folder
  # carries over.
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DCMAKE_UNITY_BUILD=ON \
    -DDOCEXTRACT_TESTS=ON -DDOCEXTRACT_BENCH=OFF -DDOCEXTRACT_FUZZ=OFF \
    -DDOCEXTRACT_SANITIZE="$sanitize" >/dev/null
  cmake --build "$dir" -j "$jobs" ${*:+--target "$@"}
}

build build Release OFF docextract test_intake worker_stand_in
build build-asan RelWithDebInfo ON

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=0
ran() {  # ran <JUnit report>: how many tests the run executed (its testsuite's tests="N")
  [[ -s "$1" ]] || return 0
  tr '\n\t' '  ' <"$1" | grep -o '<testsuite [^>]*' | grep -o ' tests="[0-9]*"' | head -n 1 | tr -dc '0-9'
}
listed() {  # listed <folder>: how many tests ctest lists there
  ctest --test-dir "$1" -N | sed -n 's/^Total Tests: *\([0-9]*\)$/\1/p'
}
suite() {  # suite <folder> <title>: runs the folder's tests and checks that all of them ran
  phase "C++ tests: $2"
  local report=$root/$1/ctest-junit.xml
  rm -f "$report"  # a report left by an earlier run must not be counted
  bash scripts/with-keyring.sh ctest --test-dir "$1" --output-on-failure --no-tests=error \
    -j "$test_jobs" --output-junit "$report" || status=1
  local expected run
  expected=$(listed "$1")
  run=$(ran "$report")
  echo "C++ tests run in $1: ${run:-none} of ${expected:-none} listed"
  if [[ -z "$run" || "$run" == 0 || "$run" != "$expected" ]]; then
    echo "error: every listed test must run, and at least one" >&2
    status=1
  fi
}

suite build-asan "every suite under AddressSanitizer and UndefinedBehaviorSanitizer"
suite build/tests/intake "document reading, Release"

phase "Browser tests"
bash tests/web/run.sh "$root/build" || status=1

phase "Done"
exit $status
