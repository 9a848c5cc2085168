#!/usr/bin/env bash
# Sets up the machine, builds everything, and starts the tool together with the local parsing
# service (stopped again when the tool ends). Arguments go to the tool: --service URL (or
# VIDEO_RESOLVER_SERVICE) chooses another service; a local one is started on its host and port.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
build_dir=${BUILD_DIR:-$root/build}
VR_TOOL="$build_dir/app/video-resolver" VR_SERVICE="$build_dir/service/video-resolver-service" \
  VR_SERVICE_LOG="$build_dir/video-resolver-service.log" exec "$build_dir/video-resolver-launch" "$@"
