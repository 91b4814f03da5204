#!/usr/bin/env bash
# The Debian package as a user gets it: builds it (scripts/package-deb.sh) in an empty home
# folder, which the build must leave empty, shows lintian's view
# of it (failing on errors and warnings), installs it into this machine with dpkg, checks that
# the installed render tool renders through the installed VST3 bundle, that lilv finds the
# installed LV2 bundle and that the standalone application comes with a valid desktop entry,
# its icon and manual page and finds every library it links, then removes the package and
# checks that everything it installed is
# gone. Needs root; meant for throw-away machines such as CI's. The package is removed again
# however the check ends.
set -euo pipefail
cd "$(dirname "$0")/../.."

fail() { echo "FAILED: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "installing the package needs root"
for tool in lintian lv2info dpkg-shlibdeps file desktop-file-validate; do
    command -v "$tool" > /dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done
if dpkg-query -W -f='${Status}\n' quorl 2> /dev/null | grep -q "installed"; then
    fail "a quorl package is installed already; remove it first (dpkg -r quorl)"
fi
for path in /usr/lib/vst3/Quorl.vst3 /usr/lib/lv2/Quorl.lv2 /usr/share/vst3/presets/Mirvane/Quorl /usr/bin/quorl-render \
        /usr/bin/quorl /usr/share/applications/quorl.desktop /usr/share/icons/hicolor/scalable/apps/quorl.svg; do
    [ ! -e "$path" ] || fail "$path exists outside any package: the check would overwrite it"
done

work=$(mktemp -d)
installed=""
cleanup() {
    if [ -n "$installed" ]; then
        dpkg -r quorl > /dev/null 2>&1 || echo "could not remove the quorl package" >&2
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# Built by a builder whose home is an empty folder, with the steps that run the plug-in at build
# time made to run again (the LV2 bundle relinked, so that JUCE's helper writes its description,
# and the VST3 preset files made anew): the build must leave that home as it was. The compiler
# cache stays the builder's.
echo "-- the package built in an empty home"
mkdir "$work/builder-home"
cache="${CCACHE_DIR:-$(ccache -k cache_dir 2> /dev/null || true)}"
rm -f build/package/vst3-presets.made build/package/Quorl_artefacts/Release/LV2/Quorl.lv2/libQuorl.so
deb=$(env HOME="$work/builder-home" ${cache:+CCACHE_DIR="$cache"} ./scripts/package-deb.sh | tail -n 1)
written=$(cd "$work/builder-home" && find . -mindepth 1 | head -n 5)
[ -z "$written" ] || fail "building the package wrote into the builder's home: $written"
echo "package: $deb ($(du -k "$deb" | cut -f1) KiB)"
dpkg-deb --field "$deb"

echo "-- lintian"
# lintian reports its own running as root; that note is not about the package.
lint=$(lintian --display-level ">=pedantic" "$deb" 2>&1 | grep -v "running with root privileges" || true)
echo "${lint:-(nothing to report)}"
! grep -q "^[EW]:" <<< "$lint" || fail "lintian reports errors or warnings"

# What the package holds, and which of those paths the system had already (shared folders).
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^/\?$' > "$work/contents"
while read -r path; do
    [ -e "$path" ] && echo "$path"
done < "$work/contents" > "$work/existing-before" || true

echo "-- dpkg -i"
installed=yes
dpkg -i "$deb"
dpkg -L quorl | grep -v '^/\.$' > "$work/listed"
diff <(sort "$work/contents") <(sort "$work/listed") || fail "dpkg -L differs from the package's contents"

echo "-- the installed render tool and VST3 bundle"
[ "$(command -v quorl-render)" = /usr/bin/quorl-render ] || fail "quorl-render on PATH is not /usr/bin/quorl-render"
mkdir "$work/home" "$work/render"
(cd "$work/render" && HOME="$work/home" quorl-render --plugin /usr/lib/vst3/Quorl.vst3 --quiet out.wav) \
    || fail "quorl-render could not render the demo"
[ "$(head -c 4 "$work/render/out.wav")" = RIFF ] && [ "$(head -c 12 "$work/render/out.wav" | tail -c 4)" = WAVE ] \
    || fail "out.wav is not a WAV file"
[ "$(stat -c %s "$work/render/out.wav")" -gt 100000 ] || fail "out.wav is too short for the demo phrase"
zcat /usr/share/man/man1/quorl-render.1.gz | grep -q '^\.TH QUORL-RENDER 1' || fail "no manual page"

echo "-- lv2info finds the installed LV2 bundle"
lv2=$(env -u LV2_PATH HOME="$work/home" lv2info urn:mirvane:quorl 2>&1) || fail "lv2info failed: $lv2"
echo "$lv2" | head -n 12
grep -qE "Bundle: +file:///usr/lib/lv2/Quorl.lv2/?$" <<< "$lv2" || fail "lv2info did not find /usr/lib/lv2/Quorl.lv2"
presets=$(sed -n '/^\tPresets:/,/^$/p' <<< "$lv2" | tail -n +2 | grep -c '[A-Za-z]')
[ "$presets" -eq 12 ] || fail "the installed bundle lists $presets presets, not the twelve factory presets"
vst3_presets=$(find /usr/share/vst3/presets/Mirvane/Quorl -name '*.vstpreset' | wc -l)
[ "$vst3_presets" -eq 12 ] || fail "/usr/share/vst3/presets/Mirvane/Quorl holds $vst3_presets VST3 presets, not twelve"

echo "-- the installed standalone application"
[ "$(command -v quorl)" = /usr/bin/quorl ] || fail "quorl on PATH is not /usr/bin/quorl"
missing=$(ldd /usr/bin/quorl | grep "not found" || true)
[ -z "$missing" ] || fail "/usr/bin/quorl links libraries that are not installed: $missing"
./tests/standalone/check-desktop-entry.sh /usr/share/applications/quorl.desktop quorl \
    /usr/share/icons/hicolor/scalable/apps/quorl.svg
zcat /usr/share/man/man1/quorl.1.gz | grep -q '^\.TH QUORL 1' || fail "no manual page for quorl"

echo "-- dpkg -r"
dpkg -r quorl
installed=""
left=0
while read -r path; do
    if [ -e "$path" ] && ! grep -qxF "$path" "$work/existing-before"; then
        echo "left behind: $path" >&2
        left=1
    fi
done < "$work/listed"
[ "$left" -eq 0 ] || fail "removing the package left files behind"
echo "package installed, used and removed cleanly"
