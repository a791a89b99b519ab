#!/usr/bin/env bash
# End-to-end tests of the Windows program under Wine, driven from the Windows side by
# tests/wine/launcher_driver.cpp, each run in a private Xvfb with its own prefix and wineserver:
#   - the 64-bit test vehicle build/windows/x64/Project1.exe under wine64 on this machine, on a
#     1920x1080 screen (every case) and on a 1280x1024 one (placement);
#   - the shipped PE32 build/windows/Project1.exe under WoW64 in a Debian 12 amd64 chroot with
#     wine32:i386 (the driver button must start the amd64 installer), and under pure 32-bit Wine in
#     a Debian 12 i386 chroot (it must start the x86 one). The chroots are made once with
#     debootstrap, as root, and kept in build/wine/chroots/; these runs are skipped, saying why,
#     where this machine cannot run 32-bit x86 code or cannot make them.
# Usage: scripts/wine-tests.sh [DRIVER ARGS...]   (LAUNCHER_WINE_CHROOTS=0 leaves out the chroot runs;
#   with NO_APT=1 chroots not made yet are left out too)
#   DRIVER ARGS go to every run of the driver: case names to run only those, --repeat N to run
#   them N times over (a soak: scripts/wine-tests.sh --repeat 30 closing).
set -euo pipefail
cd "$(dirname "$0")/.."
wh_root=$PWD
# shellcheck source=tests/wine/harness.sh
. tests/wine/harness.sh
scripts/deps.sh test
wh_init
driver_args=("$@")

passed=0 failed=0 skipped=0
mounts=()
cleanup() {
  wh_stop
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[$i]}" 2>/dev/null || true; done
  mounts=()
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

skip() {
  wh_log "SKIPPED: $*"
  skipped=$((skipped + 1))
}

# Tallies one driver run from its closing line; its output goes to the log as it comes.
tally() {
  local out=$1 line
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed, [0-9]+ skipped' "$out" | tail -n1 || true)
  if [ -z "$line" ]; then
    wh_log "the driver ended without its summary"
    failed=$((failed + 1))
    return
  fi
  local p f s
  read -r p _ f _ s _ <<<"${line//,/}"
  passed=$((passed + p)) failed=$((failed + f)) skipped=$((skipped + s))
}

# run_driver LABEL ROOT(or "") ARCH LAUNCHER INSTALLER CASES...: the driver in the running harness.
run_driver() {
  local label=$1 root=$2 arch=$3 launcher=$4 installer=$5
  shift 5
  local out=$wh_build/driver-$label.log work art stubs drv exe
  wh_log "$label: $(basename "$(dirname "$launcher")")/$(basename "$launcher") with the $arch driver on ${DISPLAY}"
  if [ -n "$root" ]; then
    local run=$root/root/run
    rm -rf "$run" && mkdir -p "$run/stubs"
    cp "$wh_bin/$arch/launcher_driver.exe" "$launcher" "$wh_build/artwork.rgba" "$run/"
    cp "$wh_bin"/Velor_*.exe "$run/stubs/"
    drv='Z:\root\run\launcher_driver.exe' exe="Z:\\root\\run\\$(basename "$launcher")"
    work='Z:\root\run\work' art='Z:\root\run\artwork.rgba' stubs='Z:\root\run\stubs'
  else
    rm -rf "$wh_build/work-$label" && mkdir -p "$wh_build/work-$label"
    drv=$(wh_winpath "$wh_bin/$arch/launcher_driver.exe") exe=$(wh_winpath "$launcher")
    work=$(wh_winpath "$wh_build/work-$label") art=$(wh_winpath "$wh_build/artwork.rgba") stubs=$(wh_winpath "$wh_bin")
  fi
  # Into a file, not a pipe: a launcher left running would hold a pipe open.
  wh_wine ${root:+"$root"} "$drv" test "$exe" "$work" "$stubs" "$installer" --art "$art" "$@" ${driver_args[@]+"${driver_args[@]}"} >"$out" 2>&1 || true
  cat "$out"
  tally "$out"
}

x64=build/windows/x64/Project1.exe
pe32=build/windows/Project1.exe
if [ ! -f "$x64" ] || [ ! -f "$pe32" ]; then
  bash scripts/build-windows.sh
fi

wh_log "building the Windows-side test programs"
wh_build_tools x86_64
wh_build_tools i686
convert resources/artwork.png -depth 8 "RGBA:$wh_build/artwork.rgba"

# ---- the 64-bit build on this machine's wine64 ---------------------------------------------------
if [ -f "$x64" ]; then
  wh_start_x 1920x1080
  wh_start_wine
  run_driver x64-1920x1080 "" x86_64 "$PWD/$x64" amd64
  wh_stop
  wh_start_x 1280x1024
  wh_start_wine
  run_driver x64-1280x1024 "" x86_64 "$PWD/$x64" amd64 placement
  wh_stop
else
  skip "$x64 was not built: the Windows build has no program yet"
fi

# ---- the PE32 in chroots ----------------------------------------------------------------------------
# A 32-bit x86 Linux program that only exits 0: whether this kernel runs 32-bit code at all.
can_run_32bit() {
  local f=$wh_build/exit32
  printf '\177ELF\001\001\001\000\000\000\000\000\000\000\000\000\002\000\003\000\001\000\000\000\124\200\004\010\064\000\000\000\000\000\000\000\000\000\000\000\064\000\040\000\001\000\000\000\000\000\000\000\001\000\000\000\000\000\000\000\000\200\004\010\000\200\004\010\140\000\000\000\140\000\000\000\005\000\000\000\000\020\000\000\270\001\000\000\000\273\000\000\000\000\315\200' >"$f"
  chmod +x "$f"
  "$f" 2>/dev/null
}

# The Debian archive this machine's apt already uses.
host_mirror() {
  local uri=""
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    uri=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
  fi
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1 == "deb" && $0 !~ /security/ {print ($2 ~ /^\[/ ? $3 : $2); exit}' /etc/apt/sources.list)
  fi
  printf '%s' "$uri"
}

bind() {
  mkdir -p "$2" && mount --bind "$1" "$2" || return 1
  mounts+=("$2")
}

# mount_chroot ROOT: what Wine needs inside: processes, devices, the X socket. Each mount is
# recorded as it is made, so that cleanup unmounts whatever was mounted, even after a failure.
mount_chroot() {
  local root=$1
  mount -t proc proc "$root/proc" || return 1
  mounts+=("$root/proc")
  bind /dev "$root/dev" && bind /dev/pts "$root/dev/pts" && bind /tmp/.X11-unix "$root/tmp/.X11-unix"
}

umount_chroot() {
  local root=$1 i keep=()
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    case ${mounts[$i]} in
      "$root"/*) umount -l "${mounts[$i]}" ;;
      *) keep=("${mounts[$i]}" "${keep[@]}") ;;
    esac
  done
  mounts=("${keep[@]}")
}

# make_chroot NAME ARCH: Debian 12 for ARCH with Wine, made once and marked ready when complete.
make_chroot() {
  local name=$1 arch=$2 root=$wh_build/chroots/$1
  [ -f "$root/.launcher-ready" ] && return 0
  local mirror
  mirror=$(host_mirror)
  [ -n "$mirror" ] || { wh_log "no Debian archive in this machine's apt sources"; return 1; }
  wh_log "making the $name chroot (once): debootstrap bookworm $arch"
  # A run that was killed may have left its mounts: never remove a tree with /dev bound into it.
  local m
  for m in $(awk -v r="$root/" 'index($2, r) == 1 {print $2}' /proc/mounts | sort -r); do umount -l "$m" || true; done
  if awk -v r="$root/" 'index($2, r) == 1 {found = 1} END {exit !found}' /proc/mounts; then
    wh_log "something is still mounted under $root; not removing it"
    return 1
  fi
  rm -rf "$root" && mkdir -p "$root" || return 1
  debootstrap --variant=minbase --arch="$arch" bookworm "$root" "$mirror" >"$wh_build/debootstrap-$name.log" 2>&1 ||
    { tail -n 20 "$wh_build/debootstrap-$name.log"; return 1; }
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  local pkgs=(wine fonts-wine)
  if [ "$arch" = amd64 ]; then
    chroot "$root" dpkg --add-architecture i386 || return 1
    pkgs+=(wine64 wine32:i386)
  else
    pkgs+=(wine32)
  fi
  local ok=0
  mount_chroot "$root" || ok=1
  [ $ok = 0 ] && {
    chroot "$root" /usr/bin/env DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
      chroot "$root" /usr/bin/env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends "${pkgs[@]}"
  } >"$wh_build/apt-$name.log" 2>&1 || ok=1
  chroot "$root" apt-get clean >/dev/null 2>&1 || true
  umount_chroot "$root"
  [ $ok = 0 ] || { tail -n 20 "$wh_build/apt-$name.log"; return 1; }
  touch "$root/.launcher-ready"
}

# run_chroot NAME ARCH DRIVER_ARCH INSTALLER
run_chroot() {
  local name=$1 arch=$2 driver_arch=$3 installer=$4 root=$wh_build/chroots/$1
  if [ "${NO_APT:-0}" = 1 ] && [ ! -f "$root/.launcher-ready" ]; then
    skip "the PE32 in the $name chroot: NO_APT=1, and making the chroot installs packages into it (debootstrap, apt-get)"
    return
  fi
  if ! make_chroot "$name" "$arch"; then
    umount_chroot "$root"
    skip "the PE32 in the $name chroot: it could not be made here (debootstrap and apt-get's logs are in build/wine/)"
    return
  fi
  wh_start_x 1920x1080
  if ! mount_chroot "$root"; then
    umount_chroot "$root"
    wh_stop
    skip "the PE32 in the $name chroot: /proc, /dev and the X socket cannot be mounted in it here"
    return
  fi
  if wh_start_wine "$root"; then
    run_driver "pe32-$name" "$root" "$driver_arch" "$PWD/$pe32" "$installer"
  else
    failed=$((failed + 1))
    wh_log "FAILED: Wine does not start in the $name chroot"
  fi
  wh_stop
  umount_chroot "$root"
}

if [ "${LAUNCHER_WINE_CHROOTS:-1}" = 0 ]; then
  skip "the PE32 under WoW64 and under 32-bit Wine: LAUNCHER_WINE_CHROOTS=0"
elif [ ! -f "$pe32" ]; then
  skip "$pe32 was not built: the Windows build has no program yet"
elif [ "$(id -u)" -ne 0 ]; then
  skip "the PE32 under WoW64 and under 32-bit Wine: making and entering the chroots needs root"
elif ! can_run_32bit; then
  skip "the PE32 under WoW64 and under 32-bit Wine: this machine's kernel cannot run 32-bit x86 code (no IA-32 emulation)"
elif ! command -v debootstrap >/dev/null; then
  skip "the PE32 under WoW64 and under 32-bit Wine: debootstrap is missing"
else
  run_chroot wow64 amd64 x86_64 amd64
  run_chroot i386 i386 i686 x86
fi

echo
echo "wine: $passed passed, $failed failed, $skipped skipped"
[ "$failed" = 0 ]
