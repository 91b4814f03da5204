#!/usr/bin/env bash
# Each folder of the plug-in may include only the folders below it in this order, never one
# that includes it back:
#   engine    nothing of the project (it is a library of its own, without the framework)
#   params    engine (the controls' defaults and the gain's range it shares with the engine)
#   support   nothing of the project (what every part shares: the bounded reading of outside
#             text and XML, display and message-loop helpers)
#   presets   params, support
#   processor params, presets, engine, support
#   editor    params, presets, processor, support
#   standalone the application around the plug-in: support (the rest it reaches through the
#             framework)
# Prints every include that breaks the order and fails if there is one.
set -euo pipefail
cd "${1:-$(dirname "$0")/../..}"

declare -A allowed=(
    [engine]="engine"
    [params]="params engine"
    [presets]="presets params support"
    [processor]="processor params presets engine support"
    [editor]="editor params presets processor support"
    [support]="support"
    [standalone]="standalone support"
)

bad=0
for folder in "${!allowed[@]}"; do
    [ -d "$folder" ] || { echo "missing folder $folder"; bad=1; continue; }
    while IFS= read -r line; do
        file="${line%%:*}"
        target="$(sed -E 's/.*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<< "$line")"
        top="${target%%/*}"
        # An include without a folder is a file beside the includer.
        [ "$top" = "$target" ] && continue
        if [[ " ${allowed[$folder]} " != *" $top "* ]]; then
            echo "$file includes $target"
            bad=1
        fi
    done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$folder" --include='*.h' --include='*.cpp' || true)
done

[ $bad -eq 0 ] && echo "folder includes follow the layout"
exit $bad
