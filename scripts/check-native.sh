#!/usr/bin/env bash
# The native code's static checks, one per call, so each is its own suite of scripts/test.sh:
#   check-native.sh format   clang-format over native/, nothing written (.clang-format)
#   check-native.sh tidy     clang-tidy's bug patterns over native/ (.clang-tidy), in parallel,
#                            on the build's compile_commands.json
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build/native}

case ${1:-} in
  format)
    find native -type f \( -name '*.cpp' -o -name '*.cc' -o -name '*.h' -o -name '*.hpp' \) -print0 |
      xargs -0 clang-format-19 --dry-run --Werror
    ;;
  tidy)
    # The program's own sources get every check. The tests and benchmarks get the bug patterns
    # without the path-sensitive ones: the analyzer costs minutes a file over Google Test's macros,
    # and the optional-access check cannot see that a failed ASSERT ends the test. Files generated
    # into the build tree are left out.
    {
      run-clang-tidy-19 -quiet -p "$BUILD_DIR" -j "$(nproc)" -header-filter "^$PWD/native/" \
        "^$PWD/native/(src|config)/.*\.cpp$" || exit
      run-clang-tidy-19 -quiet -p "$BUILD_DIR" -j "$(nproc)" -header-filter "^$PWD/native/" \
        -checks='-clang-analyzer-*,-bugprone-unchecked-optional-access' \
        "^$PWD/native/(tests|bench)/.*\.cpp$"
    } 2>&1 | grep -vE '^[0-9]+ warnings? generated\.$|^\[ *[0-9]+/[0-9]+\]\[|^$'
    exit "${PIPESTATUS[0]}"
    ;;
  *)
    echo "usage: $0 format|tidy" >&2
    exit 2
    ;;
esac
