#!/usr/bin/env bash
# Builds the release preset and runs the start-up and repaint benchmarks, each in a private Xvfb.
# Usage: bench/startup/run.sh [--peer=NAME=PATH ...] [--burners=N] [--rounds=N] [Google Benchmark flags]
# Prints Google Benchmark's medians, then the launcher's figures and ratios against the goals,
# the largest items of the launcher's callgrind profile to its first frame, and the repaint.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset release >/dev/null
cmake --build --preset release --target Project1 minimal_xlib fontconfig_freetype startup_bench repaint_bench
build/release/bench/startup/startup_bench "$@"
profile=build/release/bench/startup/callgrind.Project1
if [ -f "$profile" ] && command -v callgrind_annotate >/dev/null; then
  echo
  echo "largest items to the launcher's first frame (callgrind, self instructions):"
  callgrind_annotate "$profile" 2>/dev/null | awk '/file:function/ { on = 1; next } on && NF { print } ' | head -15
fi
echo
build/release/bench/startup/repaint_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
