#!/usr/bin/env bash
# A screenshot of the Windows program under Wine, for the README: the 64-bit build in a Wine
# prefix of its own (build/wine-shot/, with a font link for the captions' Chinese, as a Chinese
# Windows has), in the end-to-end tests' Wine harness (its own Xvfb and wineserver, stopped by pid).
# Wine starts every new window black, so the artwork's translucent parts show black here.
# Writes build/windows-screenshot.png (the window and a margin around it).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
exe=$root/build/windows/x64/Project1.exe
[ -f "$exe" ] || scripts/build-windows.sh win64

state=$root/build/wine-shot
wh_root=$root
# shellcheck source=../tests/wine/harness.sh
. tests/wine/harness.sh
wh_session "$state" 1920x1080
if [ ! -f "$wh_prefix/.font-link" ]; then
  wh_wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
    /v 'MS Sans Serif' /t REG_MULTI_SZ /d 'wqy-microhei.ttc,WenQuanYi Micro Hei' /f >/dev/null 2>&1
  touch "$wh_prefix/.font-link"
fi

medium=$state/medium
mkdir -p "$medium"
(cd "$medium" && exec env WINEPREFIX="$wh_prefix" wine "$exe" >"$state/program.log" 2>&1 </dev/null) &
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
