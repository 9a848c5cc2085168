#!/usr/bin/env bash
# Builds the Debian package and checks it the way a user gets it: installs it with apt-get,
# validates the installed desktop entry and AppStream metainfo, starts the installed program
# as the desktop entry does under Xvfb (with a local service address on a port of its own),
# checks that the program started the service, ends the program with SIGTERM as a desktop
# session does (exit code 0 expected) and checks that the service ended with it, removes the
# package and checks that none of its files is left. Needs root or sudo; refuses to run when the package is
# installed already.
#   BUILD_DIR   an already configured build directory to package from (CI passes the one the
#               tests were built in); default: build-package, configured here with the
#               programs only
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build-package}
app_id=example.video_resolver.VideoResolver
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi

say() { echo "package-check: $*"; }
fail() {
  echo "package-check: FAILED: $*" >&2
  exit 1
}

"$root/scripts/setup.sh"
if dpkg-query -W -f='${Status}' video-resolver 2>/dev/null | grep -q "install ok installed"; then
  fail "video-resolver is installed already; remove it first (this check installs and removes it)"
fi

say "building the package in $build_dir"
if [[ -z "${BUILD_DIR:-}" || ! -f "$build_dir/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVR_BUILD_TESTS=OFF \
    -DVR_BUILD_BENCH=OFF -DVR_WERROR="${VR_WERROR:-OFF}" >/dev/null
fi
cmake --build "$build_dir" -- -j"$(nproc)"
rm -f "$build_dir"/video-resolver_*.deb
(cd "$build_dir" && cpack -G DEB >/dev/null)
deb=$(ls "$build_dir"/video-resolver_*.deb)
say "built $(basename "$deb")"
dpkg-deb --field "$deb" Depends | grep -q "libqt6widgets6" || fail "no library dependencies worked out"
# The player plugin's own libraries (Qt Multimedia) come with the package although the program
# itself does not link them.
dpkg-deb --field "$deb" Depends | grep -q "libqt6multimedia6" || fail "the player plugin's libraries are not depended on"

work=$(mktemp -d)
xvfb_pid=""
program_pid=""
cleanup() {
  [[ -n "$program_pid" ]] && kill "$program_pid" 2>/dev/null
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
  return 0
}
trap cleanup EXIT

say "installing"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get install -y -qq "$deb" >/dev/null
dpkg -L video-resolver | sort >"$work/files"
for path in /usr/bin/video-resolver /usr/bin/video-resolver-service /usr/bin/video-resolver-launch \
  "/usr/share/applications/$app_id.desktop" "/usr/share/metainfo/$app_id.metainfo.xml" \
  /usr/share/icons/hicolor/256x256/apps/video-resolver.png /usr/lib/video-resolver/player-multimedia.so; do
  grep -qx "$path" "$work/files" || fail "$path is not in the package"
  [[ -e "$path" ]] || fail "$path was not installed"
done
# The player plugin, beside the program where it looks for it, finds every library it needs.
if ldd /usr/lib/video-resolver/player-multimedia.so | grep -q "not found"; then
  fail "the player plugin misses libraries: $(ldd /usr/lib/video-resolver/player-multimedia.so | grep 'not found')"
fi
# Each man page in English and Chinese, rendered as man renders it (Chinese: UTF-8, with groff's
# Chinese line breaking), within a time limit and without a troff error.
for page in video-resolver video-resolver-service video-resolver-launch; do
  for directory in man1 zh_CN/man1; do
    path=/usr/share/man/$directory/$page.1.gz
    grep -qx "$path" "$work/files" || fail "$path is not in the package"
    heading=NAME
    [[ $directory == zh_CN/* ]] && heading=名称
    rendered=$(zcat "$path" | preconv -e UTF-8 | timeout 20 groff -mtty-char -Tutf8 -mandoc -P-cbou 2>"$work/troff") ||
      fail "man page $path does not render: $(cat "$work/troff")"
    grep -q "^$heading" <<<"$rendered" || fail "man page $path has no $heading section"
    ! grep -q "error" "$work/troff" || fail "man page $path: $(cat "$work/troff")"
  done
done
grep -q "^Exec=video-resolver$" "/usr/share/applications/$app_id.desktop" ||
  fail "the desktop entry does not run video-resolver itself"

say "validating the desktop entry and the metainfo"
desktop-file-validate "/usr/share/applications/$app_id.desktop"
appstreamcli validate --no-net "/usr/share/metainfo/$app_id.metainfo.xml"

say "answers without a display"
/usr/bin/video-resolver --help | grep -q -- "--service" || fail "--help says nothing of --service"
set +e
VIDEO_RESOLVER_SERVICE=ftp://nowhere/ /usr/bin/video-resolver >/dev/null 2>&1
status=$?
set -e
((status == 2)) || fail "a bad service address gave exit code $status, not 2"

say "starting the installed program under Xvfb"
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
exec 3>&-
for ((i = 0; i < 100; i++)); do
  [[ -s "$work/display" ]] && break
  sleep 0.1
done
[[ -s "$work/display" ]] || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"
# A port nothing listens on, for the local service the program starts.
port=""
for ((i = 0; i < 50; i++)); do
  candidate=$((20000 + RANDOM % 30000))
  if ! (exec 4<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
    port=$candidate
    break
  fi
done
[[ -n "$port" ]] || fail "no free port"
mkdir -m 700 "$work/runtime"
HOME="$work" XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/runtime" \
  VIDEO_RESOLVER_SERVICE="http://127.0.0.1:$port/" QT_QPA_PLATFORM=xcb video-resolver >"$work/program.log" 2>&1 &
program_pid=$!
window=""
for ((i = 0; i < 100; i++)); do
  window=$(xdotool search --name "视频地址解析" 2>/dev/null | head -1 || true)
  [[ -n "$window" ]] && break
  sleep 0.1
done
[[ -n "$window" ]] || fail "no window appeared: $(cat "$work/program.log")"
say "window $window: $(xdotool getwindowname "$window"), $(xdotool getwindowgeometry "$window" | tr '\n' ' ')"
for ((i = 0; i < 100; i++)); do
  (exec 4<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
(exec 4<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || fail "the program started no service on port $port: $(cat "$work/program.log")"
service_pid=$(pgrep -f -- "--stop-when-unlocked $work/runtime/" || true)
[[ -n "$service_pid" ]] || fail "no service that ends with the program"
[[ $(readlink "/proc/$service_pid/exe") == /usr/bin/video-resolver-service ]] ||
  fail "the service is not the installed one: $(readlink "/proc/$service_pid/exe")"
sleep 3
kill -0 "$program_pid" 2>/dev/null || fail "the program did not stay up: $(cat "$work/program.log")"
say "ending it with SIGTERM"
kill -TERM "$program_pid"
set +e
wait "$program_pid"
status=$?
set -e
program_pid=""
((status == 0)) || fail "the program ended with exit code $status: $(cat "$work/program.log")"
for ((i = 0; i < 50; i++)); do
  (exec 4<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
  sleep 0.1
done
! (exec 4<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || fail "the service still runs after the program ended"
! kill -0 "$service_pid" 2>/dev/null || [[ $(awk '{print $3}' "/proc/$service_pid/stat" 2>/dev/null) == Z ]] ||
  fail "the service process $service_pid still runs after the program ended"
say "the launcher kept for the old name runs the program"
video-resolver-launch --help | grep -q -- "--service" || fail "video-resolver-launch --help did not reach the program"

say "removing"
$SUDO apt-get remove -y -qq video-resolver >/dev/null
if dpkg-query -W -f='${Status}' video-resolver 2>/dev/null | grep -q "install ok installed"; then
  fail "the package is still installed"
fi
left=0
while IFS= read -r path; do
  if [[ -f "$path" || -L "$path" ]]; then
    echo "left behind: $path" >&2
    left=1
  fi
done <"$work/files"
((left == 0)) || fail "files of the package were left behind"
say "passed"
