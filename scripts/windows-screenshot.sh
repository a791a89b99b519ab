#!/usr/bin/env bash
# A screenshot of the Windows program under Wine, for the README: the 64-bit build in a Wine
# prefix of its own (build/wine-shot/, with a font link for the captions' Chinese, as a Chinese
# Windows has), in the end-to-end tests' Wine harness (its own Xvfb and wineserver, stopped by pid).
# Wine starts every new window black, so the artwork's translucent parts show black here.
# Writes build/windows-screenshot.png: the window, where the X server shows it, and a margin of
# 24 pixels around it. The program is stopped by its process id afterwards. A window that does not
# appear is an error, with no screenshot.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
exe=$root/build/windows/x64/Project1.exe
shot=$root/build/windows-screenshot.png
[ -f "$exe" ] || scripts/build-windows.sh win64
scripts/deps.sh windows-test

state=$root/build/wine-shot
wh_root=$root
# shellcheck source=../tests/wine/harness.sh
. tests/wine/harness.sh
# shellcheck source=await-window.sh
. scripts/await-window.sh
wh_session "$state" 1920x1080
if [ ! -f "$wh_prefix/.font-link" ]; then
  wh_wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
    /v 'MS Sans Serif' /t REG_MULTI_SZ /d 'wqy-microhei.ttc,WenQuanYi Micro Hei' /f >/dev/null 2>&1
  touch "$wh_prefix/.font-link"
fi

program_pid="" search_pid=""
# The program first (by its process id), then the harness's wineserver and Xvfb.
stop_program() {
  if [ -n "$search_pid" ]; then kill "$search_pid" 2>/dev/null || true; wait "$search_pid" 2>/dev/null || true; fi
  search_pid=""
  [ -n "$program_pid" ] || return 0
  local i state
  kill -TERM "$program_pid" 2>/dev/null || true
  # Ended (gone, or a zombie until it is waited for), else killed after five seconds.
  for i in $(seq 50); do
    state=$(sed 's/.*) //' "/proc/$program_pid/stat" 2>/dev/null | cut -d' ' -f1) || true
    [ -z "$state" ] || [ "$state" = Z ] && break
    [ "$i" = 50 ] && kill -KILL "$program_pid" 2>/dev/null
    sleep 0.1
  done
  wait "$program_pid" 2>/dev/null || true
  program_pid=""
}
trap 'stop_program; wh_stop' EXIT

medium=$state/medium
mkdir -p "$medium"
rm -f "$shot"
# env and Wine's wrapper script each exec the next, so $! is the program's own process.
(cd "$medium" && exec env WINEPREFIX="$wh_prefix" wine "$exe" >"$state/program.log" 2>&1 </dev/null) &
program_pid=$!
await_window "$program_pid" 60 "$state" || {
  if [ $? = 1 ]; then
    program_pid=""
    echo "windows-screenshot.sh: the program ended (exit status $ended_status) before its window appeared; no screenshot" >&2
    tr -d '\r' <"$state/program.log" | tail -n 20 >&2
  else
    echo "windows-screenshot.sh: no window named \"Setup\" appeared within 60 seconds; no screenshot" >&2
    cat "$state/search.log" >&2
  fi
  exit 1
}

# The window's place and size from the X server, and the screen's size.
info=$(xwininfo -id "$window")
x=$(awk '/Absolute upper-left X:/ {print $NF}' <<<"$info")
y=$(awk '/Absolute upper-left Y:/ {print $NF}' <<<"$info")
w=$(awk '$1 == "Width:" {print $2}' <<<"$info")
h=$(awk '$1 == "Height:" {print $2}' <<<"$info")
screen=$(xwininfo -root)
screen_w=$(awk '$1 == "Width:" {print $2}' <<<"$screen")
screen_h=$(awk '$1 == "Height:" {print $2}' <<<"$screen")
margin=24
left=$((x - margin < 0 ? 0 : x - margin))
top=$((y - margin < 0 ? 0 : y - margin))
right=$((x + w + margin > screen_w ? screen_w : x + w + margin))
bottom=$((y + h + margin > screen_h ? screen_h : y + h + margin))
crop=$((right - left))x$((bottom - top))+$left+$top

# Painted once the window's pixels stop changing.
prev=""
for _ in $(seq 50); do
  now=$(import -window root -crop "${w}x${h}+${x}+${y}" rgb:- 2>/dev/null | md5sum)
  [ "$now" = "$prev" ] && break
  prev=$now
  sleep 0.2
done
xwininfo -id "$window" >/dev/null 2>&1 || { echo "windows-screenshot.sh: the window went away before the screenshot" >&2; exit 1; }
import -window root -crop "$crop" +repage "$shot"
echo "screenshot: $shot (the window ${w}x${h} at $x,$y)"
