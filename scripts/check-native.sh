#!/usr/bin/env bash
# The native code's static checks, one per call, so each is its own suite of scripts/test.sh:
#   check-native.sh format   clang-format over native/, nothing written (.clang-format)
#   check-native.sh tidy     clang-tidy's bug patterns over the program's own sources
#                            (.clang-tidy), in parallel, on the build's compile_commands.json
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build/native}

case ${1:-} in
  format)
    find native -type f \( -name '*.cpp' -o -name '*.cc' -o -name '*.h' -o -name '*.hpp' \) -print0 |
      xargs -0 clang-format-19 --dry-run --Werror
    ;;
  tidy)
    # The tests and benchmarks are left out: their Google Test macros make each file cost minutes.
    # Files generated into the build tree are left out too.
    run-clang-tidy-19 -quiet -p "$BUILD_DIR" -j "$(nproc)" -header-filter "^$PWD/native/" \
      "^$PWD/native/(src|config)/.*\.cpp$" 2>&1 |
      grep -vE '^[0-9]+ warnings? generated\.$|^\[ *[0-9]+/[0-9]+\]\[|^$'
    exit "${PIPESTATUS[0]}"
    ;;
  *)
    echo "usage: $0 format|tidy" >&2
    exit 2
    ;;
esac
