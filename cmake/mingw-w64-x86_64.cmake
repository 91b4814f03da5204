# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (posix thread model, which JUCE's
# std::thread users need). Everything is linked statically so that the module and the test host
# need no DLL beyond the ones Windows itself ships; symbols are stripped (-s) from what ships.
#
# QUORL_WINDOWS_DEPS_PREFIX (cache or environment) names the folder holding the cross-built
# static libjpeg and libpng (see scripts/windows-deps.sh).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUORL_MINGW_TRIPLE x86_64-w64-mingw32)

find_program(CMAKE_C_COMPILER NAMES ${QUORL_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${QUORL_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${QUORL_MINGW_TRIPLE}-windres REQUIRED)
find_program(CMAKE_AR NAMES ${QUORL_MINGW_TRIPLE}-gcc-ar-posix ${QUORL_MINGW_TRIPLE}-ar REQUIRED)
find_program(CMAKE_RANLIB NAMES ${QUORL_MINGW_TRIPLE}-gcc-ranlib-posix ${QUORL_MINGW_TRIPLE}-ranlib REQUIRED)

if(NOT QUORL_WINDOWS_DEPS_PREFIX AND DEFINED ENV{QUORL_WINDOWS_DEPS_PREFIX})
    set(QUORL_WINDOWS_DEPS_PREFIX "$ENV{QUORL_WINDOWS_DEPS_PREFIX}")
endif()
# try_compile projects re-read this file: hand them the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORL_WINDOWS_DEPS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${QUORL_MINGW_TRIPLE})
if(QUORL_WINDOWS_DEPS_PREFIX)
    list(PREPEND CMAKE_FIND_ROOT_PATH "${QUORL_WINDOWS_DEPS_PREFIX}")
endif()

# JUCE's CMake support is installed for the build machine under its multiarch folder, which a
# cross build does not search by itself.
file(GLOB QUORL_JUCE_CONFIG_DIRS LIST_DIRECTORIES true /usr/lib/*/cmake/JUCE-* /usr/lib/cmake/JUCE-*)
foreach(dir IN LISTS QUORL_JUCE_CONFIG_DIRS)
    get_filename_component(dir "${dir}" DIRECTORY)
    list(APPEND CMAKE_PREFIX_PATH "${dir}")
endforeach()

# Libraries and headers come from the Windows sysroot only; tools run on the build machine; CMake
# packages may come from either (JUCE's CMake support is installed for the build machine).
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Static archives only: the sysroot also holds import libraries (libz.dll.a) that would make the
# module depend on a DLL that is not on a user's machine.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -s")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -s")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -s")
