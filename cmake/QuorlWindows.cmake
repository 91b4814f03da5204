# Windows-only additions to the plug-in build (used when cross-building with
# cmake/mingw-w64-x86_64.cmake): the image libraries that Debian's JUCE takes from the system,
# the module's version resource, and the smoke-test host that runs the module under wine.

enable_language(RC)

# Debian's JUCE leaves its bundled libjpeg and libpng out and uses the system's: here those are
# the static Windows builds made by scripts/windows-deps.sh.
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
target_link_libraries(Quorl PRIVATE JPEG::JPEG PNG::PNG)

# Debian's JUCE has no bundled FLAC or Ogg code either, and the plug-in reads no audio files.
target_compile_definitions(Quorl PUBLIC JUCE_USE_FLAC=0 JUCE_USE_OGGVORBIS=0)

# JUCE gives plug-in modules no version resource: build one from the plug-in's own settings so
# that the company, product and version shown by Windows are the ones the module reports.
get_target_property(QUORL_RC_COMPANY Quorl JUCE_COMPANY_NAME)
get_target_property(QUORL_RC_PRODUCT Quorl JUCE_PRODUCT_NAME)
get_target_property(QUORL_RC_VERSION Quorl JUCE_VERSION)
if(NOT QUORL_RC_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "The plug-in version '${QUORL_RC_VERSION}' is not of the form major.minor.patch")
endif()
set(QUORL_RC_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
configure_file(${CMAKE_CURRENT_LIST_DIR}/QuorlVersion.rc.in ${CMAKE_BINARY_DIR}/QuorlVersion.rc @ONLY)
target_sources(Quorl_VST3 PRIVATE ${CMAKE_BINARY_DIR}/QuorlVersion.rc)

option(QUORL_BUILD_WINDOWS_SMOKE "Build the Windows host that smoke-tests the module under wine" ON)
if(QUORL_BUILD_WINDOWS_SMOKE)
    add_subdirectory(${CMAKE_SOURCE_DIR}/tests/windows ${CMAKE_BINARY_DIR}/tests/windows)
endif()
