#!/usr/bin/env bash
# clang-tidy (the root .clang-tidy) over the code of the directories listed below, each source
# compiled as the build compiles it (the build's compile_commands.json), in parallel. Fails on any
# warning, in a source or in a header of these directories; code elsewhere (Qt, generated files,
# other directories) is not reported.
#
#   scripts/tidy.sh [directory...]
#
# checks the listed directories (default: all of `dirs` below). BUILD_DIR (default: build) is a
# configured build tree; its generated headers (uic, moc) are made first. JOBS (default: the
# number of processors) clang-tidy processes run at once. TIDY_CHECKS (e.g.
# "-*,readability-identifier-naming") runs only those checks.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# The directories whose code must pass, one a line.
dirs=(
  app
  base
  bench
  download
  json
  web
  tests/app
  tests/base
  tests/download
  tests/json
  tests/web
)
# Files left out for now, each with the reason.
excluded=(
  # The old extraction, kept word for word as the baseline the page-set benchmarks compare with.
  bench/legacy/LegacyExtract.cpp
  bench/legacy/LegacyExtract.h
)

if (($# > 0)); then dirs=("$@"); fi
build=$(realpath -m "${BUILD_DIR:-build}")
jobs=${JOBS:-$(nproc)}
tidy=$(command -v clang-tidy-14 || command -v clang-tidy || true)
if [[ -z "$tidy" ]]; then
  echo "tidy: clang-tidy is not installed (scripts/setup.sh installs it)" >&2
  exit 2
fi
if [[ ! -f "$build/compile_commands.json" ]]; then
  echo "tidy: no $build/compile_commands.json; configure the build first (scripts/build.sh)" >&2
  exit 2
fi
# Sources include headers that uic and moc write into the build tree.
mapfile -t generators < <(ninja -C "$build" -t targets all 2>/dev/null | sed -n 's/^\([^:]*_autogen\): .*/\1/p')
if ((${#generators[@]} > 0)); then
  cmake --build "$build" --target "${generators[@]}" >/dev/null
fi

# Every file of the directories but the excluded ones: the sources to run on (those the build
# compiles) and the files whose warnings count (sources and headers).
is_excluded() {
  local file
  for file in "${excluded[@]}"; do [[ "$1" == "$root/$file" ]] && return 0; done
  return 1
}
checked=()
for dir in "${dirs[@]}"; do
  while IFS= read -r file; do
    is_excluded "$file" || checked+=("$file")
  done < <(find "$root/$dir" -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
done
mapfile -t compiled < <(python3 -c '
import json, sys
for entry in json.load(open(sys.argv[1])):
    print(entry["file"])
' "$build/compile_commands.json" | sort -u)
sources=()
for file in "${checked[@]}"; do
  [[ "$file" == *.cpp ]] && printf '%s\n' "${compiled[@]}" | grep -qxF "$file" && sources+=("$file")
done
if ((${#sources[@]} == 0)); then
  echo "tidy: nothing to check in ${dirs[*]}" >&2
  exit 2
fi
# clang-tidy reports only what lies in these files (a line filter names every one of them).
filter=$(printf '{"name":"%s"},' "${checked[@]}")
filter="[${filter%,}]"

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
export tidy build filter logs TIDY_CHECKS
run_one() {
  local log
  log="$logs/$(echo "$1" | tr '/' '_').log"
  "$tidy" -p "$build" --quiet --header-filter='.*' --line-filter="$filter" --warnings-as-errors='*' \
    ${TIDY_CHECKS:+--checks="$TIDY_CHECKS"} --extra-arg=-DBOOST_ASIO_HAS_CO_AWAIT=1 \
    --extra-arg=-DBOOST_ASIO_HAS_STD_COROUTINE=1 "$1" \
    >"$log" 2>&1 || { echo "$1" >>"$log.failed"; }
}
export -f run_one
printf '%s\n' "${sources[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$1"' _ {}

failed=0
for log in "$logs"/*.log; do
  if [[ -e "$log.failed" ]]; then
    failed=$((failed + 1))
    grep -v ' warnings\? generated\.$' "$log" || true
  fi
done
echo "tidy: ${#sources[@]} sources in ${dirs[*]}: $((${#sources[@]} - failed)) clean, $failed with findings"
((failed == 0))
