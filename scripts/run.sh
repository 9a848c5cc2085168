#!/usr/bin/env bash
# Sets up the machine, builds everything, and starts the tool, which starts the local parsing
# service it needs from the build tree (and which ends after the tool). Arguments go to the
# tool: --service URL (or VIDEO_RESOLVER_SERVICE) chooses another service; a local one is
# started on its host and port.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
build_dir=${BUILD_DIR:-$root/build}
VIDEO_RESOLVER_SERVICE_PROGRAM="$build_dir/service/video-resolver-service" exec "$build_dir/app/video-resolver" "$@"
