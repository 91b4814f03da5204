# The standalone application (Linux): the framework's standalone window and audio device
# settings around the plug-in, with JACK and ALSA, started as `quorl`
# (standalone/QuorlStandaloneApp.cpp).

function(quorl_set_up_standalone plugin standalone)
    # The standalone wrapper needs the audio device and player modules in the shared code; JACK
    # is loaded at run time (libjack.so.0), ALSA is linked.
    target_link_libraries(${plugin} PRIVATE juce::juce_audio_utils)
    target_compile_definitions(${plugin} PUBLIC
        JUCE_JACK=1
        JUCE_ALSA=1
        JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1
        # The player module brings the audio file formats, which Quorl never reads: no codecs.
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_USE_MP3AUDIOFORMAT=0
        JUCE_USE_LAME_AUDIO_FORMAT=0)
    target_sources(${standalone} PRIVATE
        "${PROJECT_SOURCE_DIR}/standalone/QuorlStandaloneApp.cpp"
        "${PROJECT_SOURCE_DIR}/standalone/AudioDeviceWatch.cpp"
        "${PROJECT_SOURCE_DIR}/standalone/NoticeBar.cpp"
        "${PROJECT_SOURCE_DIR}/standalone/QuorlStandaloneWindow.cpp"
        "${PROJECT_SOURCE_DIR}/standalone/SettingsFile.cpp")
    target_link_libraries(${standalone} PRIVATE quorl_compile_flags)
    # A Debian command is lower case; the window and the desktop entry say "Quorl".
    set_target_properties(${standalone} PROPERTIES OUTPUT_NAME quorl)
endfunction()

# The application's manual page, with this build's version filled in (the package and
# scripts/demo.sh install it from the build folder).
set(QUORL_MANUAL_PAGE "${CMAKE_BINARY_DIR}/quorl.1")
configure_file("${PROJECT_SOURCE_DIR}/installer/debian/quorl.1.in" "${QUORL_MANUAL_PAGE}" @ONLY)
