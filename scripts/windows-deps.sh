#!/usr/bin/env bash
# Cross-builds the static libraries that JUCE needs for Windows and Debian does not ship for
# mingw-w64 (libjpeg and libpng), from Debian's own source packages, into
# build/windows-deps/prefix. zlib comes from Debian's libz-mingw-w64-dev.
#
# Does nothing when the prefix is complete. Source packages are fetched with a private apt
# configuration kept in build/windows-deps/apt, whose deb-src entries are derived from this
# machine's own apt sources: the system's apt configuration is left as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

deps="$root/build/windows-deps"
prefix="$deps/prefix"
stamp="$prefix/.complete"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"

if [ -f "$stamp" ]; then
    echo "Windows libraries: up to date in $prefix"
    exit 0
fi

rm -rf "$prefix" "$deps/src" "$deps/obj"
mkdir -p "$deps/src" "$deps/obj"

# --- deb-src entries derived from the machine's apt sources ---------------------------------
apt_dir="$deps/apt"
rm -rf "$apt_dir"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
: > "$apt_dir/sources.list"
if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list > "$apt_dir/sources.list"
fi
for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed 's/^Types:.*/Types: deb-src/' "$f" > "$apt_dir/sources.list.d/$(basename "$f")"
done
for f in /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" > "$apt_dir/sources.list.d/$(basename "$f")"
done
if ! grep -qs . "$apt_dir/sources.list" && [ -z "$(ls -A "$apt_dir/sources.list.d")" ]; then
    echo "error: no apt sources found to derive source package entries from" >&2
    exit 1
fi

apt_opts=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
    -o "APT::Sandbox::User=root"
)
echo "Fetching source package indexes"
apt-get "${apt_opts[@]}" update -qq

echo "Fetching and unpacking the libjpeg-turbo and libpng1.6 source packages"
(
    cd "$deps/src"
    apt-get "${apt_opts[@]}" source -qq libjpeg-turbo/bookworm libpng1.6/bookworm
) > "$deps/source.log" 2>&1 || { cat "$deps/source.log"; exit 1; }

jpeg_src=$(find "$deps/src" -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -n1)
png_src=$(find "$deps/src" -maxdepth 1 -type d -name 'libpng1.6-*' | head -n1)
if [ -z "$jpeg_src" ] || [ -z "$png_src" ]; then
    echo "error: the source packages did not unpack as expected in $deps/src" >&2
    exit 1
fi

launcher=()
if command -v ccache > /dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

common=(
    -G Ninja
    -DCMAKE_TOOLCHAIN_FILE="$toolchain"
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX="$prefix"
    -DCMAKE_INSTALL_LIBDIR=lib
    "${launcher[@]}"
)

# --- libjpeg (libjpeg-turbo) ------------------------------------------------------------------
echo "Building libjpeg for Windows from $(basename "$jpeg_src")"
cmake -S "$jpeg_src" -B "$deps/obj/jpeg" "${common[@]}" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF -DWITH_JPEG8=ON \
    > "$deps/obj/jpeg-configure.log" 2>&1 || { cat "$deps/obj/jpeg-configure.log"; exit 1; }
cmake --build "$deps/obj/jpeg" -j "$(nproc)" --target jpeg-static > "$deps/obj/jpeg-build.log" 2>&1 \
    || { tail -50 "$deps/obj/jpeg-build.log"; exit 1; }
mkdir -p "$prefix/include" "$prefix/lib"
cp "$deps/obj/jpeg/libjpeg.a" "$prefix/lib/libjpeg.a"
cp "$deps/obj/jpeg/jconfig.h" "$jpeg_src/jpeglib.h" "$jpeg_src/jmorecfg.h" "$jpeg_src/jerror.h" \
    "$prefix/include/"
# JUCE's JPEG loader defines JPEG_INTERNALS and so reads the library's internal header too.
cp "$jpeg_src/jpegint.h" "$prefix/include/"
[ -f "$deps/obj/jpeg/jconfigint.h" ] && cp "$deps/obj/jpeg/jconfigint.h" "$prefix/include/"

# The Windows jconfig.h leaves out its 'boolean' typedef once <rpcndr.h> (read by <windows.h>)
# has been seen, relying on the C global one. JUCE includes jpeglib.h inside a namespace after
# <windows.h>, where C++ then lacks the type; declaring it again is harmless in C++ (the same type).
if grep -q '__RPCNDR_H__' "$prefix/include/jconfig.h"; then
    sed -i 's/^#ifndef __RPCNDR_H__\(.*\)$/#if !defined(__RPCNDR_H__) || defined(__cplusplus)\1/' \
        "$prefix/include/jconfig.h"
    grep -q 'defined(__cplusplus)' "$prefix/include/jconfig.h" \
        || { echo "error: could not adapt jconfig.h for C++" >&2; exit 1; }
fi

# --- libpng -----------------------------------------------------------------------------------
echo "Building libpng for Windows from $(basename "$png_src")"
cmake -S "$png_src" -B "$deps/obj/png" "${common[@]}" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DPNG_FRAMEWORK=OFF \
    -DSKIP_INSTALL_EXECUTABLES=ON -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=ON \
    > "$deps/obj/png-configure.log" 2>&1 || { cat "$deps/obj/png-configure.log"; exit 1; }
cmake --build "$deps/obj/png" -j "$(nproc)" --target png_static > "$deps/obj/png-build.log" 2>&1 \
    || { tail -50 "$deps/obj/png-build.log"; exit 1; }
png_lib=$(find "$deps/obj/png" -maxdepth 1 -name 'libpng*.a' | head -n1)
cp "$png_lib" "$prefix/lib/libpng16.a"
cp "$png_lib" "$prefix/lib/libpng.a"
cp "$png_src/png.h" "$png_src/pngconf.h" "$deps/obj/png/pnglibconf.h" "$prefix/include/"

touch "$stamp"
echo "Windows libraries: built into $prefix"
