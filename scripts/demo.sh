#!/usr/bin/env bash
# Installs what is missing, builds Quorl, installs Quorl.vst3 into ~/.vst3 and renders the
# built-in demo phrase through it to quorl-demo.wav (any further arguments go to the render tool).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
./scripts/build.sh release

bundle=build/release/Quorl_artefacts/Release/VST3/Quorl.vst3
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Quorl.vst3"
cp -r "$bundle" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Quorl.vst3"

./build/release/tools/quorl-render --plugin "$HOME/.vst3/Quorl.vst3" "$@" quorl-demo.wav
