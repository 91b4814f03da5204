#!/usr/bin/env bash
# Installs what building Quorl needs (if missing), builds into build/demo what it installs (the
# plug-in, its factory presets, the standalone application and the render tool with its manual
# page; no tests), installs Quorl.vst3 into ~/.vst3, its factory presets into ~/.vst3/presets
# (where VST3 hosts list them for Quorl), Quorl.lv2 (presets inside) into ~/.lv2, the standalone
# application and the render tool into ~/.local/bin (quorl, with its desktop entry and icon below
# ~/.local/share, and quorl-render) with their manual pages in ~/.local/share/man, and renders the
# built-in demo phrase to quorl-demo.wav in the folder you run this from. Further arguments go to
# the render tool and are taken relative to that folder too, e.g.
#   ./scripts/demo.sh --set qu_wash=0.9 --set qu_shimmer=0.6
set -euo pipefail
caller="$PWD"
cd "$(dirname "$0")/.."
root="$PWD"

./scripts/install-deps.sh build
./scripts/build.sh demo

build=build/demo
bundle=$build/Quorl_artefacts/Release/VST3/Quorl.vst3
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Quorl.vst3"
cp -r "$bundle" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Quorl.vst3"

# The factory presets, below <company>/<product> as the build lays them out; a user's own files
# beside them stay.
mkdir -p "$HOME/.vst3/presets"
cp -r $build/vst3-presets/. "$HOME/.vst3/presets/"
echo "Installed the factory presets in $HOME/.vst3/presets/$(cd $build/vst3-presets && echo */*)"

lv2_bundle=$build/Quorl_artefacts/Release/LV2/Quorl.lv2
mkdir -p "$HOME/.lv2"
rm -rf "$HOME/.lv2/Quorl.lv2"
cp -r "$lv2_bundle" "$HOME/.lv2/"
echo "Installed $HOME/.lv2/Quorl.lv2"

# The standalone application and the render tool, for the user, with their manual pages where
# man finds them for a PATH that holds ~/.local/bin. The desktop entry names the application by
# its full path (quoted, for a home folder with spaces), since ~/.local/bin is not on every
# desktop session's PATH.
bin="$HOME/.local/bin"
man1="$HOME/.local/share/man/man1"
mkdir -p "$bin" "$man1" "$HOME/.local/share/applications" "$HOME/.local/share/icons/hicolor/scalable/apps"
install -m 755 $build/Quorl_artefacts/Release/Standalone/quorl "$bin/quorl"
install -m 644 $build/quorl.1 "$man1/quorl.1"
sed "s|^Exec=quorl\$|Exec=\"$bin/quorl\"|" installer/linux/quorl.desktop > "$HOME/.local/share/applications/quorl.desktop"
install -m 644 installer/linux/quorl.svg "$HOME/.local/share/icons/hicolor/scalable/apps/quorl.svg"
echo "Installed $bin/quorl (the standalone application; \"Quorl\" in the desktop's menu)"
install -m 755 $build/tools/quorl-render "$bin/quorl-render"
install -m 644 $build/tools/quorl-render.1 "$man1/quorl-render.1"
echo "Installed $bin/quorl-render (the render tool; man quorl-render)"
case ":$PATH:" in
    *":$bin:"*) ;;
    *) echo "$bin is not on your PATH: add it (export PATH=\"$bin:\$PATH\"), or log in again, as Debian's ~/.profile adds it once it exists" ;;
esac

cd "$caller"
"$bin/quorl-render" --plugin "$HOME/.vst3/Quorl.vst3" "$@" quorl-demo.wav
