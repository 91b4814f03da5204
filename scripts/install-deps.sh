#!/usr/bin/env bash
# Installs the Debian packages Quorl needs; does nothing when they are all present.
#   install-deps.sh build   what building the plug-in and the render tool needs (scripts/demo.sh)
#   install-deps.sh package the same and what making the Debian package needs (package-deb.sh)
#   install-deps.sh [all]   everything: also the tests, benchmarks, fuzzing, the Debian package's
#                           checks and the Windows cross build (scripts/test.sh)
#   install-deps.sh bench   all of that and the peer the benchmark measures Quorl against
#                           (scripts/bench.sh)
#   install-deps.sh arm64   all of that but the peer, and the 64-bit ARM cross build and its
#                           emulation (scripts/build-arm64.sh, tests/arm64): Debian's arm64
#                           libraries beside the build machine's own (the arm64 architecture is
#                           added to dpkg first)
set -euo pipefail

group="${1:-all}"

build_packages=(
    cmake ninja-build g++ pkg-config ccache juce-modules-source
    libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev
    libjpeg-dev libpng-dev zlib1g-dev
    # FLAC and Ogg Vorbis files in the render tool
    libflac-dev libvorbis-dev libogg-dev
    # the standalone application's audio devices: JACK (loaded at run time) and ALSA
    libjack-jackd2-dev libasound2-dev
)

test_packages=(
    # tests, benchmarks and tools around them
    libgtest-dev libbenchmark-dev xvfb xauth sox clang libclang-rt-14-dev
    # the LV2 bundle read as LV2 hosts read it and checked against the LV2 vocabulary
    # (lv2_validate runs sordi's sord_validate); the vocabulary and another LV2 plug-in are also
    # what a musician's machine holds, which the LV2 host tests must not load; the Debian package
    # (CPack finds libraries with file) and its checks
    lilv-utils lv2-dev sordi dragonfly-reverb-lv2 lintian file
    # batches: GNU parallel driving several render workers, and a FAT file system (made with
    # mkfs.vfat, mounted through FUSE) where names that differ only in case are one file and
    # no unnamed file can be made
    parallel dosfstools fusefat fuse
    # an exFAT file system (made with mkfs.exfat, mounted through exfat-fuse), which folds letters
    # beyond ASCII as SD cards and USB drives do
    exfatprogs exfat-fuse
    # the decoding tests: chained Ogg files written by oggenc, and an input on a FUSE file
    # system of the test's own whose reads are slow (built against libfuse)
    vorbis-tools libfuse-dev
    # the standalone application: a JACK server with the dummy driver for its test (jack_wait and
    # jack_lsp come with it), and the check of its desktop entry
    jackd2 desktop-file-utils
    # the render tool's manual page rendered with its warnings on, as lintian checks it
    man-db
    # a real workstation driving both bundles headless (ardour7-lua, tests/ardour)
    ardour
    # the Windows module: cross compiler, zlib for mingw, source packages of libjpeg and libpng
    # (dpkg-dev unpacks them), wine to smoke-test the result, and NSIS for its installer
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev dpkg-dev wine wine64 nsis
)

# The Debian package: dpkg-shlibdeps finds its dependencies, and CPack tells binaries with file.
package_packages=(dpkg-dev file)

# The benchmark's peer, Dragonfly Hall, as an LV2 bundle (installed with the test packages too,
# where the tests prove that they never load it).
bench_packages=(dragonfly-reverb-lv2)

# The 64-bit ARM build: the cross toolchain, user-mode emulation for what the build and the tests
# run, and the arm64 builds of the libraries the framework, the render tool and the standalone
# application link (JUCE itself stays the build machine's: its arm64 package would replace it).
arm64_packages=(
    crossbuild-essential-arm64 qemu-user
    libfreetype-dev:arm64 libfontconfig1-dev:arm64 libx11-dev:arm64 libxrandr-dev:arm64 libxinerama-dev:arm64
    libxcursor-dev:arm64 libxext-dev:arm64 libjpeg-dev:arm64 libpng-dev:arm64 zlib1g-dev:arm64
    libflac-dev:arm64 libvorbis-dev:arm64 libogg-dev:arm64 libjack-jackd2-dev:arm64 libasound2-dev:arm64
    libgtest-dev:arm64
)

case "$group" in
    build)   packages=("${build_packages[@]}") ;;
    package) packages=("${build_packages[@]}" "${package_packages[@]}") ;;
    all)     packages=("${build_packages[@]}" "${package_packages[@]}" "${test_packages[@]}") ;;
    bench)   packages=("${build_packages[@]}" "${package_packages[@]}" "${test_packages[@]}" "${bench_packages[@]}") ;;
    arm64)   packages=("${build_packages[@]}" "${package_packages[@]}" "${test_packages[@]}" "${arm64_packages[@]}") ;;
    *) echo "usage: install-deps.sh [build|package|all|bench|arm64]" >&2; exit 2 ;;
esac

sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
if [ "$group" = arm64 ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    echo "Adding the arm64 architecture to dpkg"
    $sudo dpkg --add-architecture arm64
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
