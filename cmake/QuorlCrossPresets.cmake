# The factory presets of a cross build (cmake/aarch64-linux-gnu.cmake). A preset file holds the
# plug-in's state, the same on every system, so the build machine's build of this source makes
# them once: its quorl-factory-presets (which takes the states from that build's Quorl.vst3)
# writes the LV2 bundle's presets.ttl here too (the step cmake/QuorlLv2.cmake runs after the
# bundle's description), and its VST3 preset files are the
# ones the package installs and the host tests check. QUORL_HOST_BUILD_DIR names that build
# (scripts/build-arm64.sh builds it first).

set(QUORL_HOST_BUILD_DIR "${QUORL_HOST_BUILD_DIR}" CACHE PATH "A build of this source for the build machine, with its factory presets made")
get_target_property(company Quorl JUCE_COMPANY_NAME)
get_target_property(product Quorl JUCE_PRODUCT_NAME)
set(QUORL_VST3_PRESETS_ROOT "${QUORL_HOST_BUILD_DIR}/vst3-presets")
set(QUORL_VST3_PRESETS_DIR "${QUORL_VST3_PRESETS_ROOT}/${company}/${product}")
if(NOT EXISTS "${QUORL_HOST_BUILD_DIR}/quorl-factory-presets" OR NOT IS_DIRECTORY "${QUORL_VST3_PRESETS_DIR}")
    message(FATAL_ERROR "QUORL_HOST_BUILD_DIR must name a build of this source for the build machine with "
        "quorl-factory-presets and Quorl_VST3_Presets built (scripts/build-arm64.sh builds them)")
endif()

add_executable(quorl-factory-presets IMPORTED)
set_target_properties(quorl-factory-presets PROPERTIES IMPORTED_LOCATION "${QUORL_HOST_BUILD_DIR}/quorl-factory-presets")

# What the targets that need the preset files wait for: they are there already.
add_custom_target(Quorl_VST3_Presets)
