#!/usr/bin/env bash
# Start-up of the Windows program under wine64, in one run:
#   - the size of the shipped PE32 (build/windows/Project1.exe), stripped;
#   - the time from CreateProcess to the first complete paint of the 64-bit build
#     (build/windows/x64/Project1.exe) against paint_reference.exe (one 546x319 window, one
#     BitBlt), interleaved run by run, medians and their ratio (goal: at most 2).
# Measured by the Windows-side test driver in a private Xvfb and Wine prefix; take figures on an
# idle machine. Usage: bench/wine/run.sh [runs]   (default 15)
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-15}
wh_root=$PWD
# shellcheck source=../../tests/wine/harness.sh
. tests/wine/harness.sh
wh_init
trap 'exit 130' INT TERM HUP

x64=build/windows/x64/Project1.exe
pe32=build/windows/Project1.exe
[ -f "$x64" ] && [ -f "$pe32" ] || bash scripts/build-windows.sh
wh_build_tools x86_64

stripped=$wh_build/Project1.stripped.exe
i686-w64-mingw32-strip -o "$stripped" "$pe32"
echo "PE32 $pe32: $(stat -c %s "$pe32") bytes, stripped $(stat -c %s "$stripped") bytes"

wh_start_x 1920x1080
wh_start_wine
mkdir -p "$wh_build/bench-cwd"
wh_wine "$(wh_winpath "$wh_bin/x86_64/launcher_driver.exe")" paint-time "$runs" \
  "$(wh_winpath "$wh_bin/x86_64/paint_reference.exe")" "$(wh_winpath "$x64")" "$(wh_winpath "$wh_build/bench-cwd")"
