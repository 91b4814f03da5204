#!/usr/bin/env bash
# Builds Quorl and runs every test: the release build, the sanitizer builds, then the fuzz
# targets for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
# Compiler cache keys relative to the checkout, so a fresh clone reuses earlier compiles.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"

./scripts/install-deps.sh

run_ctest() {
    # Host tests open real windows: give them an X server of their own.
    xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "build/$1" --output-on-failure --timeout 900
}

echo "== release build"
./scripts/build.sh release
run_ctest release
./tests/package/check-deb.sh
./tests/readme/run-commands.sh

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
./scripts/build.sh asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_ctest asan

echo "== ThreadSanitizer build: preset record shared between a host restore and the editor"
./scripts/build.sh tsan quorl_unit_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ./build/tsan/tests/quorl_unit_tests --gtest_filter='StateThread.*'

echo "== fuzzing (libFuzzer, AddressSanitizer)"
./scripts/fuzz.sh

echo "== Windows x86-64 module: cross build, checks on the file, smoke test and installer under wine"
./scripts/build-windows.sh
./tests/windows/check-module.sh
./tests/windows/run-smoke.sh
./tests/windows/run-installer.sh

echo "== 64-bit ARM Linux: cross build, its tests under emulation (qemu-aarch64) and the arm64 package"
./scripts/build-arm64.sh tests
./tests/arm64/run-emulated.sh
./tests/package/check-arm64-deb.sh
