# JUCE's LV2 helper writes manifest.ttl, dsp.ttl and ui.ttl on every link. This script, the LV2
# target's post-build step (cmake/QuorlLv2.cmake), then mends what it writes:
# - dsp.ttl: the more specific class from the LV2 core vocabulary (e.g. lv2:ReverbPlugin, which
#   hosts read through lilv as the plug-in's category) and doap:Project, the class doap's
#   maintainer and release belong to; the licence the Debian package declares; no empty web
#   address and e-mail of the plug-in's maker; no port properties on parameters, which are not
#   ports; ranges, defaults written as the decimals a float parameter takes; and no "Bypass"
#   parameter: JUCE's LV2 client sets the plug-in's bypass from the host's own enable switch on
#   every block, so a second bypass control offered to the host would do nothing.
# - ui.ttl: ui:noUserResize is no extension data, and the options interface is extension data,
#   not a feature.
# - manifest.ttl: no preset "Default" that sets an undescribed "Program" property and changes
#   nothing; the twelve factory presets instead (presets.ttl, written by tools/factorypresets).
#
#   cmake -DBUNDLE=<bundle folder> -DURI=<plug-in URI> -DCLASS=<class name in the lv2: namespace>
#         -DCOPYRIGHT=<the Debian package's copyright file> -P QuorlMendLv2.cmake

function(read_ttl name out)
    if(NOT EXISTS "${BUNDLE}/${name}")
        message(FATAL_ERROR "${BUNDLE}/${name} is missing: JUCE's LV2 helper did not write the bundle's description")
    endif()
    file(READ "${BUNDLE}/${name}" text)
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The licence, as the Debian package declares it (its first License field), named by its
# SPDX URI.
file(STRINGS "${COPYRIGHT}" licence_lines REGEX "^License: ")
list(GET licence_lines 0 licence)
string(REGEX REPLACE "^License: *" "" licence "${licence}")
if(licence STREQUAL "GPL-3+")
    set(licence_uri "http://spdx.org/licenses/GPL-3.0-or-later")
else()
    message(FATAL_ERROR "No SPDX name known here for the Debian licence '${licence}' (${COPYRIGHT})")
endif()

read_ttl(dsp.ttl text)
string(FIND "${text}" "@prefix lv2:" has_prefix)
string(FIND "${text}" "@prefix doap:" has_doap)
if(has_prefix EQUAL -1 OR has_doap EQUAL -1)
    message(FATAL_ERROR "${BUNDLE}/dsp.ttl declares no lv2: or doap: prefix")
endif()
# The maker's web address and e-mail are written even when empty, as "<>", which Turtle
# resolves to dsp.ttl itself: hosts would show the file as the author's home page and mail.
string(REPLACE "\t\tfoaf:homepage <> ;\n" "" text "${text}")
string(REPLACE "\t\tfoaf:mbox <> ;\n" "" text "${text}")
# The bypass parameter's description and its place in the lists of parameters.
string(REGEX REPLACE "plug:bypass\n\ta lv2:Parameter ;[^.]*\\.\n\n" "" text "${text}")
string(REPLACE " ,\n\t\tplug:bypass ;" " ;" text "${text}")
string(REPLACE "\t\tplug:bypass ,\n" "" text "${text}")
# Parameters' lines are indented once, ports' twice.
string(REPLACE "\n\tlv2:portProperty lv2:enumeration , lv2:toggled ;" "" text "${text}")
string(REGEX REPLACE "\tlv2:(default|minimum|maximum) (-?[0-9]+)([\t ]*[;.]\n)" "\tlv2:\\1 \\2.0\\3" text "${text}")
string(FIND "${text}" "plug:bypass" bypass_left)
if(NOT bypass_left EQUAL -1)
    message(FATAL_ERROR "${BUNDLE}/dsp.ttl still names the bypass parameter after mending: JUCE's format changed")
endif()
set(statement "<${URI}> a lv2:${CLASS} , doap:Project ;\n\tdoap:license <${licence_uri}> .")
string(FIND "${text}" "${statement}" present)
if(present EQUAL -1)
    string(APPEND text "\n${statement}\n")
endif()
file(WRITE "${BUNDLE}/dsp.ttl" "${text}")

read_ttl(ui.ttl text)
string(REPLACE "\t\tui:noUserResize ,\n" "" text "${text}")
string(REGEX REPLACE "(lv2:optionalFeature\n(\t\t[^\n]* ,\n)*)\t\topts:interface ,\n" "\\1" text "${text}")
file(WRITE "${BUNDLE}/ui.ttl" "${text}")

read_ttl(manifest.ttl text)
string(REGEX REPLACE "\n<[^>\n]*:preset1>\n\ta pset:Preset ;[^]]*\\] \\.\n" "" text "${text}")
file(WRITE "${BUNDLE}/manifest.ttl" "${text}")
