# The LV2 bundle's URI, plug-in class, licence, and a description that the LV2 vocabulary's own
# checks (lv2_validate) accept.
#
# JUCE's LV2 helper writes manifest.ttl, dsp.ttl and ui.ttl on every link; the post-build step
# then mends them with cmake/QuorlMendLv2.cmake (which says what it mends and why) and adds the
# factory presets.

function(quorl_set_up_lv2_bundle lv2_target uri class)
    # JUCE 7.0.5's LV2 client includes its settings check before the URI header generated from
    # LV2URI, and that check falls back to the plug-in's name ("Quorl", not a URI at all): the
    # wrapper gets the URI directly so that the header's value is the one compiled in.
    target_compile_definitions(${lv2_target} PRIVATE JucePlugin_LV2URI="${uri}")

    # The factory presets, written into the bundle through the built VST3 module once the
    # description is mended (quorl-factory-presets, cmake/QuorlFactoryPresets.cmake). The tool's
    # exit is checked, not its leaks: a sanitizer build reports the framework's shut-down as such.
    add_dependencies(${lv2_target} quorl-factory-presets)
    # The bundle is linked, and so mended, again whenever what mends it changes.
    set_property(TARGET ${lv2_target} APPEND PROPERTY LINK_DEPENDS
        "${CMAKE_CURRENT_FUNCTION_LIST_FILE}" "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/QuorlMendLv2.cmake"
        "${PROJECT_SOURCE_DIR}/installer/debian/copyright"
        "$<TARGET_FILE:quorl-factory-presets>")

    add_custom_command(TARGET ${lv2_target} POST_BUILD
        COMMAND "${CMAKE_COMMAND}" "-DBUNDLE=$<TARGET_FILE_DIR:${lv2_target}>" "-DURI=${uri}"
                "-DCLASS=${class}" "-DCOPYRIGHT=${PROJECT_SOURCE_DIR}/installer/debian/copyright"
                -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/QuorlMendLv2.cmake"
        COMMAND "${CMAKE_COMMAND}" -E env ASAN_OPTIONS=detect_leaks=0
                "$<TARGET_FILE:quorl-factory-presets>" lv2 "$<TARGET_FILE_DIR:${lv2_target}>" "${uri}"
        VERBATIM)
endfunction()
