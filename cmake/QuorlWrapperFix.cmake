# Three faults of the plug-in wrappers in Debian's JUCE 7.0.5, each mended by one line. The
# project carries no copy of framework code: the build copies the one framework file into the
# build folder with that line replaced, and only the wrapper's own target compiles the copy. A
# framework version without the line is used as it is.
#
# - VST3, juce_VST3Common.h (setUpInputChannels): "const auto mapping = map[busIndex];" copies a
#   bus's channel mapping, a struct holding a std::vector, on every process call, so the module
#   allocates and frees on the audio thread for every block. The copy takes a reference.
# - VST3, juce_VST3_Wrapper.cpp (JuceVST3EditController::setComponentState): after the host has
#   restored the component's state, the controller re-reads every parameter and, still inside
#   the host's call, tells the host with restartComponent (kParamValuesChanged) that all values
#   changed (the per-parameter notifications are held back during a restore). A host that holds
#   a lock across its preset load and takes the same lock in restartComponent waits for itself
#   for good (Ardour 7.3, whichever preset is chosen). The copy posts that notification to the
#   message thread, so it reaches the host once the host's call has returned, from the thread
#   the wrapper's other restart notifications come from; the controller is kept alive until then
#   and a controller the host has terminated by then (no component handler) notifies nothing.
# - LV2, juce_LV2Common.h (NumericAtomParser): an option is read only when an atom:Int is 4
#   bytes long, and the client refuses to be instantiated without the block-length option.
#   Audacity 3.2 passes that option as an atom:Int of 8 bytes (a size_t). The copy also reads an
#   8-byte atom:Int, as the 64-bit integer it is; every other atom is read as before.
#
# A header is found through the include path, so its copy goes into a folder put ahead of the
# framework's modules for the wrapper's target (the header includes nothing relative to itself,
# so the copy stands alone). The VST3 wrapper's source is compiled through a one-line file that
# includes it by a relative path: the target compiles the mended copy in its place, with the
# original's folder on its include path for the source's own relative includes.

function(_quorl_mended_copy original copy line replacement out_mended)
    file(READ "${original}" text)
    string(FIND "${text}" "${line}" at)
    if(at EQUAL -1)
        message(STATUS "${original} no longer holds '${line}': using it as it is")
        set(${out_mended} FALSE PARENT_SCOPE)
        return()
    endif()
    string(REPLACE "${line}" "${replacement}" text "${text}")
    # Written only when it differs, so a new configure does not rebuild the wrapper.
    file(WRITE "${copy}.new" "${text}")
    file(COPY_FILE "${copy}.new" "${copy}" ONLY_IF_DIFFERENT)
    file(REMOVE "${copy}.new")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${original}")
    set(${out_mended} TRUE PARENT_SCOPE)
endfunction()

# A framework header (path below the modules folder), mended for one target.
function(_quorl_mend_framework_header target header line replacement)
    set(fixed_root "${CMAKE_BINARY_DIR}/juce-wrapper-fix/${target}")
    _quorl_mended_copy("${JUCE_MODULES_DIR}/${header}" "${fixed_root}/${header}" "${line}" "${replacement}" mended)
    if(mended)
        target_include_directories(${target} SYSTEM BEFORE PRIVATE "${fixed_root}")
    endif()
endfunction()

function(quorl_fix_vst3_wrapper vst3_target)
    _quorl_mend_framework_header(${vst3_target} juce_audio_processors/format_types/juce_VST3Common.h
        "const auto mapping = map[busIndex];"
        "const auto& mapping = map[busIndex];")

    set(client "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
    set(copy "${CMAKE_BINARY_DIR}/juce-wrapper-fix/${vst3_target}/juce_VST3_Wrapper.cpp")
    _quorl_mended_copy("${client}/VST3/juce_VST3_Wrapper.cpp" "${copy}"
        "handler->restartComponent (Vst::kParamValuesChanged);"
        "{ ignoreUnused (handler); MessageManager::callAsync ([self = VSTComSmartPtr<JuceVST3EditController> (this)] { if (auto* h = self->getComponentHandler()) h->restartComponent (Vst::kParamValuesChanged); }); }"
        mended)
    if(mended)
        # The one-line file compiles to nothing in the other formats' targets, which share its
        # source properties in this folder.
        set_source_files_properties("${client}/juce_audio_plugin_client_VST3.cpp" PROPERTIES HEADER_FILE_ONLY ON)
        target_sources(${vst3_target} PRIVATE "${copy}")
        target_include_directories(${vst3_target} SYSTEM PRIVATE "${client}/VST3")
    endif()
endfunction()

function(quorl_fix_lv2_wrapper lv2_target)
    _quorl_mend_framework_header(${lv2_target} juce_audio_processors/format_types/juce_LV2Common.h
        "Tag<int64_t> { mLV2_ATOM__Long },"
        "Tag<int64_t> { mLV2_ATOM__Long }, Tag<int64_t> { mLV2_ATOM__Int },")
endfunction()
