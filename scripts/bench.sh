#!/usr/bin/env bash
# Builds the release configuration and runs the benchmarks (never part of the test run): the
# engine benchmark, each stage's share of the engine's time, what many instances and short
# blocks cost, Quorl beside Dragonfly Hall in the same run, the render tool's batch speed-up with
# several jobs, then the open editor's CPU cost (on a virtual X display when none is set).
#   bench.sh [ARGS]          all of them; ARGS go to the engine benchmark, e.g.
#                            --benchmark_filter=engine
#   bench.sh stages [ARGS]   only the stage benchmark; ARGS go to it (--rounds, --seconds,
#                            --instances, --block)
#   bench.sh peer [ARGS]     only Quorl beside Dragonfly Hall; ARGS go to it, e.g.
#                            --before OTHER/Quorl.vst3 to measure an earlier build in the same rounds
# The benchmarks are pinned to core 0, or to the core QUORL_BENCH_CORE names. What they print
# besides their figures (the LV2 host's warnings as it loads the peer, the benchmark library's
# notes on the machine and its build) goes to build/release/bench.log, so that the figures are
# what this prints; a benchmark that fails shows the end of that log.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=all
case "${1:-}" in
    stages|peer) mode="$1"; shift ;;
esac

./scripts/install-deps.sh bench
case "$mode" in
    stages) ./scripts/build.sh release quorl_stage_bench ;;
    peer)   ./scripts/build.sh release quorl_peer_bench ;;
    all)    ./scripts/build.sh release quorl_bench quorl_stage_bench quorl_peer_bench quorl_editor_bench quorl_batch_bench ;;
esac
log=build/release/bench.log
: > "$log"
# Runs one benchmark with what it writes to standard error in the log.
measure() {
    echo "== $*" >> "$log"
    "$@" 2>> "$log" || { echo "bench.sh: $* failed; the end of $log:" >&2; tail -n 20 "$log" >&2; exit 1; }
    echo
}

# Pin to one core so the figures are per core.
pin=()
command -v taskset > /dev/null && pin=(taskset -c "${QUORL_BENCH_CORE:-0}")
case "$mode" in
    stages) measure "${pin[@]}" ./build/release/bench/quorl_stage_bench "$@"; exit 0 ;;
    peer)   measure "${pin[@]}" ./build/release/bench/quorl_peer_bench "$@"; exit 0 ;;
esac

# Three repetitions, reported as mean, median and spread: a shared machine has busy spells.
[ $# -eq 0 ] && set -- --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
measure "${pin[@]}" ./build/release/bench/quorl_bench "$@"
measure "${pin[@]}" ./build/release/bench/quorl_stage_bench
measure "${pin[@]}" ./build/release/bench/quorl_peer_bench
# The four-lane build, as on a processor without AVX2 (glibc's tunable takes AVX2 away).
measure env GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2 "${pin[@]}" ./build/release/bench/quorl_peer_bench --only default

# The render tool's batches with 1, 2 and 4 jobs and one per core, and their peak memory: not
# pinned, since it measures how the jobs spread over the cores (a busy machine lowers the
# speed-ups; the load average shows how busy it was).
uptime
measure ./build/release/bench/quorl_batch_bench --files 32 --seconds 20

editor=("${pin[@]}" ./build/release/bench/quorl_editor_bench)
[ -n "${DISPLAY:-}" ] || editor=(xvfb-run -a -s "-screen 0 1280x1024x24" "${editor[@]}")
measure "${editor[@]}"
echo "(the benchmarks' other messages: $log)"
