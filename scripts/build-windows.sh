#!/usr/bin/env bash
# Cross-builds the Windows x86-64 Quorl.vst3 module (and the smoke-test host that runs it under
# wine) into build/windows, with Debian's mingw-w64, then its installer with NSIS. The bundle ends
# up at
#   build/windows/Quorl_artefacts/Release/VST3/Quorl.vst3
# with the module DLL in Contents/x86_64-win/Quorl.vst3, and the installer at
#   build/windows/Quorl-<version>-windows-x64-setup.exe
# Extra arguments are passed to the build step as target names (default: module, smoke host and
# installer).
set -euo pipefail
cd "$(dirname "$0")/.."

# Paths relative to the checkout in ccache's keys, so that a fresh clone elsewhere (as in CI)
# reuses what an earlier build compiled.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"

./scripts/install-deps.sh
./scripts/windows-deps.sh
# The factory presets' VST3 preset files, which the installer carries, are made by the Linux
# build through its own module (a preset file holds the plug-in's state, the same everywhere).
./scripts/build.sh release Quorl_VST3_Presets

build=build/windows
cmake -S . -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DQUORL_WINDOWS_DEPS_PREFIX="$PWD/build/windows-deps/prefix" \
    -DQUORL_FACTORY_PRESETS_ROOT="$PWD/build/release/vst3-presets" \
    -DCMAKE_BUILD_TYPE=Release \
    -DQUORL_BUILD_TESTS=OFF -DQUORL_BUILD_TOOLS=OFF -DQUORL_BUILD_BENCHMARKS=OFF \
    > build-windows.log 2>&1 || { cat build-windows.log; exit 1; }
rm -f build-windows.log

targets=(Quorl_VST3 quorl-windows-smoke Quorl_Installer)
[ $# -gt 0 ] && targets=("$@")
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

module="$build/Quorl_artefacts/Release/VST3/Quorl.vst3/Contents/x86_64-win/Quorl.vst3"
if [ -f "$module" ]; then
    echo "Windows module: $module"
fi
for installer in "$build"/Quorl-*-windows-x64-setup.exe; do
    if [ -f "$installer" ]; then
        echo "Windows installer: $installer"
    fi
done
