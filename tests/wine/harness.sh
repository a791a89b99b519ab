# A private Wine for the Windows programs' tests, sourced by scripts/wine-tests.sh and bench/wine/run.sh.
#   wh_build_tools ARCH        Windows-side test programs for i686 or x86_64 -> $wh_bin/ARCH/
#   wh_start_x WxH             Xvfb -noreset on a free display (-displayfd); exports DISPLAY
#   wh_start_wine [ROOT]       the prefix (made once, then reused) and a persistent wineserver;
#                              with ROOT, inside that chroot
#   wh_wine [ROOT] ARGS...     runs wine ARGS (in the chroot ROOT when given)
#   wh_stop                    stops, by process id, everything started here; waits for Wine's own
#                              helper processes of this prefix to end
#   wh_session STATE WxH       for a script of its own: wh_init with the prefix under STATE, our
#                              Xvfb, the wineserver and Wine's services already running
# Callers set wh_root (the checkout), then call wh_init; wh_stop runs on exit.

wh_init() {
  wh_build=$wh_root/build/wine
  wh_bin=$wh_build/bin
  wh_prefix=${wh_prefix:-$wh_build/prefix}
  wh_x_pid="" wh_server_pid="" wh_server_root=""
  mkdir -p "$wh_build"
  export WINEDEBUG=-all
  # No Mono or Gecko installer dialogs while the prefix is made: the launcher needs neither.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  trap wh_stop EXIT
}

wh_log() { printf '[wine] %s\n' "$*"; }

# Z:\... path of a host path, as Wine's default Z: drive maps /.
wh_winpath() {
  local p
  p=$(realpath "$1")
  printf 'Z:%s' "${p//\//\\}"
}

wh_build_tools() {
  local arch=$1 dir=$wh_build/tools-$1
  local log=$wh_build/tools-$1.log
  # shellcheck source=../../cmake/toolchains/mingw-configure.sh
  . "$wh_root/cmake/toolchains/mingw-configure.sh"
  if [ ! -f "$dir/build.ninja" ] || [ "$(cat "$dir/.toolchain-key" 2>/dev/null)" != "$(mingw_toolchain_key)" ]; then
    mingw_configure "$dir" -S "$wh_root/tests/wine" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$wh_root/cmake/toolchains/mingw-w64-$arch.cmake" >"$log" 2>&1 ||
      { cat "$log"; return 1; }
  fi
  cmake --build "$dir" -j "${LAUNCHER_JOBS:-2}" >"$log" 2>&1 || { cat "$log"; return 1; }
  mkdir -p "$wh_bin/$arch"
  cp "$dir/launcher_driver.exe" "$dir/paint_reference.exe" "$wh_bin/$arch/"
  # The stand-in installers carry the names the launcher opens.
  local name=Velor_amd64.exe
  [ "$arch" = i686 ] && name=Velor_x86.exe
  cp "$dir/velor_stub.exe" "$wh_bin/$name"
}

wh_start_x() {
  local log=$wh_build/xvfb.log fd display
  # Xvfb writes the display number it found free to fd 1, which is the pipe read here.
  exec {fd}< <(exec Xvfb -displayfd 1 -noreset -nolisten tcp -screen 0 "${1}x24" 2>"$log")
  wh_x_pid=$!
  if ! read -r -t 30 -u "$fd" display; then
    exec {fd}<&-
    wh_log "Xvfb did not start:"
    cat "$log"
    return 1
  fi
  exec {fd}<&-
  export DISPLAY=:$display
}

wh_stop_x() {
  [ -n "$wh_x_pid" ] || return 0
  kill "$wh_x_pid" 2>/dev/null || true
  wait "$wh_x_pid" 2>/dev/null || true
  wh_x_pid=""
}

# wh_cmd [ROOT] NAME: sets the array wh_argv to the command line that runs Wine's command NAME
# (wine, wineserver, wineboot) for this harness, on the host or in the chroot ROOT.
wh_cmd() {
  local root=""
  if [ $# -gt 1 ]; then root=$1; shift; fi
  if [ -n "$root" ]; then
    wh_argv=(chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/bin:/bin DISPLAY="$DISPLAY"
      WINEPREFIX=/root/prefix WINEDEBUG="$WINEDEBUG" WINEDLLOVERRIDES="$WINEDLLOVERRIDES" "$1")
  else
    wh_argv=(env WINEPREFIX="$wh_prefix" "$1")
  fi
}

# wh_wine [ROOT] ARGS...: wine ARGS, on the host or in the chroot ROOT (a directory).
wh_wine() {
  local root=""
  if [ -d "$1" ]; then root=$1; shift; fi
  wh_cmd ${root:+"$root"} wine
  "${wh_argv[@]}" "$@"
}

# Starts a persistent wineserver for the prefix and makes the prefix once: wineboot, then windows
# that are not managed by a window manager (else every message box waits for one).
wh_start_wine() {
  local root=${1:-} prefix=$wh_prefix
  [ -n "$root" ] && prefix=$root/root/prefix
  mkdir -p "$prefix"
  wh_server_root=$root
  wh_cmd ${root:+"$root"} wineserver
  # chroot, env and Wine's wrapper script each exec the next, so $! is the server's own id.
  "${wh_argv[@]}" -f -p >"$wh_build/wineserver.log" 2>&1 &
  wh_server_pid=$!
  # Wait until it holds its lock: a client that finds no server starts one of its own, which
  # would give way to this one only once the lock is taken.
  local i
  for i in $(seq 300); do
    grep -q "POSIX *ADVISORY *WRITE *$wh_server_pid " /proc/locks && break
    if ! kill -0 "$wh_server_pid" 2>/dev/null || [ "$i" = 300 ]; then
      wh_log "wineserver did not start:"
      cat "$wh_build/wineserver.log"
      return 1
    fi
    sleep 0.1
  done
  if [ ! -f "$prefix/.launcher-ready" ]; then
    wh_log "making the Wine prefix ${prefix#"$wh_root"/} (once)"
    wh_cmd ${root:+"$root"} wineboot
    if ! "${wh_argv[@]}" -u >"$wh_build/wineboot.log" 2>&1 ||
      ! wh_wine ${root:+"$root"} reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f \
        >>"$wh_build/wineboot.log" 2>&1; then
      wh_log "could not make the prefix:"
      tail -n 20 "$wh_build/wineboot.log"
      return 1
    fi
    touch "$prefix/.launcher-ready"
  fi
  # Wine's services start with the first program and outlive it, holding whatever output it
  # had: they are started here, with a file of their own, so that no test's program races
  # their start and no later program's pipe stays open.
  wh_wine ${root:+"$root"} cmd /c exit >"$wh_build/services.log" 2>&1 </dev/null || {
    wh_log "Wine's services did not start:"
    cat "$wh_build/services.log"
    return 1
  }
}

# Processes of this prefix still alive, in the chroot ROOT when given: Wine's helpers (services,
# explorer, winedevice) that a program started.
wh_prefix_pids() {
  local prefix=$1 root=/ f pid
  [ -n "${2:-}" ] && root=$(realpath "$2")
  for f in /proc/[0-9]*/environ; do
    pid=${f#/proc/}
    pid=${pid%/environ}
    [ "$pid" = $$ ] && continue
    [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$root" ] || continue
    { tr '\0' '\n' <"$f"; } 2>/dev/null | grep -qxF "WINEPREFIX=$prefix" && echo "$pid"
  done
  return 0
}

wh_stop_wine() {
  [ -n "$wh_server_pid" ] || return 0
  local prefix=$wh_prefix pid=$wh_server_pid i left
  [ -n "$wh_server_root" ] && prefix=/root/prefix
  wh_server_pid=""
  # Our server ends its clients, Wine's helpers included (they outlive a server that merely
  # exits), then itself.
  wh_cmd ${wh_server_root:+"$wh_server_root"} wineserver
  kill -0 "$pid" 2>/dev/null && "${wh_argv[@]}" -k >/dev/null 2>&1 || true
  for i in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    [ "$i" = 100 ] && kill -KILL "$pid" 2>/dev/null
    sleep 0.1
  done
  wait "$pid" 2>/dev/null || true
  for i in $(seq 50); do
    left=$(wh_prefix_pids "$prefix" "$wh_server_root")
    [ -z "$left" ] && return 0
    sleep 0.1
  done
  wh_log "still running after their wineserver ended, so stopped: $(echo $left)"
  kill -KILL $left 2>/dev/null || true
}

wh_stop() {
  wh_stop_wine
  wh_stop_x
}

# A session for a script of its own: its prefix under STATE, with Wine's services running.
wh_session() {
  local state=$1 geometry=$2
  mkdir -p "$state"
  wh_prefix=$state/prefix
  wh_init
  wh_start_x "$geometry"
  wh_start_wine
}
