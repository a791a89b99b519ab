#!/usr/bin/env bash
# Builds the launcher (release build, build/app) and runs it in a demo installation medium, build/demo-medium.
# On a desktop it simply runs there. Without a display it runs in a private Xvfb, waits for its
# window, writes a screenshot of the screen to build/screenshot.png and ends both again (by
# process id); a window that never appears is an error, with no screenshot.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=await-window.sh
. scripts/await-window.sh
root=$(pwd)

scripts/deps.sh run
cmake --preset app >/dev/null
cmake --build --preset app -j "${LAUNCHER_JOBS:-$(nproc)}" --target Project1

# The medium: the files the buttons open, as small stand-ins, and the program beside them.
medium=$root/build/demo-medium
mkdir -p "$medium/Applications" "$medium/Drivers"
echo "Stand-in for the analyser software's installer package." > "$medium/Applications/KVT3086 Power Analyzer.msi"
echo "Stand-in for the 32-bit USB driver installer." > "$medium/Drivers/Velor_x86.exe"
echo "Stand-in for the 64-bit USB driver installer." > "$medium/Drivers/Velor_amd64.exe"
echo "Stand-in for the user manual." > "$medium/KVT3086_Manual.pdf"
cp build/app/Project1 "$medium/Project1"

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  cd "$medium"
  exec ./Project1
fi

# No usable display: a virtual one, 1024 x 768, on a display number Xvfb picks itself.
shot=$root/build/screenshot.png
rm -f "$shot"
work=$(mktemp -d)
xvfb_pid="" launcher_pid="" search_pid=""
cleanup() {
  local pid
  for pid in $search_pid $launcher_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
  for pid in $search_pid $launcher_pid $xvfb_pid; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
# Xvfb writes the display number it found free to fd 1, which is the pipe read here.
exec {fd}< <(exec Xvfb -displayfd 1 -noreset -nolisten tcp -screen 0 1024x768x24 2>"$work/xvfb.log")
xvfb_pid=$!
display=""
read -r -t 30 -u "$fd" display || true
exec {fd}<&-
[ -n "$display" ] || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=:$display

# A coloured desktop, so that the window's translucent edge shows.
if command -v xsetroot >/dev/null; then
  xsetroot -solid '#3a7f2c'
else
  convert -size 1024x768 xc:"#3a7f2c" "$work/root.png"
  display -window root "$work/root.png" || true  # sets the background, then exits non-zero
fi

(cd "$medium" && exec ./Project1) &
launcher_pid=$!
await_window "$launcher_pid" 30 "$work" || {
  if [ $? = 1 ]; then
    launcher_pid=""
    echo "run.sh: the launcher ended (exit status $ended_status) before its window appeared; no screenshot" >&2
  else
    echo "run.sh: no window named \"Setup\" appeared within 30 seconds; no screenshot" >&2
    cat "$work/search.log" >&2
  fi
  exit 1
}

# Painted once the screen stops changing.
prev=""
for _ in $(seq 50); do
  now=$(xwd -root -silent | md5sum)
  [ "$now" = "$prev" ] && break
  prev=$now
  sleep 0.1
done
xwininfo -id "$window" >/dev/null 2>&1 || { echo "run.sh: the window went away before the screenshot" >&2; exit 1; }
xwd -root -silent | convert xwd:- "$shot"
echo "screenshot: $shot"

kill -TERM "$launcher_pid"
status=0
wait "$launcher_pid" || status=$?
launcher_pid=""
echo "the launcher ended with exit code $status"
