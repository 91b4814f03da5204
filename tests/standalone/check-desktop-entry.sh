#!/usr/bin/env bash
# The standalone application's desktop entry: desktop-file-validate reports nothing (no error,
# warning or hint), and it starts the command and shows the icon that are installed beside it.
#   check-desktop-entry.sh DESKTOP-FILE COMMAND-NAME ICON-FILE
set -euo pipefail
entry="$1"
command_name="$2"
icon="$3"
fail() { echo "FAILED: $*" >&2; exit 1; }
command -v desktop-file-validate > /dev/null || fail "desktop-file-validate is missing (scripts/install-deps.sh installs desktop-file-utils)"

report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $report"
[ -z "$report" ] || fail "desktop-file-validate reports: $report"
echo "desktop-file-validate $entry: nothing to report"

[ "$(sed -n 's/^Exec=//p' "$entry")" = "$command_name" ] || fail "Exec= is not $command_name"
[ "$(sed -n 's/^Icon=//p' "$entry")" = "$(basename "$icon" .svg)" ] || fail "Icon= does not name $(basename "$icon")"
grep -q '^<svg xmlns="http://www.w3.org/2000/svg"' "$icon" || fail "$icon is not an SVG image"
