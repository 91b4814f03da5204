# Writes the NSIS include that installs and removes the factory presets' VST3 preset files, one
# line per file, so that the uninstaller deletes exactly the files the installer wrote and never
# a preset of the user's beside them. Run by the Windows build:
#   cmake -DDIR=<folder of the .vstpreset files> -DOUT=<.nsh to write> -P QuorlNsisPresets.cmake
file(GLOB presets RELATIVE "${DIR}" "${DIR}/*.vstpreset")
list(SORT presets)
if(NOT presets)
    message(FATAL_ERROR "No factory presets in ${DIR}: build them first (scripts/build.sh release Quorl_VST3_Presets)")
endif()

set(text "; Written by the build from ${DIR}.\n!macro QuorlInstallPresets\n")
foreach(preset IN LISTS presets)
    string(APPEND text "    File \"${DIR}/${preset}\"\n")
endforeach()
string(APPEND text "!macroend\n\n!macro QuorlRemovePresets\n")
foreach(preset IN LISTS presets)
    string(APPEND text "    Delete \"$APPDATA\\\${PRESETS_SUBDIR}\\${preset}\"\n")
endforeach()
string(APPEND text "!macroend\n")
file(WRITE "${OUT}" "${text}")
