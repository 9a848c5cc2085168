#!/usr/bin/env bash
# Configures and builds the project into $BUILD_DIR (default: build).
#   VR_SANITIZE=address,undefined  builds with those sanitizers
#   BUILD_TYPE=Debug               another build type (default RelWithDebInfo)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DVR_SANITIZE="${VR_SANITIZE:-}" \
  -DVR_WERROR="${VR_WERROR:-OFF}" >/dev/null
cmake --build "$build_dir" -- -j"$(nproc)"
