#!/usr/bin/env bash
# Runs every test: native unit tests (ctest), web unit tests (Vitest), the check of the web
# application's floors (dependency-cruiser), and the end-to-end tests that drive the real window
# under a virtual display. Every suite runs even when an earlier one failed; the exit code says
# whether all passed.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build/native}
export BUILD_DIR QVN_CLIENT="$PWD/$BUILD_DIR/src/lib/quorvane"
# The web build that `make` embedded; the tests must not build another one under it.
export QVN_WEB_DIST="$PWD/web/dist"
failed=()

suite() {
  local name=$1
  shift
  echo "=== $name"
  if "$@"; then echo "=== $name: passed"; else echo "=== $name: FAILED"; failed+=("$name"); fi
}

suite "native unit tests" ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"
suite "formatting of native code (clang-format)" bash scripts/check-native.sh format
suite "bug patterns of native code (clang-tidy)" bash scripts/check-native.sh tidy
suite "web unit tests" bash -c 'cd web && npx vitest run'
# The web application's floors and the absence of import circles (.dependency-cruiser.cjs).
suite "floors of the web application" npx depcruise web/src --config .dependency-cruiser.cjs
suite "local service contract tests" bash -c 'cd local-service && npm test'
if [[ -f native/fuzz/run.sh ]]; then
  suite "fuzzing (bounded)" env QVN_FUZZ_BUILD="$PWD/build/fuzz" bash native/fuzz/run.sh
fi
suite "type checks of the test code" bash -c 'cd e2e && npx tsc --noEmit -p tsconfig.json && cd ../local-service && npm run --silent typecheck'
suite "lint (ESLint)" npm run --silent lint
suite "formatting (Prettier, clang-format)" npm run --silent format:check
suite "end-to-end tests" xvfb-run -a -s "-screen 0 1280x800x24" bash -c 'cd e2e && npx vitest run'

if ((${#failed[@]})); then
  echo "failed suites: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
