# Installation and the Debian package (cpack -G DEB, see scripts/package-deb.sh):
#   /usr/lib/vst3/Quorl.vst3   the VST3 bundle, where Linux VST3 hosts look system-wide
#   /usr/lib/lv2/Quorl.lv2     the LV2 bundle, on the default LV2 search path (presets inside)
#   /usr/share/vst3/presets/Mirvane/Quorl   the factory presets, where VST3 hosts list them
#   /usr/bin/quorl-render      the render tool, with its manual page (written by the build)
#   /usr/bin/quorl             the standalone application, with its manual page, desktop entry
#                              (/usr/share/applications/quorl.desktop) and icon
#                              (/usr/share/icons/hicolor/scalable/apps/quorl.svg)
#   /usr/share/doc/quorl       copyright and changelog, as Debian expects of every package
# Included for Linux builds only; the Windows module has its own installer.

set(QUORL_PACKAGE_FILES "${PROJECT_SOURCE_DIR}/installer/debian")
set(QUORL_PACKAGE_BUILD "${CMAKE_BINARY_DIR}/package-files")
# The standalone application's desktop entry and icon (also installed by scripts/demo.sh).
set(QUORL_DESKTOP_FILES "${PROJECT_SOURCE_DIR}/installer/linux")

# The bundles' layout is JUCE's: for VST3 the library sits in Contents/<arch>-linux.
install(TARGETS Quorl_VST3
    LIBRARY DESTINATION "lib/vst3/Quorl.vst3/Contents/${JUCE_TARGET_ARCHITECTURE}-linux")
install(TARGETS Quorl_LV2 LIBRARY DESTINATION lib/lv2/Quorl.lv2)
# The .ttl files that JUCE's helper writes beside the LV2 library after linking, and the factory
# presets the build adds (cmake/QuorlLv2.cmake).
install(FILES
        "$<TARGET_FILE_DIR:Quorl_LV2>/manifest.ttl"
        "$<TARGET_FILE_DIR:Quorl_LV2>/dsp.ttl"
        "$<TARGET_FILE_DIR:Quorl_LV2>/ui.ttl"
        "$<TARGET_FILE_DIR:Quorl_LV2>/presets.ttl"
    DESTINATION lib/lv2/Quorl.lv2)

# The factory presets as VST3 preset files, in the shared folder where VST3 hosts list a
# plug-in's factory presets (cmake/QuorlFactoryPresets.cmake lays them out below company and
# plug-in).
install(DIRECTORY "${QUORL_VST3_PRESETS_ROOT}/" DESTINATION share/vst3/presets
    FILES_MATCHING PATTERN "*.vstpreset")

# Compressed with -n (no name or time stamp in the header) so that the package is reproducible.
function(quorl_gzip_for_package source output)
    add_custom_command(OUTPUT "${output}"
        COMMAND gzip -9 -n -c "${source}" > "${output}"
        DEPENDS "${source}"
        VERBATIM)
endfunction()

# The version carries no Debian revision: a native package, whose changelog is changelog.gz.
set(QUORL_PACKAGE_GENERATED "${QUORL_PACKAGE_BUILD}/changelog.gz")
quorl_gzip_for_package("${QUORL_PACKAGE_FILES}/changelog" "${QUORL_PACKAGE_BUILD}/changelog.gz")

if(TARGET quorl-render)
    install(TARGETS quorl-render RUNTIME DESTINATION bin)
    # Written at build time from the tool's own option table (tools/CMakeLists.txt).
    quorl_gzip_for_package("${QUORL_RENDER_MANUAL_PAGE}" "${QUORL_PACKAGE_BUILD}/quorl-render.1.gz")
    list(APPEND QUORL_PACKAGE_GENERATED "${QUORL_PACKAGE_BUILD}/quorl-render.1.gz")
    install(FILES "${QUORL_PACKAGE_BUILD}/quorl-render.1.gz" DESTINATION share/man/man1)
endif()

if(TARGET Quorl_Standalone)
    install(TARGETS Quorl_Standalone RUNTIME DESTINATION bin)
    quorl_gzip_for_package("${QUORL_MANUAL_PAGE}" "${QUORL_PACKAGE_BUILD}/quorl.1.gz")
    list(APPEND QUORL_PACKAGE_GENERATED "${QUORL_PACKAGE_BUILD}/quorl.1.gz")
    install(FILES "${QUORL_PACKAGE_BUILD}/quorl.1.gz" DESTINATION share/man/man1)
    install(FILES "${QUORL_DESKTOP_FILES}/quorl.desktop" DESTINATION share/applications)
    install(FILES "${QUORL_DESKTOP_FILES}/quorl.svg" DESTINATION share/icons/hicolor/scalable/apps)
    # JACK is loaded when the application starts, so dpkg-shlibdeps cannot see it.
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libjack-jackd2-0 | libjack-0.125")
endif()

file(MAKE_DIRECTORY "${QUORL_PACKAGE_BUILD}")
add_custom_target(quorl_package_files ALL DEPENDS ${QUORL_PACKAGE_GENERATED})
if(TARGET quorl-render-manual)
    add_dependencies(quorl_package_files quorl-render-manual)
endif()

install(FILES "${QUORL_PACKAGE_FILES}/copyright" "${QUORL_PACKAGE_BUILD}/changelog.gz"
    DESTINATION share/doc/quorl)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorl)
get_target_property(QUORL_COMPANY Quorl JUCE_COMPANY_NAME)
set(CPACK_PACKAGE_VENDOR "${QUORL_COMPANY}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "creative reverb plug-in (VST3, LV2 and standalone)")
# The summary becomes the first line of the description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Quorl turns any input into a blurred, reverberant cloud: a grain cloud
replays transposed grains of the input, modulated delays smear them and a
plate reverb with an octave-up shifter in its loop adds the tail.

This package holds the plug-in as a VST3 bundle and as an LV2 bundle for
Linux hosts, quorl, the plug-in as a standalone application for a live
input through JACK or ALSA, and quorl-render, a command-line tool that
renders audio files through the VST3 bundle as a host does.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A cross build's package is for the processor it builds for, where CPack would name the build
# machine's (cmake/aarch64-linux-gnu.cmake).
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()
# Debian requires an address with the maintainer's name; Mirvane publishes none yet, so this is
# a placeholder in the reserved .invalid domain (also in installer/debian/changelog).
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Mirvane <packages@mirvane.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are what dpkg-shlibdeps finds the binaries linked against.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")

include(CPack)
