# The LV2 bundle's URI and plug-in class.
#
# JUCE's LV2 client describes every effect as a plain lv2:Plugin, so LV2 hosts would list Quorl
# under no category at all, while VST3 hosts show it as a reverb. After JUCE's helper has written
# dsp.ttl (it rewrites the file on every link), the post-build step adds the more specific class
# from the LV2 core vocabulary, e.g. lv2:ReverbPlugin, which hosts read through lilv as the
# plug-in's category, and drops the empty web address and e-mail of the plug-in's maker.
#
# The same file runs as a script (cmake -P) for the post-build step.

if(CMAKE_SCRIPT_MODE_FILE)
    # -DTTL=<dsp.ttl> -DURI=<plug-in URI> -DCLASS=<class name in the lv2: namespace>
    if(NOT EXISTS "${TTL}")
        message(FATAL_ERROR "${TTL} is missing: JUCE's LV2 helper did not write the bundle's description")
    endif()
    file(READ "${TTL}" text)
    string(FIND "${text}" "@prefix lv2:" has_prefix)
    if(has_prefix EQUAL -1)
        message(FATAL_ERROR "${TTL} declares no lv2: prefix")
    endif()
    # The maker's web address and e-mail are written even when empty, as "<>", which Turtle
    # resolves to dsp.ttl itself: hosts would show the file as the author's home page and mail.
    string(REPLACE "\t\tfoaf:homepage <> ;\n" "" text "${text}")
    string(REPLACE "\t\tfoaf:mbox <> ;\n" "" text "${text}")
    file(WRITE "${TTL}" "${text}")

    set(statement "<${URI}> a lv2:${CLASS} .")
    string(FIND "${text}" "${statement}" present)
    if(present EQUAL -1)
        file(APPEND "${TTL}" "\n${statement}\n")
    endif()
    return()
endif()

function(quorl_set_up_lv2_bundle lv2_target uri class)
    # JUCE 7.0.5's LV2 client includes its settings check before the URI header generated from
    # LV2URI, and that check falls back to the plug-in's name ("Quorl", not a URI at all): the
    # wrapper gets the URI directly so that the header's value is the one compiled in.
    target_compile_definitions(${lv2_target} PRIVATE JucePlugin_LV2URI="${uri}")

    add_custom_command(TARGET ${lv2_target} POST_BUILD
        COMMAND "${CMAKE_COMMAND}" "-DTTL=$<TARGET_FILE_DIR:${lv2_target}>/dsp.ttl" "-DURI=${uri}"
                "-DCLASS=${class}" -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
        VERBATIM)
endfunction()
