# The factory presets in the forms hosts find without opening Quorl's window, made at build time
# from the factory table through the built Quorl.vst3 (tools/factorypresets):
# - quorl-factory-presets loads the module through JUCE's VST3 hosting and has it restore each
#   factory preset: it writes the LV2 bundle's presets (cmake/QuorlLv2.cmake runs it after the
#   bundle is linked), and each preset's state;
# - quorl-vst3-presets loads the built Quorl.vst3 through JUCE's VST3 hosting, restores each state
#   and writes the preset file the VST3 SDK makes of it. They are laid out as in the preset
#   folders VST3 hosts scan, below a folder for the company and one for the plug-in:
#   build/<config>/vst3-presets/Mirvane/Quorl/*.vstpreset, which demo.sh (into ~/.vst3/presets),
#   the Debian package (/usr/share/vst3/presets) and the Windows installer (ProgramData's
#   "VST3 Presets") copy as they are.

add_executable(quorl-factory-presets ${PROJECT_SOURCE_DIR}/tools/factorypresets/FactoryStates.cpp)
quorl_use_juce_from(quorl-factory-presets quorl_hosting)
target_link_libraries(quorl-factory-presets PRIVATE quorl_presets quorl_compile_flags juce::juce_recommended_config_flags)
# It runs the module: whatever runs the tool waits for the module, and the LV2 bundle's presets
# are written again whenever the module changes.
add_dependencies(quorl-factory-presets Quorl_VST3)
set_property(TARGET Quorl_LV2 APPEND PROPERTY LINK_DEPENDS "$<TARGET_FILE:Quorl_VST3>")

get_target_property(company Quorl JUCE_COMPANY_NAME)
get_target_property(product Quorl JUCE_PRODUCT_NAME)
set(QUORL_VST3_PRESETS_ROOT "${CMAKE_BINARY_DIR}/vst3-presets")
set(QUORL_VST3_PRESETS_DIR "${QUORL_VST3_PRESETS_ROOT}/${company}/${product}")

add_executable(quorl-vst3-presets ${PROJECT_SOURCE_DIR}/tools/factorypresets/Vst3PresetFiles.cpp)
quorl_use_juce_from(quorl-vst3-presets quorl_hosting)
target_link_libraries(quorl-vst3-presets PRIVATE quorl_compile_flags juce::juce_recommended_config_flags)

# The tools' exits are checked, not their leaks: a sanitizer build reports the framework's
# shut-down as such.
set(states "${CMAKE_BINARY_DIR}/factory-preset-states")
set(stamp "${CMAKE_BINARY_DIR}/vst3-presets.made")
add_custom_command(OUTPUT "${stamp}"
    COMMAND "${CMAKE_COMMAND}" -E env ASAN_OPTIONS=detect_leaks=0
            "$<TARGET_FILE:quorl-factory-presets>" states "${states}"
    COMMAND "${CMAKE_COMMAND}" -E env ASAN_OPTIONS=detect_leaks=0
            "$<TARGET_FILE:quorl-vst3-presets>" "$<TARGET_FILE_DIR:Quorl_VST3>/../.." "${states}"
            "${QUORL_VST3_PRESETS_DIR}"
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    DEPENDS quorl-factory-presets quorl-vst3-presets Quorl_VST3 "$<TARGET_FILE:Quorl_VST3>"
            "$<TARGET_FILE:quorl-factory-presets>" "$<TARGET_FILE:quorl-vst3-presets>"
    COMMENT "Writing the factory presets as VST3 preset files"
    VERBATIM)
add_custom_target(Quorl_VST3_Presets ALL DEPENDS "${stamp}")

# The programs the build runs on the plug-in load it, and its first run writes the factory
# presets below ~/.config: JUCE's LV2 helper, which writes the bundle's description, creates the
# plug-in's window to ask whether it resizes, and the window does that first run. They run with a
# home folder of the build's own, so that building never writes into the home of whoever builds
# (nor into /root's when the package is built as root): tools/factorypresets/BuildToolHome.cpp,
# linked into each, points HOME there before main (JUCE's post-build step names its helper by
# target, so the environment cannot be given on its command line).
# quorl-factory-presets makes a fresh home of its own for every run instead (the factory files it
# reads must be the table's, never those of an earlier build).
set(QUORL_BUILD_TOOLS_HOME "${CMAKE_BINARY_DIR}/build-tools-home")
function(quorl_run_with_build_home target)
    target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tools/factorypresets/BuildToolHome.cpp")
    target_compile_definitions(${target} PRIVATE QUORL_BUILD_TOOLS_HOME="${QUORL_BUILD_TOOLS_HOME}")
endfunction()
if(TARGET juce_lv2_helper)
    quorl_run_with_build_home(juce_lv2_helper)
endif()
if(TARGET quorl-vst3-presets)
    quorl_run_with_build_home(quorl-vst3-presets)
endif()
