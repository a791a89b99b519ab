#!/usr/bin/env bash
# Builds the release preset and runs the push-button benchmarks, each in a private Xvfb: one
# button's full repaint in both looks (goal: 40 us median), and a key press to the pressed look
# on the screen against a minimal Xlib program (goal: within 1.5x).
# Usage: bench/buttons/run.sh [Google Benchmark flags]
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset release >/dev/null
cmake --build --preset release --target Project1 button_repaint_bench key_latency_bench keyrect_xlib
build/release/bench/buttons/button_repaint_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true "$@"
echo
build/release/bench/buttons/key_latency_bench "$@"
