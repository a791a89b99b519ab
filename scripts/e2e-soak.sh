#!/usr/bin/env bash
# Runs the end-to-end suite again and again with two CPU-burning processes beside it, and reports
# every failure: scripts/e2e-soak.sh [RUNS]   (RUNS defaults to 5)
# It proves that the end-to-end tests hold on a loaded machine; it is not part of CI (it takes
# RUNS times as long as the suite). The build is the developers' one (build/dev, or BUILD_DIR),
# built beforehand. Each run's ctest log stays in the printed folder. Exits 1 when any run failed.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
build=${BUILD_DIR:-build/dev}
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "usage: scripts/e2e-soak.sh [RUNS]" >&2; exit 2; }
[ -f "$build/CTestTestfile.cmake" ] || { echo "e2e-soak: no build in $build (cmake --preset dev; cmake --build --preset dev)" >&2; exit 2; }

logs=$(mktemp -d /tmp/e2e-soak-XXXXXX)
burners=()
stop_burners() {
  for pid in "${burners[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${burners[@]}"; do wait "$pid" 2>/dev/null || true; done
  burners=()
}
trap stop_burners EXIT
for _ in 1 2; do
  bash -c 'while :; do :; done' &
  burners+=($!)
done
echo "e2e-soak: $runs runs of the e2e suite beside 2 CPU burners (pids ${burners[*]}); logs in $logs"

failed_runs=0
declare -a summary
for run in $(seq 1 "$runs"); do
  log="$logs/run$run.log"
  start=$(date +%s)
  # A test that hangs counts as failed after 300 s instead of holding up the soak.
  if ctest --test-dir "$build" -L e2e --timeout 300 --output-on-failure >"$log" 2>&1; then status=passed; else status=FAILED; fi
  secs=$(( $(date +%s) - start ))
  total=$(sed -n 's/.*tests passed, [0-9]* tests failed out of \([0-9]*\)/\1/p' "$log" | tail -1)
  failures=$(sed -n '/The following tests FAILED:/,$p' "$log" | grep -E '^[[:space:]]+[0-9]+ - ' | sed 's/^[[:space:]]*[0-9]* - //' || true)
  nfail=$(printf '%s' "$failures" | grep -c . || true)
  line="run $run: $status, $nfail of ${total:-?} tests failed, ${secs} s"
  echo "$line"
  summary+=("$line")
  if [ "$status" != passed ]; then
    failed_runs=$((failed_runs + 1))
    if [ -n "$failures" ]; then
      printf '%s\n' "$failures" | sed 's/^/    /'
      summary+=("$(printf '%s\n' "$failures" | sed 's/^/    /')")
    else
      echo "    (no test named; see $log)"
    fi
  fi
done

stop_burners
echo
echo "=== e2e-soak summary: $((runs - failed_runs)) of $runs runs passed under load (2 CPU burners, $(nproc) cores)"
printf '%s\n' "${summary[@]}"
echo "logs: $logs"
[ "$failed_runs" -eq 0 ]
