#!/usr/bin/env bash
# Runs the portable unit tests (class library, form-description parser, button pack, picture
# classes), built for x86_64 Windows (preset win64-tests: the posix compilers, which GoogleTest
# needs), under wine64 in the end-to-end tests' Wine harness, with a prefix of their own under
# build/wine-unit/ (made once, then reused).
# Usage: scripts/windows-unit-tests.sh   (after scripts/build-windows.sh win64, or on its own)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# shellcheck source=../cmake/toolchains/mingw-configure.sh
. cmake/toolchains/mingw-configure.sh
scripts/deps.sh test >/dev/null

[ -x /usr/lib/wine/wine64 ] || { echo "wine64 is not installed" >&2; exit 1; }

jobs=${LAUNCHER_JOBS:-$(nproc)}
mingw_configure build/win64-tests --preset win64-tests >/dev/null
cmake --build --preset win64-tests -j "$jobs" --target windows_unit_tests

# The Wine harness of the end-to-end tests, with a prefix of these tests' own: our own Xvfb on
# a free display and our own wineserver, both stopped by process id on exit. Each test writes
# to a file, never to a pipe (see wh_session).
state=$root/build/wine-unit
wh_root=$root
# shellcheck source=../tests/wine/harness.sh
. tests/wine/harness.sh
wh_session "$state" 1024x768

failed=()
while read -r test; do
  [ -n "$test" ] || continue
  name=$(basename "$test" .exe)
  echo "--- $name (wine64)"
  status=0
  timeout 300 env WINEPREFIX="$wh_prefix" wine "$test" --gtest_brief=1 >"$state/$name.log" 2>&1 </dev/null || status=$?
  tr -d '\r' <"$state/$name.log" | grep -v 'fixme:' || true
  [ "$status" -eq 0 ] && grep -q '^\[  PASSED  \]' "$state/$name.log" || failed+=("$name")
done < build/win64-tests/windows-tests.txt

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED under wine64: ${failed[*]} (logs in build/wine-unit/)" >&2
  exit 1
fi
echo "All Windows unit tests passed under wine64."
