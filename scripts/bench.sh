#!/usr/bin/env bash
# Builds the release configuration and runs the benchmarks (never part of the test run): the
# engine benchmark, Quorl beside Dragonfly Hall in the same run, then the open editor's CPU cost
# (on a virtual X display when none is set). Extra arguments go to the engine benchmark, e.g.
# --benchmark_filter=engine.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh bench
./scripts/build.sh release quorl_bench quorl_peer_bench quorl_editor_bench
# Three repetitions, reported as mean, median and spread: a shared machine has busy spells.
[ $# -eq 0 ] && set -- --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
# Pin to one core so the figures are per core.
pin=()
command -v taskset > /dev/null && pin=(taskset -c 0)
"${pin[@]}" ./build/release/bench/quorl_bench "$@"
echo
"${pin[@]}" ./build/release/bench/quorl_peer_bench
echo
# The four-lane build, as on a processor without AVX2 (glibc's tunable takes AVX2 away).
GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2 "${pin[@]}" ./build/release/bench/quorl_peer_bench --only default
echo

editor=("${pin[@]}" ./build/release/bench/quorl_editor_bench)
if [ -n "${DISPLAY:-}" ]; then
    exec "${editor[@]}"
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24" "${editor[@]}"
