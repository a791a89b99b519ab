#!/usr/bin/env bash
# Builds the release preset and times ShellExecuteA against a bare posix_spawn of /bin/true.
# Prints Google Benchmark's medians (wall time: the opener's start blocks the calling thread).
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset release >/dev/null
cmake --build --preset release --target shell_bench
build/release/bench/shell/shell_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true "$@"
