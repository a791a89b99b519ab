# The Windows program started under Wine from a mounted image's top folder: its driver button
# must open the image's own Drivers\Velor_amd64.exe. Sourced by tests/medium/run.sh, whose
# mount_image, work folder and clean-up it uses; Wine itself is the private one of
# tests/wine/harness.sh (its own Xvfb, prefix and wineserver, all stopped by process id).
#
# The image for this check is made with real (tiny) Windows programs as its driver installers,
# through make-medium.sh --product-files: tests/medium/marker_stub.c, which leaves a marker
# naming the path it was started from in MEDIUM_MARKER_DIR, since the image is read-only.
#
# The program that ships is the PE32; it runs where Wine can run 32-bit programs (wine32).
# Elsewhere the 64-bit build of the same sources, build/windows/x64/Project1.exe, is started
# from the image's folder instead, and the log says so.

# medium_under_wine: 0 when the check passed, 1 when it failed.
medium_under_wine() {
  local products=$work/wine-products out=$work/wine-out mount=$work/wine markers=$work/wine-markers
  mkdir -p "$products/Drivers" "$markers"
  x86_64-w64-mingw32-gcc -std=c11 -O2 -Wall -Wextra -Werror -mwindows -static \
    -o "$products/Drivers/Velor_amd64.exe" tests/medium/marker_stub.c
  i686-w64-mingw32-gcc -std=c11 -O2 -Wall -Wextra -Werror -mwindows -static \
    -o "$products/Drivers/Velor_x86.exe" tests/medium/marker_stub.c
  # The same Windows program as the image under test.
  scripts/make-medium.sh --product-files "$products" --windows-exe build/medium/KVT3086/Project1.exe --out "$out" \
    >"$work/wine-make.log" 2>&1 ||
    { cat "$work/wine-make.log"; return 1; }
  if [ ! -f "$out/KVT3086/Project1.exe" ]; then
    echo "wine: the image has no Project1.exe:"
    cat "$work/wine-make.log"
    return 1
  fi
  mount_image "$out/KVT3086.iso" "$mount"

  local program label
  if dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed'; then
    program=$mount/Project1.exe label="the image's Project1.exe (PE32)"
  else
    program=$root/build/windows/x64/Project1.exe
    label="build/windows/x64/Project1.exe (this machine's Wine runs no 32-bit programs, so not the image's PE32)"
  fi

  wh_root=$root
  # shellcheck source=tests/wine/harness.sh
  . tests/wine/harness.sh
  wh_init
  trap 'wh_stop; cleanup' EXIT
  wh_start_x 1024x768 || return 1
  wh_start_wine || return 1

  echo "wine: starting $label in $mount"
  local launcher_pid
  (cd "$mount" && MEDIUM_MARKER_DIR=$(wh_winpath "$markers") exec env WINEPREFIX="$wh_prefix" wine "$(wh_winpath "$program")") \
    >"$work/wine-launcher.log" 2>&1 &
  launcher_pid=$!

  local ok=1 window="" deadline=$((SECONDS + 60))
  until window=$(xdotool search --onlyvisible --name '^Setup$' 2>/dev/null | head -n1) && [ -n "$window" ]; do
    if ! kill -0 "$launcher_pid" 2>/dev/null || [ $SECONDS -ge $deadline ]; then
      echo "wine: FAILED: no launcher window"
      cat "$work/wine-launcher.log"
      kill "$launcher_pid" 2>/dev/null || true
      return 1
    fi
    sleep 0.1
  done
  # The driver button's middle, in the window's client area.
  xdotool mousemove --window "$window" 424 180 click 1

  local marker=$markers/Velor_amd64.exe.ran
  deadline=$((SECONDS + 60))
  until [ -f "$marker" ] || [ $SECONDS -ge $deadline ]; do sleep 0.1; done
  local expected
  expected="path=$(wh_winpath "$mount/Drivers/Velor_amd64.exe")"
  if [ ! -f "$marker" ]; then
    echo "wine: FAILED: the driver button opened no Drivers\\Velor_amd64.exe; markers: $(ls "$markers")"
    ok=0
  elif ! grep -qixF "$expected" "$marker"; then
    echo "wine: FAILED: the installer started was not the image's: $(head -n1 "$marker"), expected $expected"
    ok=0
  elif [ -n "$(ls "$markers" | grep -v '^Velor_amd64.exe.ran$')" ]; then
    echo "wine: FAILED: something else was started too: $(ls "$markers")"
    ok=0
  else
    echo "wine: the driver button opened $(sed -n 's/^path=//p' "$marker") from the image"
  fi

  # Alt+F4 closes the launcher (Wine turns it into the window's close command); exit code 0.
  # The window may be gone before xdotool sends the keys' releases to it, which it reports as an
  # X error: whether the launcher closed, and how, is what is checked below.
  xdotool key --window "$window" alt+F4 2>/dev/null || true
  deadline=$((SECONDS + 30))
  while kill -0 "$launcher_pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
  if kill -0 "$launcher_pid" 2>/dev/null; then
    echo "wine: FAILED: the launcher did not close on Alt+F4"
    kill "$launcher_pid" 2>/dev/null || true
    ok=0
  elif ! wait "$launcher_pid"; then
    echo "wine: FAILED: the launcher ended with a non-zero exit code"
    ok=0
  fi
  wh_stop
  [ $ok = 1 ]
}
