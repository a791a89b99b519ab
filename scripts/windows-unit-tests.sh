#!/usr/bin/env bash
# Runs the portable unit tests (class library, form-description parser, button pack, picture
# classes), built for x86_64 Windows, under wine64: a Wine prefix of their own under
# build/wine-unit/ (made once, then reused), their own wineserver and their own Xvfb
# (-noreset, a free display), both stopped by process id at the end.
# Usage: scripts/windows-unit-tests.sh   (after scripts/build-windows.sh win64, or on its own)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/deps.sh test >/dev/null

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[ -x "$wine" ] || { echo "wine64 is not installed" >&2; exit 1; }

jobs=${LAUNCHER_JOBS:-$(nproc)}
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j "$jobs" --target windows_unit_tests

state=$root/build/wine-unit
mkdir -p "$state"
export WINEPREFIX=$state/prefix WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko installer prompts while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="

xvfb_pid="" server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    # The prefix's own processes (its services) first, then the server we started, by its pid.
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

# Our own X server on a free display, which it picks and writes out once it listens.
rm -f "$state/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -noreset -nolisten tcp 3>"$state/display" 2>"$state/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 300); do
  [ -s "$state/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
[ -s "$state/display" ] || { echo "Xvfb did not start:" >&2; cat "$state/xvfb.log" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$state/display")

# Our own wineserver, persistent while the tests run, stopped by pid.
"$wineserver" -f -p >"$state/wineserver.log" 2>&1 &
server_pid=$!
if [ ! -f "$WINEPREFIX/.made" ]; then
  echo "Making the Wine prefix (once)"
  "$wine" wineboot -u >"$state/wineboot.log" 2>&1
  # Message boxes would otherwise wait for a window manager that is not there.
  "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  touch "$WINEPREFIX/.made"
fi

# Wine's services start with the first program and outlive it, holding whatever output it had:
# they get a file of their own, and each test writes to a file, never to a pipe.
"$wine" cmd /c exit >"$state/services.log" 2>&1 </dev/null

failed=()
while read -r test; do
  [ -n "$test" ] || continue
  name=$(basename "$test" .exe)
  echo "--- $name (wine64)"
  status=0
  timeout 300 "$wine" "$test" --gtest_brief=1 >"$state/$name.log" 2>&1 </dev/null || status=$?
  tr -d '\r' <"$state/$name.log" | grep -v 'fixme:' || true
  [ "$status" -eq 0 ] && grep -q '^\[  PASSED  \]' "$state/$name.log" || failed+=("$name")
done < build/win64/windows-tests.txt

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED under wine64: ${failed[*]} (logs in build/wine-unit/)" >&2
  exit 1
fi
echo "All Windows unit tests passed under wine64."
