#!/usr/bin/env bash
# Builds Quorl and runs every test: the release build, then the sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

run_ctest() {
    # Host tests open real windows: give them an X server of their own.
    xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "build/$1" --output-on-failure --timeout 900
}

echo "== release build"
./scripts/build.sh release
run_ctest release

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
./scripts/build.sh asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_ctest asan

echo "== Windows x86-64 module: cross build, checks on the file, smoke test under wine"
./scripts/build-windows.sh
./tests/windows/check-module.sh
./tests/windows/run-smoke.sh
