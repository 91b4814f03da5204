#!/usr/bin/env bash
# Runs a command (an LV2 host test) so that it sees no LV2 bundle installed on the machine (nor a
# VST3 module in the system's VST3 folders, which Ardour always scans): JUCE's
# LV2 hosting always reads the standard folders (~/.lv2, /usr/lib/lv2, /usr/local/lib/lv2 and
# their lib64 twins) besides the one a test adds, so a musician's other plug-ins and the LV2
# vocabulary would be loaded into every test. In a mount namespace of its own (a user namespace
# too, so no privileges are needed) the system folders are covered by an empty one; the tests set
# HOME to a folder of their own. Where the system allows no such namespace the command runs as it
# is, and says so.
#   hermetic.sh EMPTY_DIR COMMAND [ARGUMENTS...]
set -euo pipefail
empty="$1"
shift
mkdir -p "$empty"

cover='
empty="$1"; shift
for d in /usr/lib/lv2 /usr/local/lib/lv2 /usr/lib64/lv2 /usr/local/lib64/lv2 /usr/lib/vst3 /usr/local/lib/vst3; do
    if [ -d "$d" ]; then mount --bind "$empty" "$d" || exit 97; fi
done
exec "$@"'

if unshare --user --map-root-user --mount true 2> /dev/null; then
    exec unshare --user --map-root-user --mount bash -c "$cover" hermetic "$empty" "$@"
fi
echo "hermetic.sh: no user and mount namespace here; the machine's LV2 bundles stay visible" >&2
exec "$@"
