#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run, test and benchmark.
# Idempotent: when nothing is missing it only checks and returns; `apt-get update`
# runs only when something must be installed.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config git
  # application
  qt6-base-dev qt6-multimedia-dev libqt6svg6 libxcb1-dev qt6-translations-l10n
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  fonts-wqy-microhei
  # web and json libraries (FFmpeg's libraries save HLS and DASH streams; DASH manifests are read
  # with libxml2, listed below)
  libcurl4-openssl-dev libssl-dev duktape-dev libavformat-dev libavcodec-dev libavutil-dev
  # parsing service (Boost.Beast and Asio are header-only; gumbo parses pages; libidn2 makes
  # international host names ASCII; libxml2's HTML parser is measured against gumbo in
  # bench/parse_bench)
  libgumbo-dev libboost-dev libidn2-dev libxml2-dev
  # the service asks yt-dlp for pages it cannot read itself (optional at run time; Debian's is
  # old for today's big sites: see the README for a current one)
  yt-dlp
  # tests, fixtures and benchmarks (nginx for the deployment and download tests, zlib for the load
  # program)
  libgtest-dev libgmock-dev libcpp-httplib-dev libbenchmark-dev nlohmann-json3-dev zlib1g-dev
  openssl tinyproxy ffmpeg xvfb xauth nginx nginx-light
  # screenshots of the windows (scripts/screenshots.sh; xdotool is listed below)
  imagemagick
  # a real clipboard manager (xfsettingsd) on a bus of its own, and xclip to read the clipboard
  xfce4-settings dbus-daemon xclip
  # the Debian package and its check (scripts/package-check.sh)
  dpkg-dev desktop-file-utils appstream xdotool procps
  # sanitizers and fuzzing; clang-tidy (scripts/tidy.sh)
  clang libclang-rt-14-dev clang-tidy
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "setup: done"
