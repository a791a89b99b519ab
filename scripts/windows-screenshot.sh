#!/usr/bin/env bash
# A screenshot of the Windows program under Wine, for the README: the 64-bit build in a Wine
# prefix of its own (build/wine-shot/, with a font link for the captions' Chinese, as a Chinese
# Windows has), its own wineserver and Xvfb (-noreset, a free display), both stopped by pid.
# Wine starts every new window black, so the artwork's translucent parts show black here.
# Writes build/windows-screenshot.png (the window and a margin around it).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
exe=$root/build/windows/x64/Project1.exe
[ -f "$exe" ] || scripts/build-windows.sh win64

state=$root/build/wine-shot
mkdir -p "$state"
export WINEPREFIX=$state/prefix WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="

xvfb_pid="" server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    "$wineserver" -k 2>/dev/null || true
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

rm -f "$state/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -noreset -nolisten tcp 3>"$state/display" 2>"$state/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 300); do
  [ -s "$state/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
[ -s "$state/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$state/display")

"$wineserver" -f -p >"$state/wineserver.log" 2>&1 &
server_pid=$!
if [ ! -f "$WINEPREFIX/.made" ]; then
  "$wine" wineboot -u >"$state/wineboot.log" 2>&1 </dev/null
  "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
    /v 'MS Sans Serif' /t REG_MULTI_SZ /d 'wqy-microhei.ttc,WenQuanYi Micro Hei' /f >/dev/null 2>&1
  touch "$WINEPREFIX/.made"
fi
"$wine" cmd /c exit >"$state/services.log" 2>&1 </dev/null

medium=$state/medium
mkdir -p "$medium"
(cd "$medium" && exec "$wine" "$exe" >"$state/program.log" 2>&1 </dev/null) &
# Shown and painted: the window is mapped, then the screen stops changing.
for _ in $(seq 300); do
  xwininfo -root -tree 2>/dev/null | grep -q '"Setup"' && break
  sleep 0.1
done
prev=""
for _ in $(seq 50); do
  sleep 0.2
  now=$(import -window root -crop 546x319+687+380 rgb:- 2>/dev/null | md5sum)
  [ "$now" = "$prev" ] && break
  prev=$now
done
import -window root -crop 594x367+663+356 +repage "$root/build/windows-screenshot.png"
echo "screenshot: $root/build/windows-screenshot.png"
