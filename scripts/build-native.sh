#!/usr/bin/env bash
# Configures the native build when it is not configured for this profile and web build yet, then
# builds it; Ninja rebuilds only what changed (the embedded assets when a file of web/dist did,
# CMake itself when a CMakeLists.txt did).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build/native}
PROFILE=${PROFILE:-local}
dist="$PWD/web/dist"
cache="$BUILD_DIR/CMakeCache.txt"

configured() {
  [[ -f "$BUILD_DIR/build.ninja" && -f "$cache" ]] &&
    grep -qxF "QVN_PROFILE:STRING=$PROFILE" "$cache" &&
    grep -qxF "QVN_WEB_DIST:PATH=$dist" "$cache"
}

if ! configured; then
  cmake -S native -B "$BUILD_DIR" -G Ninja -DQVN_PROFILE="$PROFILE" -DQVN_WEB_DIST="$dist"
fi
cmake --build "$BUILD_DIR"
