#!/usr/bin/env bash
# Builds the optimised plug-in bundles (VST3 and LV2) and the render tool into build/package and
# makes the Debian package quorl_<version>_<arch>.deb from them with CPack (the rules are in
# cmake/QuorlPackage.cmake). Prints the package's path on its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
# Compiler cache keys relative to the checkout, so the release build's compiles are reused.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"

./scripts/install-deps.sh package

build=build/package
log="build-package.log"
# Tests and benchmarks off: the default target is then exactly what the package holds.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUORL_BUILD_TESTS=OFF -DQUORL_BUILD_BENCHMARKS=OFF -DQUORL_BUILD_TOOLS=ON > "$log" 2>&1 \
    || { cat "$log"; exit 1; }
cmake --build "$build" -j "${QUORL_BUILD_JOBS:-$(nproc)}" >> "$log" 2>&1 || { cat "$log"; exit 1; }

rm -rf "$build/deb"
(cd "$build" && cpack -G DEB -B "$PWD/deb") >> "$log" 2>&1 || { cat "$log"; exit 1; }
rm -f "$log"

shopt -s nullglob
packages=("$build"/deb/quorl_*.deb)
if ((${#packages[@]} != 1)); then
    echo "expected one package in $build/deb, found ${#packages[@]}" >&2
    exit 1
fi
echo "$(cd "$(dirname "${packages[0]}")" && pwd)/$(basename "${packages[0]}")"
