#!/usr/bin/env bash
# Runs every test: native unit tests (ctest), web unit tests (Vitest), the stand-in's contract
# tests, bounded fuzzing, the static checks (formatting, bug patterns, the web application's
# floors, types, lint) beside them, and then the end-to-end tests that drive the real window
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
  local name=$1 started=$SECONDS
  shift
  echo "=== $name"
  if "$@"; then
    echo "=== $name: passed ($((SECONDS - started)) s)"
  else
    echo "=== $name: FAILED ($((SECONDS - started)) s)"
    failed+=("$name")
  fi
}

# The end-to-end files in lanes that run side by side, each a shard of the files under a display
# of its own. The stand-in listens on the profile's fixed loopback ports, so each lane runs in a
# network namespace of its own; where none can be made (no right to), one lane runs them all. A
# lane's output is printed when it ends, whole, so no two interleave.
e2e_lanes() {
  local lanes=1 cores
  cores=$(nproc)
  if ((cores >= 6)); then lanes=3; elif ((cores >= 4)); then lanes=2; fi
  if ((lanes > 1)) && ! unshare --net true 2>/dev/null; then lanes=1; fi
  local run='cd e2e && npx vitest run "$@"'
  if ((lanes == 1)); then
    xvfb-run -a -s "-screen 0 1280x800x24" bash -c "$run" lane
    return
  fi
  echo "in $lanes lanes, each in a network namespace of its own ($cores cores)"
  # The profile's fixed ports lie among the ephemeral ones: a socket bound to port 0 (a relay,
  # s3rver, a driver) or the local end of a connection could take one, and every stand-in the
  # lane starts after it would fail to listen there. Each lane keeps them out of its own range.
  local fixed_ports
  fixed_ports=$(node -e '
    const profile = require("./native/config/profiles/local.json");
    const ports = new Set([profile.controlPort]);
    for (const value of Object.values(profile).flat())
      if (typeof value === "string")
        for (const [, port] of value.matchAll(/:(\d+)(?=\/|$)/g)) ports.add(Number(port));
    console.log([...ports].sort((a, b) => a - b).join(","));')
  local logs pids=() lane status=0
  logs=$(mktemp -d)
  for ((lane = 1; lane <= lanes; lane++)); do
    unshare --net bash -c 'ip link set lo up &&
        { echo "$1" >/proc/sys/net/ipv4/ip_local_reserved_ports; } 2>/dev/null; shift; exec "$@"' \
      lane "$fixed_ports" \
      xvfb-run -a -s "-screen 0 1280x800x24" bash -c "$run" lane --shard="$lane/$lanes" \
      >"$logs/$lane.log" 2>&1 &
    pids+=($!)
  done
  local failing=()
  for ((lane = 1; lane <= lanes; lane++)); do
    if wait "${pids[lane - 1]}"; then
      echo "--- lane $lane of $lanes: passed"
      cat "$logs/$lane.log"
    else
      failing+=("$lane")
    fi
  done
  # Failed lanes last, and their failing tests once more at the very end, where a reader of the
  # log's tail looks first.
  for lane in "${failing[@]}"; do
    echo "--- lane $lane of $lanes: FAILED"
    cat "$logs/$lane.log"
    status=1
  done
  for lane in "${failing[@]}"; do
    echo "--- lane $lane of $lanes failed in:"
    grep -a ' FAIL ' "$logs/$lane.log" | sort -u
  done
  rm -rf "$logs"
  return $status
}

# The static checks time nothing, so they run beside the unit tests; their report follows them.
checks_log=$(mktemp)
checks_failed=$(mktemp)
(
  failed=()
  suite "formatting of native code (clang-format)" bash scripts/check-native.sh format
  suite "bug patterns of native code (clang-tidy)" bash scripts/check-native.sh tidy
  # The web application's floors and the absence of import circles (.dependency-cruiser.cjs).
  suite "floors of the web application" npx depcruise web/src --config .dependency-cruiser.cjs
  suite "type checks of the test code" bash -c 'cd e2e && npx tsc --noEmit -p tsconfig.json && cd ../local-service && npm run --silent typecheck'
  suite "lint (ESLint)" npm run --silent lint
  suite "formatting (Prettier, clang-format)" npm run --silent format:check
  printf '%s\n' "${failed[@]}" >"$checks_failed"
) >"$checks_log" 2>&1 &
checks=$!

suite "native unit tests" ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"
suite "web unit tests" bash -c 'cd web && npx vitest run'
suite "local service contract tests" bash -c 'cd local-service && npm test'
if [[ -f native/fuzz/run.sh ]]; then
  suite "fuzzing (bounded)" env QVN_FUZZ_BUILD="$PWD/build/fuzz" bash native/fuzz/run.sh
fi

wait "$checks"
cat "$checks_log"
while read -r name; do
  if [[ -n "$name" ]]; then failed+=("$name"); fi
done <"$checks_failed"
rm -f "$checks_log" "$checks_failed"

suite "end-to-end tests" e2e_lanes

if ((${#failed[@]})); then
  echo "failed suites: ${failed[*]}"
  exit 1
fi
echo "all suites passed ($SECONDS s)"
