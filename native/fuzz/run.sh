#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own build folder and runs each one for a
# bounded time. A crash, a sanitizer report or a failed check stops the script with a non-zero
# exit; the input that caused it is kept under the build folder's artifacts/.
#
#   native/fuzz/run.sh                 # 30 s per target, build in /tmp/qvn-fuzz
#   QVN_FUZZ_SECONDS=300 native/fuzz/run.sh
#
# Needs clang with C++23 <expected> and libFuzzer: Debian packages clang-19, libclang-rt-19-dev.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${QVN_FUZZ_BUILD:-/tmp/qvn-fuzz}"
seconds="${QVN_FUZZ_SECONDS:-30}"

cxx="${QVN_FUZZ_CXX:-}"
if [[ -z "$cxx" ]]; then
  for candidate in clang++-19 clang++-18 clang++-17; do
    if command -v "$candidate" >/dev/null; then cxx="$candidate"; break; fi
  done
fi
if [[ -z "$cxx" ]]; then
  echo "fuzz: no clang++ with C++23 found (apt-get install clang-19 libclang-rt-19-dev)" >&2
  exit 2
fi

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$here" -B "$build" "${generator[@]}" -DQVN_FUZZ=ON -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"

mkdir -p "$build/artifacts"
# One target at a time would take their times end to end: they run side by side, each printing
# its report when it ends.
fuzz_one() {
  local target=$1
  # New inputs go to the build folder's corpus; the seeds in the tree stay as they are.
  local corpus="$build/corpus/$target" report status
  mkdir -p "$corpus"
  report=$("$build/fuzz_$target" -max_total_time="$seconds" -timeout=10 -max_len=8192 \
    -dict="$here/json.dict" -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 \
    "$corpus" "$here/corpus/$target" 2>&1) && status=0 || status=$?
  echo "fuzz: $target for ${seconds}s"
  tail -n 12 <<<"$report"
  if [[ $status -ne 0 ]]; then
    echo "fuzz: $target failed (exit $status); see $build/artifacts" >&2
  fi
  return "$status"
}
pids=()
for target in command_args offline_path json_writer; do
  fuzz_one "$target" &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
if ((failed)); then exit 1; fi
echo "fuzz: all targets ran ${seconds}s without a finding"
