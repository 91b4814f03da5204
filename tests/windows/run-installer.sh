#!/usr/bin/env bash
# Runs the Windows installer for real under wine, in a wine prefix and home folder of its own that
# are made anew on every run (build/windows/installer-wineprefix, build/windows/installer-home):
#   1. a user preset (and another plug-in's bundle in the VST3 folder) exist before the install;
#   2. the installer runs silently (/S), then once more over the installed copy, as an update;
#   3. the bundle must be in C:\Program Files\Common Files\VST3, identical to the built one, the
#      factory presets in %ProgramData%\VST3 Presets\Mirvane\Quorl identical to the built ones,
#      and the uninstall registry key must say who made what;
#   4. the smoke-test host loads the module from where the installer put it;
#   5. the uninstaller, started with the registered QuietUninstallString, must remove the bundle,
#      the factory presets, itself and the key, and leave the user's presets (Quorl's own, and one
#      a host saved beside the factory presets) and the other plug-in exactly as they were.
# Every wine start is bounded by `timeout`. Prints a line per check and a closing count.
# Usage: run-installer.sh   (after scripts/build-windows.sh)
set -uo pipefail
cd "$(dirname "$0")/../.."
root="$PWD"

build="$root/build/windows"
bundle="$build/Quorl_artefacts/Release/VST3/Quorl.vst3"
factory_presets="$root/build/release/vst3-presets/Mirvane/Quorl"
host="$build/tests/windows/quorl-windows-smoke.exe"
source "$root/tests/windows/checks.sh"
version=$(build_version "$build")
installer="$build/Quorl-$version-windows-x64-setup.exe"

# The whole run happens inside one virtual X display (the smoke host opens the editor).
if [ "${1:-}" != "--in-display" ]; then
    for f in "$installer" "$bundle/Contents/x86_64-win/Quorl.vst3" "$host"; do
        if [ ! -f "$f" ]; then
            echo "error: $f is missing (build it with scripts/build-windows.sh)" >&2
            exit 2
        fi
    done
    for tool in wine wineserver wineboot xvfb-run timeout; do
        command -v "$tool" > /dev/null || { echo "error: $tool not found (scripts/install-deps.sh installs it)" >&2; exit 2; }
    done
    started=$(date +%s)
    log="$build/installer-test.log"
    # An 8-bit screen crashes JUCE's window code on close: use 24 bits.
    timeout --kill-after=20 900 xvfb-run -a -s "-screen 0 1280x1024x24" "$root/tests/windows/run-installer.sh" --in-display 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
    elapsed=$(( $(date +%s) - started ))
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
        echo "error: the installer test did not finish in time"
    fi
    # Whatever happened, leave no wine server of this prefix behind.
    WINEPREFIX="$build/installer-wineprefix" timeout 30 wineserver --kill > /dev/null 2>&1 || true
    if [ "$status" -eq 0 ] && grep -q '^windows-installer: [0-9]* passed, 0 failed' "$log"; then
        echo "Windows installer under wine: PASS (${elapsed} s)"
        exit 0
    fi
    echo "Windows installer under wine: FAIL (exit status $status, ${elapsed} s)"
    exit 1
fi

source tests/windows/wine-env.sh "$build/installer-wineprefix" "$build/installer-home"

source tests/windows/checks.sh   # the working folder is the checkout's root
finish() {
    timeout 30 wineserver --kill > /dev/null 2>&1
    echo "windows-installer: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
    exit
}
# Wine prints Windows line ends.
wine_out() { timeout 120 wine "$@" 2> /dev/null | tr -d '\r'; }

# --- the setup program as a file ---------------------------------------------------------------
headers=$(x86_64-w64-mingw32-objdump -p "$installer" 2>&1)
pe_ok() { grep -q 'file format pei-x86-64' <<< "$headers" && grep -Eq '^Magic[[:space:]]+020b' <<< "$headers" \
              && grep -Eq '^Subsystem[[:space:]]+0+2[[:space:]]' <<< "$headers"; }
check "setup program is a 64-bit (PE32+ x86-64) Windows GUI program" "$(grep -E 'file format|^Magic|^Subsystem' <<< "$headers" | tr -s '\t\n' '  ')" pe_ok
# Without this in its manifest Windows starts the installer unelevated and every write fails.
check "manifest asks for administrator rights" "$(grep -ao 'requestedExecutionLevel level="[A-Za-z]*"' "$installer" || echo 'no requestedExecutionLevel')" \
    grep -aq 'requestedExecutionLevel level="requireAdministrator"' "$installer"
rc=$(x86_64-w64-mingw32-windres -J coff -O rc -i "$installer" 2>&1)
quad="${version//./, }, 0"
check "setup version resource: fixed versions ${version}.0" "$(grep -E '^ *(FILE|PRODUCT)VERSION' <<< "$rc" | tr -s ' \n' ' ')" \
    eval 'grep -Eq "^ *FILEVERSION $quad\$" <<< "$rc" && grep -Eq "^ *PRODUCTVERSION $quad\$" <<< "$rc"'
for pair in "CompanyName=Mirvane" "ProductName=Quorl" "ProductVersion=$version" "FileVersion=$version" \
            "FileDescription=Quorl $version setup.*" "LegalCopyright=Copyright .* Mirvane"; do
    name="${pair%%=*}"
    check "setup version resource: $name" "$(grep -E "\"$name\"" <<< "$rc" || echo missing)" \
        grep -Eq "VALUE \"$name\", \"${pair#*=}(\\\\0)?\"" <<< "$rc"
done

# --- a fresh prefix ---------------------------------------------------------------------------
timeout 30 wineserver --kill > /dev/null 2>&1
rm -rf "$WINEPREFIX" "$HOME"
mkdir -p "$HOME"
echo "creating wine prefix $WINEPREFIX"
if ! timeout 300 wineboot --init > /dev/null 2>&1; then
    check "wine prefix created" "wineboot failed" false
    finish
fi
timeout 60 wineserver --wait

drive_c="$WINEPREFIX/drive_c"
appdata=$(wine_out cmd /c 'echo %APPDATA%')
roaming=$(timeout 60 winepath -u "$appdata" 2> /dev/null)
vst3_dir="$drive_c/Program Files/Common Files/VST3"
installed="$vst3_dir/Quorl.vst3"
installed_module_win='C:\Program Files\Common Files\VST3\Quorl.vst3\Contents\x86_64-win\Quorl.vst3'
uninstaller="$drive_c/Program Files/Mirvane/Quorl/Uninstall Quorl.exe"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorl'

if [ -z "$roaming" ] || [ ! -d "$roaming" ]; then
    check "roaming application-data folder found" "wine reported '$appdata'" false
    finish
fi
shared_data=$(timeout 60 winepath -u "$(wine_out cmd /c 'echo %ProgramData%')" 2> /dev/null)
shared_presets="$shared_data/VST3 Presets/Mirvane/Quorl"

# --- what the user has before installing ------------------------------------------------------
presets="$roaming/Application Support/Mirvane/Quorl/Presets"
user_preset="$presets/User/Kept Across Uninstall.xml"
mkdir -p "$presets/User"
user_preset_text="<?xml version=\"1.0\" encoding=\"UTF-8\"?>

<QuorlState presetName=\"Kept Across Uninstall\" written=\"$(date +%s%N)\">
  <PARAM id=\"qu_wash\" value=\"0.9\"/>
</QuorlState>"
printf '%s\n' "$user_preset_text" > "$user_preset"
# Another maker's plug-in in the shared VST3 folder: installing and uninstalling must leave it be.
other="$vst3_dir/Other.vst3/Contents/x86_64-win/Other.vst3"
mkdir -p "$(dirname "$other")"
printf 'another plug-in\n' > "$other"

# --- install -----------------------------------------------------------------------------------
timeout 300 wine "$installer" /S > /dev/null 2>&1
status=$?
timeout 60 wineserver --wait
check "silent install exits with 0" "exit status $status" test "$status" -eq 0
check "module installed at $installed_module_win" "no file at $installed/Contents/x86_64-win/Quorl.vst3" \
    test -f "$installed/Contents/x86_64-win/Quorl.vst3"

registry=$(wine_out reg query "$key")
reg_value() { # the value NAME of the uninstall key, as printed by reg query
    awk -v name="$1" '$1 == name { sub(/^[ \t]*[^ \t]+[ \t]+[^ \t]+[ \t]+/, ""); print; exit }' <<< "$registry"
}
expect_value() { # expect_value NAME WANTED
    check "uninstall key: $1 is $2" "got '$(reg_value "$1")'" test "$(reg_value "$1")" = "$2"
}
check "uninstall key $key exists" "reg query found nothing" test -n "$registry"
expect_value DisplayName Quorl
expect_value Publisher Mirvane
expect_value DisplayVersion "$version"
expect_value InstallLocation 'C:\Program Files\Common Files\VST3\Quorl.vst3'
expect_value UninstallString '"C:\Program Files\Mirvane\Quorl\Uninstall Quorl.exe"'
expect_value QuietUninstallString '"C:\Program Files\Mirvane\Quorl\Uninstall Quorl.exe" /S'
expect_value NoModify 0x1
expect_value NoRepair 0x1
# Windows shows EstimatedSize in KB: it must be the size of the bundle's files, rounded either way.
bundle_kb=$(find "$bundle" -type f -printf '%s\n' | awk '{ total += $1 } END { printf "%d", (total + 512) / 1024 }')
size=$(reg_value EstimatedSize)
size_ok() { [[ "$size" =~ ^0x[0-9a-fA-F]+$ ]] && (( size >= bundle_kb - 2 && size <= bundle_kb + 2 )); }
check "uninstall key: EstimatedSize is the bundle's ${bundle_kb} KB" "got '$size'" size_ok
check "uninstaller written" "no file at $uninstaller" test -f "$uninstaller"

# --- install again over it, as an update does --------------------------------------------------
# A file the built bundle does not have must not survive the update.
printf 'left over\n' > "$installed/Contents/x86_64-win/left-over.txt"
timeout 300 wine "$installer" /S > /dev/null 2>&1
status=$?
timeout 60 wineserver --wait
check "second install over the first exits with 0" "exit status $status" test "$status" -eq 0
check "installed bundle identical to the built one, nothing left over" "$(diff -r "$bundle" "$installed" 2>&1 | head -3)" \
    diff -r -q "$bundle" "$installed"
check "another plug-in in the VST3 folder untouched by the install" "$other changed or gone" \
    grep -qx 'another plug-in' "$other"
check "twelve factory presets in $shared_presets, identical to the built ones" \
    "$(diff -r "$factory_presets" "$shared_presets" 2>&1 | head -3)" \
    eval 'test "$(ls "$shared_presets" | grep -c "\.vstpreset$")" -eq 12 && diff -r -q "$factory_presets" "$shared_presets"'

# --- the installed module in a host ------------------------------------------------------------
# The same checks as run-smoke.sh, every one of them mandatory.
smoke=$(timeout 300 wine "$host" "$installed_module_win" 2>&1 | tr -d '\r')
status=$?
timeout 60 wineserver --wait
sed 's/^/    /' <<< "$smoke"
check "smoke host loads the module from the VST3 folder" "it reported: $(grep -m1 '^module:' <<< "$smoke")" \
    grep -qiF "module: $installed_module_win" <<< "$smoke"
check "smoke host passes against the installed module" "exit status $status" \
    eval 'test "$status" -eq 0 && grep -q "^windows-smoke: [1-9][0-9]* passed, 0 failed, 0 skipped" <<< "$smoke"'

# --- uninstall with the command Windows would use ----------------------------------------------
# A preset of the user's own that a host saved beside the factory presets.
host_saved="$shared_presets/Saved By A Host.vstpreset"
printf 'the user'"'"'s own preset\n' > "$host_saved"
presets_listing() { (cd "$presets" && find . -type f -print0 | sort -z | xargs -0 md5sum); }
presets_before=$(presets_listing)
quiet=$(reg_value QuietUninstallString)
command_exe=$(sed -n 's/^"\([^"]*\)" \/S$/\1/p' <<< "$quiet")
# The uninstaller copies itself to a temporary folder, starts that copy and returns at once: the
# work is done when the prefix's wine server has no programs left.
timeout 120 wine "$command_exe" /S > /dev/null 2>&1
status=$?
timeout 120 wineserver --wait
check "silent uninstall exits with 0" "exit status $status" test "$status" -eq 0
check "bundle removed" "still there: $(find "$installed" 2> /dev/null | head -3)" test ! -e "$installed"
check "uninstaller and its folders removed" "still there: $(find "$drive_c/Program Files/Mirvane" 2> /dev/null | head -3)" \
    test ! -e "$drive_c/Program Files/Mirvane"
wine_out reg query "$key" > /dev/null
status=$?
check "uninstall key removed" "reg query still finds $key" test "$status" -ne 0
check "user preset kept with its content" "$user_preset changed or gone" \
    eval 'test -f "$user_preset" && test "$(cat "$user_preset")" = "$user_preset_text"'
check "preset folder unchanged by the uninstall" "$(diff <(echo "$presets_before") <(presets_listing) | head -4)" \
    test "$presets_before" = "$(presets_listing)"
check "another plug-in and the VST3 folder kept" "$other changed or gone" grep -qx 'another plug-in' "$other"
check "factory presets removed, the preset a host saved beside them kept" \
    "left: $(ls "$shared_presets" 2>&1 | tr '\n' ',')" \
    eval 'test "$(ls "$shared_presets")" = "Saved By A Host.vstpreset" && grep -q "own preset" "$host_saved"'

finish
