#!/usr/bin/env bash
# The aarch64 build (scripts/build-arm64.sh tests) on this machine, under user-mode emulation
# (tests/arm64/emulate.sh):
# - the unit tests: the engine's (the reference test that holds the engine to the bit among
#   them), the processor's, the state's, the presets' and the editor's;
# - the host tests that load the aarch64 Quorl.vst3 and Quorl.lv2 through the framework's hosting
#   built for aarch64: loading, processing, the state's round trip, the factory presets;
# - the render tool on its demo phrase and on a real file (a WAV file written by sox, read through
#   the tool's decoder), at amount 0, against the build machine's render of the same: the largest
#   difference is printed, and must stay within what the two C libraries' sines and cosines
#   (a few ulp apart) make of a swept delay, 2e-3.
#   run-emulated.sh [ARM64_BUILD [HOST_BUILD]]     (default: build/arm64 and build/release)
set -euo pipefail
cd "$(dirname "$0")/../.."

arm="${1:-build/arm64}"
host="${2:-build/release}"
emulate="$PWD/tests/arm64/emulate.sh"
fail() { echo "FAILED: $*" >&2; exit 1; }

for tool in file sox xvfb-run; do
    command -v "$tool" > /dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done
vst3="$arm/Quorl_artefacts/Release/VST3/Quorl.vst3"
for binary in "$vst3/Contents/aarch64-linux/Quorl.so" "$arm/Quorl_artefacts/Release/LV2/Quorl.lv2/libQuorl.so" \
        "$arm/Quorl_artefacts/Release/Standalone/quorl" "$arm/tools/quorl-render" "$arm/tests/quorl_unit_tests"; do
    description=$(file -b "$binary")
    grep -q "ARM aarch64" <<< "$description" || fail "$binary is not an aarch64 program: $description"
    echo "$binary: $description"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
summary=()

# A gtest program under emulation with a display of its own; its count of passed tests is kept.
gtest() {
    local name="$1"
    shift
    echo "-- $name"
    local started=$SECONDS
    if ! xvfb-run -a -s "-screen 0 1280x1024x24" "$emulate" "$@" > "$work/$name.log" 2>&1; then
        cat "$work/$name.log"
        fail "$name under emulation"
    fi
    local passed
    passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\./\1/p' "$work/$name.log")
    [ -n "$passed" ] && [ "$passed" -gt 0 ] || { cat "$work/$name.log"; fail "$name ran no test"; }
    summary+=("$name: $passed tests passed ($((SECONDS - started)) s)")
}

gtest "unit tests" "$arm/tests/quorl_unit_tests"
gtest "VST3 host tests" "$arm/tests/quorl_host_tests" --gtest_filter='HostView.*:StateHost.*:Vst3PresetFiles.*'
gtest "LV2 host tests" "$PWD/tests/lv2/hermetic.sh" "$arm/tests/no-lv2-bundles" "$arm/tests/quorl_lv2_host_tests"

# The same render on both processors: amount 0 (no grains, whose starts follow a random draw),
# 32-bit float samples.
mkdir "$work/home"
render() {
    local label="$1" prefix="$2" tool="$3" bundle="$4"
    shift 4
    HOME="$work/home" $prefix "$tool" --plugin "$bundle" --set qu_quorl=0 --bits 32f --quiet "$@" \
        || fail "the $label render tool could not render $*"
}
largest=0
compare() {
    local name="$1"
    shift
    echo "-- the render tool: $name"
    render x86-64 "" "$host/tools/quorl-render" "$host/Quorl_artefacts/Release/VST3/Quorl.vst3" "$@" "$work/$name-host.wav"
    render aarch64 "$emulate" "$arm/tools/quorl-render" "$vst3" "$@" "$work/$name-arm.wav"
    local lengths
    lengths="$(soxi -s "$work/$name-host.wav" 2> /dev/null) and $(soxi -s "$work/$name-arm.wav" 2> /dev/null)"
    # The peak of the two renders' difference (sox pads the shorter with silence), from its level
    # in dBFS, which sox gives to a hundredth of a decibel.
    local difference
    difference=$(sox -m -v 1 "$work/$name-host.wav" -v -1 "$work/$name-arm.wav" -n stats 2>&1 \
        | awk '/^Pk lev dB/ { print ($4 == "-inf" ? 0 : sprintf ("%.2g", 10 ^ ($4 / 20))) }')
    [ -n "$difference" ] || fail "sox could not compare the renders of $name"
    awk -v d="$difference" 'BEGIN { exit !(d < 2e-3) }' || fail "$name: the aarch64 render differs from the x86-64 one by $difference"
    largest=$(awk -v a="$largest" -v b="$difference" 'BEGIN { print (b > a ? b : a) }')
    summary+=("render, $name: largest difference $difference (samples: $lengths)")
}
compare demo
sox -R -n -r 44100 -c 2 -b 24 "$work/input.wav" synth 4 pluck C3 pluck G3 synth 4 pinknoise mix fade 0 4 2 gain -6
compare file "$work/input.wav"

echo
echo "== under emulation (qemu-aarch64)"
printf '%s\n' "${summary[@]}"
echo "largest x86-64/aarch64 difference at amount 0: $largest"
