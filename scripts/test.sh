#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test:
#   developers' build (gcc, warnings as errors): unit tests, then the end-to-end tests in Xvfb;
#   fuzz build (clang, libFuzzer): a short fuzz smoke of each target;
#   sanitizer build (clang, ASan + UBSan): the unit tests again;
#   the Windows program (mingw-w64): both builds, the PE check (and the check itself against
#   programs made to fail it), the portable unit tests under wine64.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

jobs=$(nproc)
step() { printf '\n=== %s\n' "$*"; }

step "package installation (scripts/deps.sh, NO_APT=1 included) on a made-up machine"
tests/scripts/deps_test.sh

step "developers' build"
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs"
step "unit tests"
ctest --preset dev -L unit -j "$jobs"
step "end-to-end tests (each starts its own X server)"
ctest --preset dev -L e2e

step "fuzz smoke"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
scripts/fuzz-smoke.sh build/fuzz

step "sanitizer build"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
step "unit tests under ASan + UBSan"
ctest --preset asan -L unit -j "$jobs"

step "Windows program: both builds, the PE check, the unit tests under wine64"
scripts/build-windows.sh
scripts/check-pe.sh build/windows/Project1.exe
scripts/check-pe.sh --pe32plus build/windows/x64/Project1.exe
tests/pe/check_pe_test.sh
scripts/windows-unit-tests.sh

step "Windows program end to end under Wine (driven from the Windows side)"
scripts/wine-tests.sh

step "installation medium: both images made, mounted read-only and tested"
tests/medium/run.sh
