#!/usr/bin/env bash
# Cross-builds Quorl for 64-bit ARM Linux (aarch64) into build/arm64 with Debian's cross toolchain
# and arm64 libraries (cmake/aarch64-linux-gnu.cmake), and makes the arm64 Debian package from it:
#   build/arm64/Quorl_artefacts/Release/VST3/Quorl.vst3   (Contents/aarch64-linux/Quorl.so)
#   build/arm64/Quorl_artefacts/Release/LV2/Quorl.lv2     (binary, description, presets)
#   build/arm64/Quorl_artefacts/Release/Standalone/quorl
#   build/arm64/tools/quorl-render
#   build/arm64/deb/quorl_<version>_arm64.deb
# The factory presets come from the build machine's own build (build/release), which this builds
# first. With "tests", also the test programs that tests/arm64/run-emulated.sh runs under
# emulation. Prints the package's path on its last line.
#   build-arm64.sh [tests]
set -euo pipefail
cd "$(dirname "$0")/.."
# Compiler cache keys relative to the checkout, so a fresh clone reuses earlier compiles.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"

./scripts/install-deps.sh arm64

# What is the same on every system: the factory presets' states and VST3 preset files; for the
# tests also this machine's render tool, whose renders the aarch64 one's are compared with.
host_targets=(quorl-factory-presets Quorl_VST3_Presets)
[ "${1:-}" = tests ] && host_targets+=(quorl-render)
./scripts/build.sh release "${host_targets[@]}"

build=build/arm64
log=build-arm64.log
# Installing (for the package) takes what the targets below built, not the whole default target,
# which in a build with tests holds test programs the emulated run leaves aside.
cmake -S . -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" \
    -DQUORL_HOST_BUILD_DIR="$PWD/build/release" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
    -DQUORL_BUILD_TESTS=ON -DQUORL_BUILD_TOOLS=ON -DQUORL_BUILD_BENCHMARKS=OFF \
    > "$log" 2>&1 || { cat "$log"; exit 1; }
rm -f "$log"

targets=(Quorl_VST3 Quorl_LV2 Quorl_Standalone quorl-render quorl-render-manual quorl_package_files)
if [ "${1:-}" = tests ]; then
    targets+=(quorl_unit_tests quorl_host_tests quorl_lv2_host_tests)
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

rm -rf "$build/deb"
(cd "$build" && cpack -G DEB -B "$PWD/deb") > "$log" 2>&1 || { cat "$log"; exit 1; }
rm -f "$log"
shopt -s nullglob
packages=("$build"/deb/quorl_*_arm64.deb)
if ((${#packages[@]} != 1)); then
    echo "expected one arm64 package in $build/deb, found ${#packages[@]}" >&2
    exit 1
fi
echo "$(cd "$(dirname "${packages[0]}")" && pwd)/$(basename "${packages[0]}")"
