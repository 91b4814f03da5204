#!/usr/bin/env bash
# Runs the cross-built smoke-test host under wine against the cross-built Quorl.vst3, in a
# virtual X display, with a wine prefix and a home folder of its own inside build/windows (the
# user's real home and wine prefix are never touched). Every wine start is bounded by `timeout`:
# a hang fails the run.
# Usage: run-smoke.sh   (after scripts/build-windows.sh)
set -uo pipefail
cd "$(dirname "$0")/../.."
root="$PWD"

build="$root/build/windows"
module="$build/Quorl_artefacts/Release/VST3/Quorl.vst3/Contents/x86_64-win/Quorl.vst3"
host="$build/tests/windows/quorl-windows-smoke.exe"

for f in "$module" "$host"; do
    if [ ! -f "$f" ]; then
        echo "error: $f is missing (build it with scripts/build-windows.sh)" >&2
        exit 2
    fi
done
for tool in wine wineserver xvfb-run timeout; do
    command -v "$tool" > /dev/null || { echo "error: $tool not found (scripts/install-deps.sh installs it)" >&2; exit 2; }
done

source tests/windows/wine-env.sh "$build/wineprefix" "$build/wine-home"
mkdir -p "$HOME"

# Start from no presets so that the editor's first-run install is what gets checked.
for dir in "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/"Application Support"/Mirvane; do
    [ -d "$dir" ] && rm -rf "$dir"
done

log="$build/smoke.log"
started=$(date +%s)
# An 8-bit screen crashes JUCE's window code on close: use 24 bits.
timeout --kill-after=20 600 xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "creating wine prefix $WINEPREFIX"
        timeout 300 wineboot --init > /dev/null 2>&1 || { echo "error: wineboot failed" >&2; exit 3; }
        timeout 60 wineserver --wait
    fi
    timeout 300 wine "$0" "$1"
    status=$?
    timeout 30 wineserver --kill
    exit $status
' "$host" "$module" 2>&1 | tr -d '\r' | tee "$log"
status=${PIPESTATUS[0]}
elapsed=$(( $(date +%s) - started ))

if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "error: the wine run did not finish in time"
fi
# Whatever happened, leave no wine server of this prefix behind.
timeout 30 wineserver --kill > /dev/null 2>&1 || true

if [ "$status" -eq 0 ] && grep -q '^windows-smoke: [1-9][0-9]* passed, 0 failed, 0 skipped' "$log"; then
    echo "Windows smoke test under wine: PASS (${elapsed} s)"
    exit 0
fi
echo "Windows smoke test under wine: FAIL (exit status $status, ${elapsed} s)"
exit 1
