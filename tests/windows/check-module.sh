#!/usr/bin/env bash
# Checks the built Windows module file itself, without running it:
#   - a PE32+ x86-64 DLL,
#   - exporting exactly GetPluginFactory, InitDll and ExitDll,
#   - importing only DLLs that Windows itself ships (no mingw runtime, zlib, libpng...),
#   - carrying the version resource (company, description, versions, U.S. English / 1252).
# Usage: check-module.sh [MODULE]   (default: the module in build/windows)
set -uo pipefail
cd "$(dirname "$0")/../.."

module="${1:-build/windows/Quorl_artefacts/Release/VST3/Quorl.vst3/Contents/x86_64-win/Quorl.vst3}"
objdump=x86_64-w64-mingw32-objdump
windres=x86_64-w64-mingw32-windres

if [ ! -f "$module" ]; then
    echo "error: no module at $module (build it with scripts/build-windows.sh)" >&2
    exit 2
fi
for tool in "$objdump" "$windres"; do
    command -v "$tool" > /dev/null || { echo "error: $tool not found (scripts/install-deps.sh installs it)" >&2; exit 2; }
done

source tests/windows/checks.sh   # the working folder is the checkout's root

# The version the module's own build was configured with (a module outside a build folder is
# checked against build/windows's).
build="${module%%/Quorl_artefacts/*}"
[ "$build" != "$module" ] || build=build/windows
version=$(build_version "$build")
if [[ ! "$version" =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)$ ]]; then
    echo "error: no version in $build/CMakeCache.txt (configure it with scripts/build-windows.sh)" >&2
    exit 2
fi
major=${BASH_REMATCH[1]} minor=${BASH_REMATCH[2]} patch=${BASH_REMATCH[3]}

headers=$("$objdump" -p "$module" 2>&1) || { echo "error: $objdump cannot read $module" >&2; exit 1; }

# --- file type ----------------------------------------------------------------------------------
format=$(sed -n 's/.*file format //p' <<< "$headers" | head -n1)
magic=$(awk '$1 == "Magic" { print $2; exit }' <<< "$headers")
characteristics=$(awk '$1 == "Characteristics" { print $2; exit }' <<< "$headers")
is_dll() { [ "$format" = "pei-x86-64" ] && [ "$magic" = "020b" ] && (( (${characteristics:-0} & 0x2000) != 0 )); }
check "PE32+ x86-64 DLL" "format '$format', magic '$magic', characteristics '$characteristics'" is_dll

# --- exports ------------------------------------------------------------------------------------
exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ { inside = 1; next }
               inside && NF == 0 { inside = 0 }
               inside { print $NF }' <<< "$headers" | sort | tr '\n' ' ')
check "exports exactly ExitDll, GetPluginFactory, InitDll" "exports: ${exports:-none}" \
    test "$exports" = "ExitDll GetPluginFactory InitDll "

# --- imports ------------------------------------------------------------------------------------
# DLLs that are part of every Windows installation the module supports.
system_dlls=" advapi32 bcrypt comctl32 comdlg32 crypt32 d2d1 d3d11 dwmapi dwrite dxgi gdi32 imm32 iphlpapi
    kernel32 msvcrt netapi32 ntdll ole32 oleaut32 opengl32 rpcrt4 secur32 setupapi shcore shell32 shlwapi
    user32 userenv usp10 uxtheme version winhttp wininet winmm winspool ws2_32 wsock32 "
system_dlls=$(tr -s ' \n' '  ' <<< "$system_dlls")
imports=$(awk '/DLL Name:/ { print tolower($3) }' <<< "$headers" | sort -u)
foreign=""
for dll in $imports; do
    base="${dll%.dll}"
    base="${base%.drv}"
    case "$base" in
        api-ms-win-*) continue ;;
    esac
    [[ "$system_dlls" == *" $base "* ]] || foreign="$foreign $dll"
done
check "imports only Windows system DLLs" "not part of Windows:$foreign (imports: $(echo $imports))" \
    test -n "$imports" -a -z "$foreign"

# --- version resource ---------------------------------------------------------------------------
rc=$("$windres" -J coff -O rc -i "$module" 2>&1)
has() { grep -Eq "$1" <<< "$rc"; }
value() { # value NAME TEXT: VALUE "NAME", "TEXT" (windres may spell the final NUL out)
    has "VALUE \"$1\", \"$2(\\\\0)?\""
}
check "version resource present" "windres found none: $(head -c 200 <<< "$rc")" has "VERSIONINFO"
check "fixed file and product version $version.0" "$(grep -E 'FILEVERSION|PRODUCTVERSION' <<< "$rc" | tr -s ' \n' ' ')" \
    eval 'has "^ *FILEVERSION +$major, *$minor, *$patch, *0 *$" && has "^ *PRODUCTVERSION +$major, *$minor, *$patch, *0 *$"'
check "DLL file type" "$(grep -E 'FILETYPE' <<< "$rc")" has "FILETYPE +(0x2|VFT_DLL)\b"
check "strings in U.S. English, code page 1252" "$(grep -E 'BLOCK|Translation' <<< "$rc" | tr -s ' \n' ' ')" \
    eval 'has "BLOCK \"040904[Ee]4\"" && has "VALUE \"Translation\", 0x0*409, *1252"'
for pair in "CompanyName=Mirvane" "FileDescription=Quorl" "FileVersion=$version" "ProductName=Quorl" \
            "ProductVersion=$version"; do
    key="${pair%%=*}"
    want="${pair#*=}"
    check "$key is \"$want\"" "$(grep -E "\"$key\"" <<< "$rc" || echo missing)" value "$key" "$want"
done

echo "check-module: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
