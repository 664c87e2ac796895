#!/usr/bin/env bash
# Runs the browser tests of the window against a built program.
# Usage: tests/web/run.sh [BUILD_DIR]   (default: build)
# Needs node, npm and Debian's chromium. Uses the fixed ports 8000 and 5000: run it alone.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$repo/build}" && pwd)"

cd "$here"
if [[ ! -d node_modules/playwright-core ]]; then
  npm ci --no-audit --no-fund
fi
export DOCEXTRACT_BUILD_DIR="$build"
exec node --test --test-concurrency=1 window.test.js
