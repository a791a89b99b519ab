#!/usr/bin/env bash
# Installs, with apt-get, whatever Debian packages the build, the tests and the demo need and
# this machine lacks.
# Usage: scripts/deps.sh [build|run|test|windows|windows-test|medium]   (test is a superset of the others)
#   NO_APT=1  install nothing: name the missing packages on stderr and exit 1 if any is missing
set -euo pipefail
what=${1:-test}

# libdbus-1-dev: the header of the accessibility bridge (the library itself is opened at run time).
build_pkgs=(g++ clang cmake ninja-build pkg-config
  zlib1g-dev libjpeg62-turbo-dev libx11-dev libxext-dev libxrandr-dev libxinerama-dev libfreetype-dev libfontconfig-dev
  libx11-xcb-dev libxcb-shm0-dev
  fonts-dejavu-core fonts-wqy-microhei
  xvfb x11-apps x11-utils x11-xserver-utils imagemagick
  xdg-utils
  libdbus-1-dev)
# scripts/run.sh without a display: xdotool waits for the window before the screenshot.
run_pkgs=(xdotool)
# The accessibility tests: at-spi2-core's bus launcher and registry, pyatspi and Orca as the
# screen readers, gdbus and dbus-monitor to set the session up and watch it.
test_pkgs=(libgtest-dev libgmock-dev libbenchmark-dev libpng-dev libspng-dev libxtst-dev libxdamage-dev
  libclang-rt-14-dev llvm valgrind hyperfine time
  openbox xdotool wmctrl xdg-utils xsettingsd
  file
  metacity mutter kwin-x11 xfwm4 xfce4-panel xfconf icewm dbus-daemon
  at-spi2-core python3-pyatspi orca libglib2.0-bin dbus-bin)

# The Windows program (scripts/build-windows.sh): mingw-w64's cross compilers of the win32
# thread model (cmake/toolchains/mingw-w64.cmake says why), zlib for them, and what cross-builds
# libjpeg-turbo from Debian's source package (nasm, dpkg-source). Its unit tests are built with the
# x86_64 posix compilers (GoogleTest needs std::mutex) and run under wine64 (never wine32:i386 on
# the host itself); scripts/windows-screenshot.sh waits for its window with xdotool.
windows_pkgs=(cmake ninja-build g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32
  libz-mingw-w64-dev nasm dpkg-dev googletest)
windows_test_pkgs=(g++-mingw-w64-x86-64-posix wine64 wine fonts-wine xvfb imagemagick xdotool)

# End to end under Wine (scripts/wine-tests.sh): wine64 on the host, and debootstrap for the
# Debian chroots in which the PE32 runs with wine32 (never installed on the host itself).
wine_pkgs=(wine64 wine fonts-wine xvfb imagemagick debootstrap)

# The installation medium (scripts/make-medium.sh): xorriso writes the images, binutils checks
# the Linux launcher's symbol versions, fuseiso mounts the images in the tests.
medium_pkgs=(xorriso binutils fuseiso)

case $what in
  build) pkgs=("${build_pkgs[@]}") ;;
  run) pkgs=("${build_pkgs[@]}" "${run_pkgs[@]}") ;;
  windows) pkgs=("${windows_pkgs[@]}") ;;
  windows-test) pkgs=("${windows_pkgs[@]}" "${windows_test_pkgs[@]}") ;;
  medium) pkgs=("${build_pkgs[@]}" "${medium_pkgs[@]}") ;;
  test) pkgs=("${build_pkgs[@]}" "${run_pkgs[@]}" "${test_pkgs[@]}" "${windows_pkgs[@]}"
        "${windows_test_pkgs[@]}" "${wine_pkgs[@]}" "${medium_pkgs[@]}") ;;
  *) echo "usage: $0 [build|run|test|windows|windows-test|medium]" >&2; exit 2 ;;
esac

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "${NO_APT:-0}" = 1 ]; then
  # On stderr: some callers send this script's output elsewhere.
  echo "NO_APT=1, so nothing is installed; these Debian packages are missing: ${missing[*]}" >&2
  exit 1
fi

echo "Installing missing packages: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
