# Sourced by the scripts that configure a build tree with the mingw-w64 toolchain files:
#   mingw_toolchain_key              a short hash of the toolchain files
#   mingw_configure DIR CMAKE-ARGS   cmake CMAKE-ARGS for the tree DIR, with --fresh when the
#                                    toolchain files changed since DIR was configured: CMake keeps
#                                    the compiler it found first, whatever the toolchain file
#                                    names later.
mingw_toolchains=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

mingw_toolchain_key() {
  cat "$mingw_toolchains"/mingw-w64*.cmake | sha256sum | cut -c1-16
}

mingw_configure() {
  local dir=$1 key fresh=()
  shift
  key=$(mingw_toolchain_key)
  if [ -f "$dir/CMakeCache.txt" ] && [ "$(cat "$dir/.toolchain-key" 2>/dev/null)" != "$key" ]; then
    fresh=(--fresh)
  fi
  cmake ${fresh[@]+"${fresh[@]}"} "$@" || return 1
  echo "$key" >"$dir/.toolchain-key"
}
