#!/usr/bin/env bash
# Builds the Windows program with mingw-w64:
#   build/windows/Project1.exe      the 32-bit GUI program (PE32) that ships;
#   build/windows/x64/Project1.exe  the 64-bit build, a test vehicle for wine64, never shipped.
# Installs the cross compilers first, and cross-builds libjpeg-turbo from Debian's source package
# once per architecture into build/windows-deps/ (a later run reuses it, until the toolchain files
# change). The source package is fetched with an apt configuration of our own under
# build/windows-deps/apt/; the machine's apt configuration is never changed.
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

# Debian's source package of libjpeg-turbo, fetched into build/windows-deps/src/ through an apt
# configuration of our own under build/windows-deps/apt/: deb-src entries for the archives that
# this machine's apt already uses, with their own package lists and cache. The machine's apt
# configuration is only read, never written, and needs no root.
fetch_libjpeg_source() {
  local apt=$deps/apt
  rm -rf "$apt" && mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    # deb822: the same stanzas, as source entries.
    sed -En '/^Types:(.*[[:space:]])?deb([[:space:]].*)?$/,/^$/p' /etc/apt/sources.list.d/debian.sources |
      sed 's/^Types:.*/Types: deb-src/' >"$apt/sources.list.d/deb-src.sources"
  fi
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list >"$apt/sources.list.d/deb-src.list"
  fi
  if ! grep -qs '^Types: deb-src\|^deb-src ' "$apt"/sources.list.d/*; then
    echo "no Debian archive in /etc/apt/sources.list.d/debian.sources or /etc/apt/sources.list" >&2
    return 1
  fi
  local apt_opts=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt/sources.list.d"
    -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache")
  echo "Fetching Debian's source of libjpeg-turbo (apt configuration in ${apt#"$root"/})"
  apt-get "${apt_opts[@]}" update -qq
  rm -rf "$deps/src" && mkdir -p "$deps/src"
  (cd "$deps/src" && apt-get "${apt_opts[@]}" source -qq libjpeg-turbo >"$apt/source.log" 2>&1) ||
    { cat "$apt/source.log" >&2; return 1; }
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
    fetch_libjpeg_source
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
