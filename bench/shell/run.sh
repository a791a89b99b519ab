#!/usr/bin/env bash
# Builds the release preset and times ShellExecuteA against a bare posix_spawn of /bin/true:
# first all starts interleaved in one run (medians and ShellExecuteA's ratio to posix_spawn),
# then each alone with Google Benchmark's medians (wall time: the start blocks the calling thread).
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset release >/dev/null
cmake --build --preset release --target shell_bench
build/release/bench/shell/shell_bench --benchmark_filter=Interleaved "$@"
build/release/bench/shell/shell_bench --benchmark_filter=-Interleaved --benchmark_repetitions=10 --benchmark_report_aggregates_only=true "$@"
