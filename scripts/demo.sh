#!/usr/bin/env bash
# Installs what building Quorl needs (if missing), builds the plug-in, the standalone
# application and the render tool only, installs Quorl.vst3 into ~/.vst3, its factory presets
# into ~/.vst3/presets (where VST3 hosts list them for Quorl), Quorl.lv2 (presets inside) into
# ~/.lv2 and the standalone application into ~/.local/bin/quorl (with its desktop entry and icon
# below ~/.local/share), and renders the built-in demo phrase to quorl-demo.wav in the folder
# you run this from. Further arguments go to the render tool and
# are taken relative to that folder too, e.g.
#   ./scripts/demo.sh --set qu_wash=0.9 --set qu_shimmer=0.6
set -euo pipefail
caller="$PWD"
cd "$(dirname "$0")/.."
root="$PWD"

./scripts/install-deps.sh build
./scripts/build.sh demo

bundle=build/release/Quorl_artefacts/Release/VST3/Quorl.vst3
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Quorl.vst3"
cp -r "$bundle" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Quorl.vst3"

# The factory presets, below <company>/<product> as the build lays them out; a user's own files
# beside them stay.
mkdir -p "$HOME/.vst3/presets"
cp -r build/release/vst3-presets/. "$HOME/.vst3/presets/"
echo "Installed the factory presets in $HOME/.vst3/presets/$(cd build/release/vst3-presets && echo */*)"

lv2_bundle=build/release/Quorl_artefacts/Release/LV2/Quorl.lv2
mkdir -p "$HOME/.lv2"
rm -rf "$HOME/.lv2/Quorl.lv2"
cp -r "$lv2_bundle" "$HOME/.lv2/"
echo "Installed $HOME/.lv2/Quorl.lv2"

# The standalone application, for the user: the desktop entry names the binary by its full
# path (quoted, for a home folder with spaces), since ~/.local/bin is not on every desktop
# session's PATH.
mkdir -p "$HOME/.local/bin" "$HOME/.local/share/applications" "$HOME/.local/share/icons/hicolor/scalable/apps"
install -m 755 build/release/Quorl_artefacts/Release/Standalone/quorl "$HOME/.local/bin/quorl"
sed "s|^Exec=quorl\$|Exec=\"$HOME/.local/bin/quorl\"|" installer/linux/quorl.desktop > "$HOME/.local/share/applications/quorl.desktop"
install -m 644 installer/linux/quorl.svg "$HOME/.local/share/icons/hicolor/scalable/apps/quorl.svg"
echo "Installed $HOME/.local/bin/quorl (the standalone application; \"Quorl\" in the desktop's menu)"

cd "$caller"
"$root/build/release/tools/quorl-render" --plugin "$HOME/.vst3/Quorl.vst3" "$@" quorl-demo.wav
