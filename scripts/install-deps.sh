#!/usr/bin/env bash
# Installs every Debian package that building, testing and cross-building Quorl needs.
# Does nothing when they are all present.
set -euo pipefail

packages=(
    # build
    cmake ninja-build g++ pkg-config ccache juce-modules-source
    libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev
    libjpeg-dev libpng-dev zlib1g-dev
    # tests, benchmarks and tools around them
    libgtest-dev libbenchmark-dev xvfb xauth sox clang libclang-rt-14-dev
    # the Windows module: cross compiler, zlib for mingw, source packages of libjpeg and libpng
    # (dpkg-dev unpacks them), and wine to smoke-test the result
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev dpkg-dev wine wine64
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
