#!/usr/bin/env bash
# Builds the release preset and runs the accessibility benchmark in a private Xvfb with private
# D-Bus sessions (at-spi2-core's bus launcher and registry).
# Usage: bench/accessibility/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset release >/dev/null
cmake --build --preset release --target Project1 a11y_bench
build/release/bench/accessibility/a11y_bench
