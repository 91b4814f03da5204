# Cross-compiles for 64-bit ARM Linux with Debian's cross toolchain (crossbuild-essential-arm64)
# against Debian's arm64 libraries, installed beside the build machine's own
# (dpkg --add-architecture arm64; scripts/install-deps.sh arm64 installs them). The framework is
# the build machine's JUCE: its sources are the same for every processor and its juceaide runs
# on the build machine (juce-modules-source:arm64 cannot be installed beside the amd64 one).
#
# Programs built for aarch64 that the build runs itself (JUCE's LV2 helper, which loads the
# plug-in's binary to describe it; the render tool's manual-page writer) and that the tests run go
# through user-mode emulation: `qemu-aarch64 PROGRAM`, with no -L or QEMU_LD_PREFIX. The arm64
# C library installs its loader at /lib/ld-linux-aarch64.so.1, which the program names itself;
# pointing qemu at the cross toolchain's folder instead pairs that folder's loader with the arm64
# C library, and every new thread then spins for ever.
#
# What is the same on every system, the factory presets' VST3 preset files and the LV2 presets'
# states, comes from a build of this source for the build machine, named by QUORL_HOST_BUILD_DIR
# (cmake/QuorlCrossPresets.cmake; scripts/build-arm64.sh passes build/release).

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(QUORL_CROSS_TRIPLE aarch64-linux-gnu)

find_program(CMAKE_C_COMPILER NAMES ${QUORL_CROSS_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${QUORL_CROSS_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_AR NAMES ${QUORL_CROSS_TRIPLE}-gcc-ar ${QUORL_CROSS_TRIPLE}-ar REQUIRED)
find_program(CMAKE_RANLIB NAMES ${QUORL_CROSS_TRIPLE}-gcc-ranlib ${QUORL_CROSS_TRIPLE}-ranlib REQUIRED)
find_program(CMAKE_STRIP NAMES ${QUORL_CROSS_TRIPLE}-strip REQUIRED)
find_program(QUORL_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${QUORL_QEMU_AARCH64}")

# pkg-config's arm64 view (the framework and the codecs are found through it).
find_program(PKG_CONFIG_EXECUTABLE NAMES ${QUORL_CROSS_TRIPLE}-pkg-config REQUIRED)

# Libraries come from the arm64 multiarch folders (the compiler names
# /usr/lib/aarch64-linux-gnu); JUCE's CMake support is installed for the build machine under its
# own multiarch folder, which a cross build does not search by itself.
file(GLOB QUORL_JUCE_CONFIG_DIRS LIST_DIRECTORIES true /usr/lib/*/cmake/JUCE-* /usr/lib/cmake/JUCE-*)
if(QUORL_JUCE_CONFIG_DIRS)
    list(GET QUORL_JUCE_CONFIG_DIRS 0 JUCE_DIR)
endif()
