#!/usr/bin/env bash
# Sets up the machine, builds everything and starts the tool.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
build_dir=${BUILD_DIR:-$root/build}
if [[ -x "$build_dir/app/video-resolver" ]]; then
  exec "$build_dir/app/video-resolver" "$@"
fi
echo "Built the libraries, tests and benchmarks in $build_dir; the window program is not part of this build yet."
