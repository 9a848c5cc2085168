#!/usr/bin/env bash
# Builds the fuzz targets with clang (address and undefined-behaviour sanitizers plus
# coverage instrumentation) and runs each for a while from its committed seeds, after
# replaying the saved regression inputs.
#   FUZZ_SECONDS=60           time per target
#   FUZZ_TARGETS="a b"        which targets (default: all seven)
#   BUILD_DIR=...             build directory (default: build-fuzz at the top of the tree)
# New inputs go to a scratch corpus under the build directory, never into the committed seeds.
# Exits non-zero when a target finds a crash, a leak, a time-out or a broken invariant; the
# input is saved as $BUILD_DIR/fuzz-artifacts/<target>/crash-* (or leak-*, timeout-*).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
targets=${FUZZ_TARGETS:-"base_fuzz text_util_fuzz url_parts_fuzz json_document_fuzz response_parse_fuzz page_examine_fuzz
  stream_manifest_fuzz media_facts_fuzz"}

CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S "$root" -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVR_SANITIZE=address,undefined -DVR_BUILD_FUZZ=ON \
  -DVR_BUILD_APP=OFF -DVR_BUILD_TESTS=OFF -DVR_BUILD_BENCH=OFF -DVR_WERROR="${VR_WERROR:-OFF}" >/dev/null
cmake --build "$build_dir" --target fuzzers -- -j"${FUZZ_BUILD_JOBS:-2}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for target in $targets; do
  exe="$build_dir/tests/fuzz/$target"
  seeds="$root/tests/fuzz/corpus/$target"
  regressions="$root/tests/fuzz/regressions/$target"
  artifacts="$build_dir/fuzz-artifacts/$target"
  scratch="$build_dir/fuzz-corpus/$target"
  log="$build_dir/fuzz-artifacts/$target.log"
  rm -rf "$artifacts"
  mkdir -p "$artifacts" "$scratch"
  if compgen -G "$regressions/*" >/dev/null; then
    echo "== $target: saved regression inputs"
    if ! "$exe" -artifact_prefix="$artifacts/" "$regressions"/* >"$log" 2>&1; then
      tail -n 40 "$log"
      echo "$target: a saved regression input fails again" >&2
      status=1
      continue
    fi
  fi
  echo "== $target: ${seconds}s from the seeds"
  if ! "$exe" -max_total_time="$seconds" -timeout=10 -max_len=8192 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$scratch" "$seeds" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "$target: found a problem; the input is in $artifacts" >&2
    status=1
    continue
  fi
  grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|stat::new_units_added|Done)' "$log" || true
done
exit $status
