#!/usr/bin/env bash
# Quorl in a real workstation: Debian's Ardour 7.3, headless (ardour7-lua with its dummy audio
# backend), loads the bundles this build made and nothing else.
#   run-ardour.sh VST3|LV2 VST3_BUNDLE LV2_FOLDER VST3_PRESET_FOLDER QUORL_RENDER
# Rows: Ardour's scanner finds the VST3 module; Quorl inserted on the stereo track of a take
# recorded from the dummy backend, set to values whose sound does not depend on when processing
# began, exports what quorl-render makes of the take (within 1e-4); Ardour warns of no unknown
# property; the saved session, reopened, exports the same again; bypassed by Ardour, it exports
# the take; a factory preset applied by Ardour (from its VST3 preset file, or its LV2 preset)
# gives that preset's values, and Ardour does not freeze on it. Each Ardour step is a process of
# its own (Ardour 7.3 crashes on a second export in one process), with a time limit. HOME and
# Ardour's configuration are a temporary folder's.
set -uo pipefail
format="$1" vst3_bundle="$(realpath "$2")" lv2_folder="$(realpath "$3")" vst3_presets="$(realpath "$4")" render="$(realpath "$5")"
here="$(cd "$(dirname "$0")" && pwd)"

if ! command -v ardour7-lua > /dev/null; then
    echo "ardour7-lua is missing (Debian's ardour package; scripts/install-deps.sh installs it)" >&2
    exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" XDG_DATA_HOME="$work/home/.local/share"
# lilv reads LV2_PATH alone when it is set: Ardour sees this build's LV2 bundle and no other.
export LV2_PATH="$lv2_folder"
mkdir -p "$HOME/.vst3/presets/Mirvane" "$XDG_CONFIG_HOME/ardour7/export"
cp -r "$vst3_bundle" "$HOME/.vst3/"
cp -r "$vst3_presets" "$HOME/.vst3/presets/Mirvane/Quorl"
# Ardour takes its scanner's cache as current only when it is not older than the module, and the
# scanner dates it to the module's whole second: the copy is dated to a whole second.
find "$HOME/.vst3" -exec touch -h -d "@$(($(date +%s) - 60))" {} +
# The export format: 32-bit float WAV at the session's rate (Ardour's own "BWAV 32float" format).
cat > "$XDG_CONFIG_HOME/ardour7/export/quorl-test.preset" << 'PRESET'
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="6a4f1c3e-5b7d-4e2a-9c1f-0d8e7b6a5c43" name="Quorl test, float WAV">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="1"/>
    <Field name="session" enabled="0"/><Field name="snapshot" enabled="0"/><Field name="timespan" enabled="0"/>
    <Field name="revision" enabled="0"/><Field name="time" enabled="0" value="T_None"/><Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
PRESET

failures=0
row() { # row NAME ok|FAILED [detail]
    printf '%-58s %s%s\n' "$format: $1" "$2" "${3:+ ($3)}"
    [ "$2" = ok ] || failures=$((failures + 1))
}

# Every parameter as the host names it, with its range, from the plug-in's one table.
QUORL_PARAMS="$("$render" --list-params | awk 'NR > 1 && $1 ~ /^[a-z_]+$/ {
    line = $0; sub(/^[^ ]+ +/, "", line); split(line, parts, /  +/)
    split(parts[2], range, / \.\.\. /); printf "%s=%s:%s:%s;", parts[1], $1, range[1], range[2] }')"
export QUORL_PARAMS
settings=(qu_quorl=0 qu_wash=0 qu_drift=0 qu_blur=0.6 qu_tone=0.35 mix=0.7 gain=-3)
export QUORL_SET="$(IFS=';'; echo "${settings[*]}")" QUORL_FORMAT="$format" QUORL_SESSION="$work/session"
export QUORL_VST3_UID=ABCDEF019182FAEB4D72766E516F726C QUORL_SIGNAL="Pink Noise"

ardour() { # ardour STEP LOG: one step in a process of its own
    QUORL_STEP="$1" timeout 30 ardour7-lua "$here/session.lua" > "$2" 2>&1
}

# Ardour's own VST3 scanner, as Ardour runs it on a new plug-in (Ardour reads its result when
# it starts). LV2 plug-ins Ardour finds through lilv as it starts.
if [ "$format" = VST3 ]; then
    scanned="$(LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 60 /usr/lib/ardour7/ardour-vst3-scanner -f -v \
        "$HOME/.vst3/$(basename "$vst3_bundle")" 2>&1)"
    if grep -q "Found Plugin: Quorl" <<< "$scanned"; then
        row "Ardour's scanner finds the VST3 module" ok
    else
        row "Ardour's scanner finds the VST3 module" FAILED "$(tail -1 <<< "$scanned")"
    fi
fi

if ! ardour record "$work/record.log" || ! grep -q '^recorded' "$work/record.log"; then
    row "a take recorded from the dummy backend" FAILED "$(tail -3 "$work/record.log")"
    exit 1
fi
ardour dry "$work/dry.log"
take="$(ls "$work"/session/export/dry/*.wav 2> /dev/null | head -1)"
[ -s "$take" ] || { row "the take exported without Quorl" FAILED "$(tail -3 "$work/dry.log")"; exit 1; }
cp "$take" "$work/take.wav"
sets=(); for s in "${settings[@]}"; do sets+=(--set "$s"); done
"$render" --quiet --tail-max 4 "${sets[@]}" "$work/take.wav" "$work/render.wav" || row "quorl-render renders the take" FAILED

# The largest difference between two files (the second cut to the first's length), from a
# sample on.
difference() { # difference A B FROM
    local length; length="$(soxi -s "$1" 2> /dev/null)"
    sox "$1" "$work/a.wav" trim "$3s" 2> /dev/null
    sox "$2" "$work/b.wav" trim "$3s" "=${length}s" 2> /dev/null
    sox -m -v 1 "$work/a.wav" -v -1 "$work/b.wav" -n stat 2>&1 | awk '/Maximum amplitude/ { m = $3 } /Minimum amplitude/ { n = -$3 } END { print (m > n ? m : n) }'
}
compare() { # compare ROW EXPORT_FOLDER LOG REFERENCE FROM
    local d export
    export="$(ls "$2"/*.wav 2> /dev/null | head -1)"
    if [ ! -s "$export" ]; then row "$1" FAILED "no export: $(grep -m1 FAILED "$3")"; return; fi
    d="$(difference "$export" "$4" "$5")"
    if awk -v d="$d" 'BEGIN { exit !(d != "" && d <= 1e-4) }'; then row "$1" ok "largest difference $d"; else row "$1" FAILED "largest difference $d"; fi
}

# quorl-render is given the take as Ardour exports it without Quorl. Over the first few hundred
# samples after the transport starts, where Ardour ramps its output up, the export with Quorl
# differs from the render of that (by up to 0.025 here), and the blur lines carry the difference
# on for a while (below 2e-5 after 0.75 s): the render is compared from the second second on.
QUORL_EXPORT=first ardour insert "$work/insert.log"
compare "inserted, set, exported: the same as quorl-render" "$work/session/export/first" "$work/insert.log" "$work/render.wav" 48000
warnings="$(grep -c 'patch:Set for unknown property' "$work/insert.log")"
[ "$warnings" -eq 0 ] && row "no warning of an unknown property" ok || row "no warning of an unknown property" FAILED "$warnings warnings"

# Reopened, the export is the one made before saving, from its first sample.
QUORL_EXPORT=reopened ardour export "$work/reopen.log"
compare "saved, reopened, exported: the same as before" "$work/session/export/reopened" "$work/reopen.log" \
    "$(ls "$work"/session/export/first/*.wav 2> /dev/null | head -1)" 0

# Bypassed by Ardour (which switches Quorl's own bypass: the LV2 enable port, the VST3 bypass
# parameter), the export is the take.
QUORL_EXPORT=bypassed ardour bypass "$work/bypass.log"
compare "bypassed by Ardour: the take itself" "$work/session/export/bypassed" "$work/bypass.log" "$work/take.wav" 0

export QUORL_PRESET="Frozen Lake"
ardour preset "$work/preset.log"
status=$?
if [ "$status" -eq 124 ]; then
    row "factory preset applied" FAILED "Ardour froze on it"
else
    if [ "$format" = VST3 ]; then
        # The values Ardour reads back, against those in the VST3 preset file the build made.
        expected="$(strings "$vst3_presets/$QUORL_PRESET.vstpreset" | grep -o '<PARAM id="[^"]*" value="[^"]*"' | sed 's/<PARAM id="\([^"]*\)" value="\([^"]*\)"/\1 \2/')"
        wrong="$(awk 'NR == FNR { want[$1] = $2; next } $1 == "value" { got[$2] = $3 }
            END { for (id in want) if (id != "bypass" && (!(id in got) || (got[id] - want[id])^2 > 1e-6)) printf "%s %s (not %s) ", id, got[id], want[id] }' \
            <(echo "$expected") "$work/preset.log")"
    else
        # The state Ardour saved for Quorl, against the preset's state in the bundle (the state the
        # plug-in itself gives with the preset loaded): the same text, so the same values.
        state_string() { grep -o '<urn:mirvane:quorl:StateString> "[^"]*"' | head -1; }
        saved="$(ls -d "$work"/session/plugins/*/state* | sort -V | tail -1)/state.ttl"
        expected="$(awk -v label="rdfs:label \"$QUORL_PRESET\"" 'index($0, label) { found = 1 } found' "$lv2_folder/Quorl.lv2/presets.ttl" | state_string)"
        wrong=""
        [ -n "$expected" ] && [ "$(state_string < "$saved")" = "$expected" ] || wrong="the saved state is not the preset's"
    fi
    if [ -n "$wrong" ] || ! grep -q . "$work/preset.log"; then row "factory preset applied: its values" FAILED "$wrong"; else row "factory preset applied: its values" ok; fi
fi

[ "$failures" -eq 0 ] || { echo "$failures rows failed; Ardour's output is in the logs printed above"; for l in "$work"/*.log; do echo "== $l"; tail -5 "$l"; done; }
exit $((failures > 0))
