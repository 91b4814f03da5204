# The VST3 wrapper of Debian's JUCE 7.0.5 copies each bus's channel mapping, a struct holding a
# std::vector, on every process call (juce_VST3Common.h, setUpInputChannels:
# "const auto mapping = map[busIndex];"), so the built module allocates and frees on the audio
# thread for every block. The project carries no copy of framework code: instead, the build
# copies that one header into the build folder with the copy turned into a reference, and puts
# the folder ahead of the framework's modules for the wrapper's target only. The header includes
# nothing of its own, so the copy stands alone. A framework version without the line is used as
# it is.

function(quorl_fix_vst3_wrapper_allocation wrapper_target)
    set(original "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/juce_VST3Common.h")
    set(fixed_root "${CMAKE_BINARY_DIR}/juce-wrapper-fix")
    set(fixed "${fixed_root}/juce_audio_processors/format_types/juce_VST3Common.h")

    file(READ "${original}" text)
    set(copying_line "const auto mapping = map[busIndex];")
    string(FIND "${text}" "${copying_line}" at)
    if(at EQUAL -1)
        message(STATUS "juce_VST3Common.h no longer copies channel mappings per block: using it as it is")
        return()
    endif()

    string(REPLACE "${copying_line}" "const auto& mapping = map[busIndex];" text "${text}")
    # Written only when it differs, so a new configure does not rebuild the wrapper.
    file(WRITE "${fixed}.new" "${text}")
    file(COPY_FILE "${fixed}.new" "${fixed}" ONLY_IF_DIFFERENT)
    file(REMOVE "${fixed}.new")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${original}")
    target_include_directories(${wrapper_target} SYSTEM BEFORE PRIVATE "${fixed_root}")
endfunction()
