#!/usr/bin/env bash
# Configures and builds one of Quorl's build configurations into build/NAME:
#   release  optimised plug-in, render tool, tests and benchmarks (the default)
#   demo     what demo.sh installs: the plug-in (VST3 and LV2), its factory presets as VST3
#            preset files, the standalone application and the render tool with its manual page;
#            no test or benchmark libraries. A folder of its own, so that the release folder keeps
#            its tests; the same compile flags as release, so the compiler cache serves both
#   asan     the same tests with AddressSanitizer and UndefinedBehaviorSanitizer
#   tsan     ThreadSanitizer, for the unit tests only (build the quorl_unit_tests target)
# Extra arguments are passed to the build step (for example a target name).
set -euo pipefail
cd "$(dirname "$0")/.."
# Compiler cache keys relative to the checkout, so a fresh clone reuses earlier compiles.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"

config="${1:-release}"
shift || true

case "$config" in
    release) args=(-DCMAKE_BUILD_TYPE=Release -DQUORL_BUILD_TESTS=ON -DQUORL_BUILD_TOOLS=ON -DQUORL_BUILD_BENCHMARKS=ON) ;;
    demo)    args=(-DCMAKE_BUILD_TYPE=Release -DQUORL_BUILD_TESTS=OFF -DQUORL_BUILD_TOOLS=ON -DQUORL_BUILD_BENCHMARKS=OFF) ;;
    asan)    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORL_SANITIZERS=address,undefined -DQUORL_BUILD_BENCHMARKS=OFF) ;;
    tsan)    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORL_SANITIZERS=thread -DQUORL_BUILD_BENCHMARKS=OFF) ;;
    *) echo "unknown build configuration '$config'" >&2; exit 2 ;;
esac

folder="$config"
targets=()
if [ "$config" = demo ]; then
    targets=(--target Quorl_VST3 Quorl_LV2 Quorl_VST3_Presets Quorl_Standalone quorl-render quorl-render-manual)
fi
[ $# -gt 0 ] && targets=(--target "$@")

cmake -S . -B "build/$folder" -G Ninja "${args[@]}" > "build-$config.log" 2>&1 || { cat "build-$config.log"; exit 1; }
rm -f "build-$config.log"
cmake --build "build/$folder" -j "${QUORL_BUILD_JOBS:-$(nproc)}" "${targets[@]}"
