# Shared compile settings and a helper that lets an executable use JUCE as compiled into one of
# our static libraries (JUCE modules are source-level libraries: linking them publicly would
# compile the framework a second time into every consumer).

add_library(quorl_warnings INTERFACE)
target_compile_options(quorl_warnings INTERFACE
    $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra>)

# What every target built on the framework takes: the warnings above, and the framework's
# folders as system folders (the engine takes the warnings alone: it never sees the framework).
add_library(quorl_compile_flags INTERFACE)
target_link_libraries(quorl_compile_flags INTERFACE quorl_warnings)

# The framework's headers and the SDKs inside it are system headers to us: their warnings are
# not ours to mend, and ours must not drown in them. GCC and Clang treat a folder named both
# with -I (as the framework's targets add it) and with -isystem as a system folder.
set(QUORL_FRAMEWORK_INCLUDE_DIRS
    "${JUCE_MODULES_DIR}"
    "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK")
foreach(sdk_dir lv2 serd sord sord/src sratom lilv lilv/src)
    list(APPEND QUORL_FRAMEWORK_INCLUDE_DIRS "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/LV2_SDK/${sdk_dir}")
endforeach()
list(APPEND QUORL_FRAMEWORK_INCLUDE_DIRS "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/LV2_SDK")
foreach(dir IN LISTS QUORL_FRAMEWORK_INCLUDE_DIRS)
    target_compile_options(quorl_compile_flags INTERFACE "$<$<CXX_COMPILER_ID:GNU,Clang>:SHELL:-isystem ${dir}>")
endforeach()

# The framework's own compilation units (each module's .cpp, compiled into our targets) are its
# code, not ours: GCC reports some warnings after inlining even from system headers, so those
# units are compiled without warnings in the calling folder's targets, and every warning the
# build prints is about our code.
function(quorl_quiet_framework_sources)
    file(GLOB framework_sources "${JUCE_MODULES_DIR}/*/*.cpp")
    set_property(SOURCE ${framework_sources} APPEND PROPERTY COMPILE_OPTIONS "-w")
endfunction()

function(quorl_use_juce_from target library)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${library},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:${library},COMPILE_DEFINITIONS>)
    target_link_libraries(${target} PRIVATE ${library})
endfunction()

# A static library with JUCE compiled for hosting VST3 plug-ins (and LV2 ones where the build
# makes an LV2 bundle), plus the helper that loads the modules this build produces
# (tools/hosting). The render tool, the host tests and the Windows smoke host each build on one.
#
# SYSTEM_CODECS adds FLAC and Ogg Vorbis files through the system's libFLAC and libvorbis
# (Debian's JUCE carries no copies of them and always compiles its codecs against the system
# headers); without it JUCE reads and writes WAV and AIFF only, as the cross build needs.
function(quorl_add_hosting_library target)
    cmake_parse_arguments(PARSE_ARGV 1 HOSTING "SYSTEM_CODECS" "" "")
    add_library(${target} STATIC ${PROJECT_SOURCE_DIR}/tools/hosting/QuorlHost.cpp)
    if(NOT CMAKE_CURRENT_SOURCE_DIR STREQUAL PROJECT_SOURCE_DIR)
        quorl_quiet_framework_sources()
    endif()
    if(HOSTING_SYSTEM_CODECS)
        find_package(PkgConfig REQUIRED)
        pkg_check_modules(QUORL_SYSTEM_CODECS REQUIRED IMPORTED_TARGET flac vorbisenc vorbisfile vorbis ogg)
        target_compile_definitions(${target} PUBLIC JUCE_USE_FLAC=1 JUCE_USE_OGGVORBIS=1)
        target_link_libraries(${target} PRIVATE PkgConfig::QUORL_SYSTEM_CODECS)
    else()
        target_compile_definitions(${target} PUBLIC JUCE_USE_FLAC=0 JUCE_USE_OGGVORBIS=0)
    endif()
    target_compile_definitions(${target} PUBLIC
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_LADSPA=0
        JUCE_USE_MP3AUDIOFORMAT=0
        JUCE_USE_LAME_AUDIO_FORMAT=0
        JUCE_USE_WINDOWS_MEDIA_FORMAT=0
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_STANDALONE_APPLICATION=1
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0)
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_definitions(${target} PRIVATE QUORL_BUILT_MODULE="$<TARGET_FILE:Quorl_VST3>")
    # Where the build makes an LV2 bundle too (not for Windows), the library hosts LV2 as well.
    if(TARGET Quorl_LV2)
        target_compile_definitions(${target} PUBLIC JUCE_PLUGINHOST_LV2=1)
        target_compile_definitions(${target} PRIVATE QUORL_BUILT_LV2_BUNDLE="$<TARGET_FILE_DIR:Quorl_LV2>"
            QUORL_LV2_URI="${QUORL_LV2_URI}")
    else()
        target_compile_definitions(${target} PUBLIC JUCE_PLUGINHOST_LV2=0)
    endif()
    target_link_libraries(${target}
        PRIVATE
            juce::juce_audio_processors
            ZLIB::ZLIB
        PUBLIC
            quorl_compile_flags
            juce::juce_recommended_config_flags
            juce::juce_recommended_warning_flags)
endfunction()
