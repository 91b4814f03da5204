#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer; tests/fuzz) and runs each for a bounded
# time: first every kept regression input and seed once, then fresh fuzzing from them.
#   scripts/fuzz.sh                  one minute per target (what CI runs)
#   scripts/fuzz.sh --long [SECONDS] a longer run outside CI (default 3600 s per target)
#   QUORL_FUZZ_SECONDS    fuzzing time per target (default 60; --long overrides it)
#   QUORL_FUZZ_BUILD_DIR  build folder (default build/fuzz)
# Inputs may grow to 200000 bytes (300000 for audio files), well past the size, depth and element
# bounds of the readers, and mutations draw on a dictionary: XML for the state and preset readers
# (tests/fuzz/xml.dict), chunk, page and tag names for audio files (tests/fuzz/audio.dict). The
# audio target starts a decoder child for every input its header check accepts, as the render
# tool does, so it runs far fewer inputs a second than the others.
# A crashing input is written to <build>/artifacts/; copy it into tests/fuzz/regressions/<target>/
# once fixed, so every later run replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
# Compiler cache keys relative to the checkout, so a fresh clone reuses earlier compiles.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"

seconds="${QUORL_FUZZ_SECONDS:-60}"
if [ "${1:-}" = "--long" ]; then
    seconds="${2:-3600}"
    [[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { echo "fuzz.sh: --long takes a number of seconds, not '$seconds'" >&2; exit 2; }
elif [ $# -gt 0 ]; then
    echo "usage: scripts/fuzz.sh [--long [SECONDS]]" >&2
    exit 2
fi
build="${QUORL_FUZZ_BUILD_DIR:-build/fuzz}"
mkdir -p "$build"

cmake -S tests/fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ > "$build/configure.log" 2>&1 \
    || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "$(nproc)" --target quorl_fuzz_state quorl_fuzz_preset_file quorl_fuzz_audio_file

status=0
for target in state preset_file audio_file; do
    kind="${target%_file}"
    dict=tests/fuzz/xml.dict
    max_len=200000
    if [ "$kind" = audio ]; then
        dict=tests/fuzz/audio.dict
        max_len=300000
    fi
    kept="tests/fuzz/regressions/$kind"
    seeds="tests/fuzz/seeds/$kind"
    work="$build/corpus/$target"
    mkdir -p "$work" "$build/artifacts"
    fuzzer="$build/quorl_fuzz_$target"

    echo "== fuzz $target: replaying kept inputs and seeds"
    if ! "$fuzzer" -runs=0 -max_len="$max_len" "$kept" "$seeds"; then
        echo "fuzz $target: a kept input fails again" >&2
        status=1
        continue
    fi

    echo "== fuzz $target: ${seconds} s"
    if ! "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
            -max_len="$max_len" -dict="$dict" \
            -artifact_prefix="$build/artifacts/$target-" "$work" "$seeds" "$kept"; then
        echo "fuzz $target: failure; the input is in $build/artifacts/ (keep it in $kept/ once fixed)" >&2
        status=1
    fi
done
exit $status
