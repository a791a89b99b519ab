#!/usr/bin/env bash
# Builds the Windows program with mingw-w64:
#   build/windows/Project1.exe      the 32-bit GUI program (PE32) that ships;
#   build/windows/x64/Project1.exe  the 64-bit build, a test vehicle for wine64, never shipped.
# Installs the cross compilers first, and cross-builds libjpeg-turbo from Debian's source package
# once per architecture into build/windows-deps/ (a later run reuses it).
# Usage: scripts/build-windows.sh [win32|win64]...   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# shellcheck source=../cmake/toolchains/mingw-configure.sh
. cmake/toolchains/mingw-configure.sh
scripts/deps.sh windows

presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(win32 win64)
jobs=${LAUNCHER_JOBS:-$(nproc)}
deps=$root/build/windows-deps

# A deb-src entry for the archive this machine already uses, so that apt-get source works.
ensure_deb_src() {
  apt-cache showsrc libjpeg-turbo 2>/dev/null | grep -q '^Package:' && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  local list=/etc/apt/sources.list.d/launcher-deb-src.sources
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    # deb822: the same stanzas, as source entries.
    sed -n '/^Types:.*\bdeb\b/,/^$/p' /etc/apt/sources.list.d/debian.sources |
      sed 's/^Types:.*/Types: deb-src/' | $sudo tee "$list" >/dev/null
  elif [ -f /etc/apt/sources.list ]; then
    list=/etc/apt/sources.list.d/launcher-deb-src.list
    sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list | $sudo tee "$list" >/dev/null
  fi
  echo "Added $list; updating the package lists"
  $sudo apt-get update -qq
}

# libjpeg-turbo for one architecture (i686 or x86_64), static, SIMD through nasm.
build_libjpeg() {
  local arch=$1 prefix=$deps/$1
  # Built again when the toolchain files change (another compiler, another runtime).
  local key
  key=$(mingw_toolchain_key)
  [ "$(cat "$prefix/.done" 2>/dev/null)" = "$key" ] && return 0
  local src
  src=$(ls -d "$deps"/src/libjpeg-turbo-*/ 2>/dev/null | head -n1 || true)
  if [ -z "$src" ]; then
    ensure_deb_src
    rm -rf "$deps/src" && mkdir -p "$deps/src"
    (cd "$deps/src" && apt-get source -qq libjpeg-turbo >/dev/null 2>&1 ||
       { cd "$deps/src" && apt-get source libjpeg-turbo; })
    src=$(ls -d "$deps"/src/libjpeg-turbo-*/ | head -n1)
  fi
  echo "Cross-building libjpeg-turbo for $arch"
  rm -rf "$deps/build-$arch" "$prefix"
  cmake -S "$src" -B "$deps/build-$arch" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=ON -DREQUIRE_SIMD=ON \
    -DWITH_JAVA=OFF >/dev/null
  cmake --build "$deps/build-$arch" -j "$jobs" --target jpeg-static >/dev/null
  # Only the library and its headers: the tools are of no use here.
  mkdir -p "$prefix/lib" "$prefix/include"
  cp "$deps/build-$arch/libjpeg.a" "$prefix/lib/"
  cp "$deps/build-$arch"/jconfig.h "$src"/jerror.h "$src"/jmorecfg.h "$src"/jpeglib.h "$prefix/include/"
  echo "$key" >"$prefix/.done"
}

for preset in "${presets[@]}"; do
  case $preset in
    win32) arch=i686; out=build/windows ;;
    win64) arch=x86_64; out=build/windows/x64 ;;
    *) echo "unknown preset '$preset' (win32 or win64)" >&2; exit 2 ;;
  esac
  build_libjpeg "$arch"
  mingw_configure "build/$preset" --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" --target Project1
  # The program as it ships: without symbols (build/<preset>/Project1.exe keeps them).
  mkdir -p "$out"
  "$arch-w64-mingw32-strip" -o "$out/Project1.exe" "build/$preset/Project1.exe"
  echo "wrote $out/Project1.exe ($(stat -c %s "$out/Project1.exe") bytes)"
done
