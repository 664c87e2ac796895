#!/usr/bin/env bash
# Runs the browser tests of the window, and the check of the API's OpenAPI description, against
# a built program.
# Usage: tests/web/run.sh [BUILD_DIR]   (default: build); runs every tests/web/*.test.js
# Needs node (18 or later), npm and Debian's chromium. Uses the fixed ports 8000 and 5000: run
# it alone.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$repo/build}" && pwd)"

cd "$here"
# Install (again) when a pinned package is missing or another version of it is installed.
stale="$(node -p "Object.entries(require('./package.json').devDependencies).filter(([name, version]) => {
  try { return require('./node_modules/' + name + '/package.json').version !== version } catch (e) { return true }
}).map(([name]) => name).join(' ')")"
if [[ -n "$stale" ]]; then
  npm ci --no-audit --no-fund
fi
export DOCEXTRACT_BUILD_DIR="$build"
# Screenshots of the walks go to a folder of this run unless one is named.
if [[ -z "${DOCEXTRACT_SHOTS_DIR:-}" ]]; then
  DOCEXTRACT_SHOTS_DIR="$(mktemp -d "${TMPDIR:-/tmp}/docextract-shots.XXXXXX")"
  export DOCEXTRACT_SHOTS_DIR
  echo "Screenshots: $DOCEXTRACT_SHOTS_DIR"
fi
# Each file of tests starts its own program on the fixed ports: one file at a time.
status=0
for tests in *.test.js; do
  node --test "$tests" || status=1
done
exit $status
