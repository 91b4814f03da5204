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

# The installer (installer/windows/Quorl.nsi, built with NSIS's makensis): the bundle as built, with
# the names and version taken from the plug-in's settings like the version resource above, so
# that the installer, the module and Windows' list of installed programs always agree.
find_program(QUORL_MAKENSIS makensis)
if(QUORL_MAKENSIS)
    get_target_property(QUORL_BUNDLE_DIR Quorl_VST3 JUCE_PLUGIN_ARTEFACT_FILE)
    set(QUORL_INSTALLER "${CMAKE_BINARY_DIR}/${QUORL_RC_PRODUCT}-${QUORL_RC_VERSION}-windows-x64-setup.exe")
    set(QUORL_INSTALLER_SCRIPT "${CMAKE_SOURCE_DIR}/installer/windows/Quorl.nsi")
    # The factory presets' VST3 preset files come from the Linux build, which makes them through
    # its own module (cmake/QuorlFactoryPresets.cmake; a preset file holds the plug-in's state,
    # the same on every system): scripts/build-windows.sh builds them first and passes their
    # folder, laid out as <company>/<product>/*.vstpreset.
    set(QUORL_FACTORY_PRESETS_ROOT "" CACHE PATH "The Linux build's vst3-presets folder, for the installer")
    if(NOT IS_DIRECTORY "${QUORL_FACTORY_PRESETS_ROOT}/${QUORL_RC_COMPANY}/${QUORL_RC_PRODUCT}")
        message(FATAL_ERROR "QUORL_FACTORY_PRESETS_ROOT must name the Linux build's vst3-presets folder (scripts/build-windows.sh sets it)")
    endif()
    set(QUORL_PRESETS_FROM "${QUORL_FACTORY_PRESETS_ROOT}/${QUORL_RC_COMPANY}/${QUORL_RC_PRODUCT}")
    set(QUORL_PRESETS_NSH "${CMAKE_BINARY_DIR}/QuorlPresets.nsh")
    file(GLOB QUORL_PRESET_FILES CONFIGURE_DEPENDS "${QUORL_PRESETS_FROM}/*.vstpreset")
    add_custom_command(OUTPUT "${QUORL_PRESETS_NSH}"
        COMMAND "${CMAKE_COMMAND}" "-DDIR=${QUORL_PRESETS_FROM}" "-DOUT=${QUORL_PRESETS_NSH}"
                -P "${CMAKE_CURRENT_LIST_DIR}/QuorlNsisPresets.cmake"
        DEPENDS "${CMAKE_CURRENT_LIST_DIR}/QuorlNsisPresets.cmake" ${QUORL_PRESET_FILES}
        VERBATIM)
    add_custom_command(OUTPUT "${QUORL_INSTALLER}"
        COMMAND "${QUORL_MAKENSIS}" -V2 -NOCD
            "-DQUORL_PRODUCT=${QUORL_RC_PRODUCT}"
            "-DQUORL_COMPANY=${QUORL_RC_COMPANY}"
            "-DQUORL_VERSION=${QUORL_RC_VERSION}"
            "-DQUORL_BUNDLE=${QUORL_BUNDLE_DIR}"
            "-DQUORL_PRESETS_NSH=${QUORL_PRESETS_NSH}"
            "-DQUORL_OUTFILE=${QUORL_INSTALLER}"
            "${QUORL_INSTALLER_SCRIPT}"
        DEPENDS Quorl_VST3 "$<TARGET_FILE:Quorl_VST3>" "${QUORL_INSTALLER_SCRIPT}" "${QUORL_PRESETS_NSH}"
        COMMENT "Building the Windows installer ${QUORL_INSTALLER}"
        VERBATIM)
    add_custom_target(Quorl_Installer DEPENDS "${QUORL_INSTALLER}")
else()
    message(STATUS "makensis not found: no Windows installer (scripts/install-deps.sh installs nsis)")
endif()
