#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ suites under
# CTest (the end-to-end harness among them, under Xvfb) and the front-end tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
BUILD_DIR=${ZB_BUILD_DIR:-build}
export ZB_CHROMIUM=${ZB_CHROMIUM:-$(command -v chromium || true)}
status=0
xvfb-run -a -s "-screen 0 1600x1000x24" \
  ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" || status=$?
if [ -f web/package.json ]; then
  (cd web && npm test --silent) || status=$?
fi
exit $status
