#!/usr/bin/env bash
# Screenshots of the tool's windows on an Xvfb server of its own (no window manager), driven as
# a user would with xdotool, for comparing the look before and after a change:
#
#   scripts/screenshots.sh <video-resolver program> <output directory> [prefix] [window_shots program] [video]
#
# writes <prefix>main.png (the main window at start), <prefix>message.png (the message of an empty
# Parse), <prefix>close.png (the close confirmation) and <prefix>player.png (the player window with
# an address that cannot be played); with the window_shots program (tests/app/WindowShots.cpp) also
# <prefix>download-{running,finished,error}.png, the download dialog in its states; with a video file
# (any media file; served on loopback by python3's http.server) also the player playing it:
# <prefix>player-fullscreen.png (the whole screen, as playback starts), <prefix>player-window.png
# (after Esc) and <prefix>player-wide.png (the window made 1000 x 600). The service
# address is an unreachable loopback port, so nothing leaves the machine. Needs Xvfb, xdotool and
# ImageMagick's `import`.
set -euo pipefail

program=$(realpath "$1")
out=$(realpath -m "$2")
prefix=${3:-}
shots=${4:+$(realpath "$4")}
video=${5:+$(realpath "$5")}
mkdir -p "$out"

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display number the server picks itself.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb LANG=C.UTF-8

"$program" --service http://127.0.0.1:9/ >"$work/program.log" 2>&1 &
pids+=($!)

window_named() { xdotool search --sync --onlyvisible --name "^$1\$" | head -n1; }
# Clicks at x,y inside window $1, then moves the pointer off every window.
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; xdotool mousemove 1023 767; }
shot() { sleep 0.5; import -window "$1" "$out/$prefix$2.png"; }

main=$(window_named '视频地址解析')
xdotool mousemove 1023 767
shot "$main" main

# A click into the address box empties it; Parse then asks for an address.
click "$main" 226 91
click "$main" 426 91
box=$(window_named '提示 :')
shot "$box" message
xdotool windowfocus --sync "$box" key Return
sleep 0.3

# The close button asks first; Escape leaves the question unanswered.
click "$main" 448 28
box=$(window_named '提示 :')
shot "$box" close
xdotool windowfocus --sync "$box" key Escape
sleep 0.3

# An address in the result box that nothing serves: the player shows why it cannot play it.
click "$main" 240 175
xdotool windowfocus --sync "$main" key ctrl+a type 'http://127.0.0.1:9/clip.mp4'
click "$main" 234 239
player=$(window_named '在线观看')
sleep 2
shot "$player" player
echo "screenshots: $out/${prefix}{main,message,close,player}.png"
if [[ -n "$shots" ]]; then
  "$shots" "$out" "$prefix"
fi

if [[ -n "$video" ]]; then
  # Closing the player by its close control (top right), then playing the video from loopback.
  click "$player" 285 8
  sleep 0.5
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  python3 -m http.server --bind 127.0.0.1 --directory "$(dirname "$video")" "$port" >"$work/http.log" 2>&1 &
  pids+=($!)
  address="http://127.0.0.1:$port/$(basename "$video")"
  for _ in $(seq 50); do
    python3 -c 'import sys, urllib.request; urllib.request.urlopen(sys.argv[1], timeout=1).read(1)' \
      "$address" 2>/dev/null && break
    sleep 0.2
  done
  click "$main" 240 175
  xdotool windowfocus --sync "$main" key ctrl+a type "$address"
  click "$main" 234 239
  player=$(window_named '在线观看')
  sleep 4
  shot root player-fullscreen
  xdotool key Escape
  sleep 1.5
  shot "$player" player-window
  # A wide window (without a window manager nothing maximises a window: it is resized instead).
  xdotool windowmove "$player" 0 0 windowsize "$player" 1000 600
  sleep 1.5
  shot "$player" player-wide
  echo "screenshots: $out/${prefix}player-{fullscreen,window,wide}.png"
fi
