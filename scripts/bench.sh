#!/usr/bin/env bash
# Builds the release configuration and runs the engine benchmark (never part of the test run).
# Extra arguments go to the benchmark, e.g. --benchmark_filter=engine.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/build.sh release quorl_bench
# Pin to one core so the figures are per core.
if command -v taskset > /dev/null; then
    exec taskset -c 0 ./build/release/bench/quorl_bench "$@"
fi
exec ./build/release/bench/quorl_bench "$@"
