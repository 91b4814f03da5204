#!/usr/bin/env bash
# Reads the built LV2 bundle with lilv's lv2info, as LV2 hosts read it, with the bundle's folder
# as the only search path: fails when lv2info cannot find the plug-in by its URI or reports any
# error or warning about the bundle's description.
#   check-bundle.sh BUNDLE_DIR URI
set -uo pipefail
bundle="$(realpath "$1")"   # lilv takes absolute folders only
uri="$2"

if ! command -v lv2info > /dev/null; then
    echo "lv2info not found (Debian package lilv-utils, scripts/install-deps.sh installs it)" >&2
    exit 1
fi

out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

LV2_PATH="$(dirname "$bundle")" lv2info "$uri" > "$out" 2> "$err"
status=$?
cat "$out" "$err"

fail() { echo "FAILED: $*" >&2; exit 1; }
[ "$status" -eq 0 ] || fail "lv2info exited with $status"
[ ! -s "$err" ] || fail "lv2info wrote diagnostics"
! grep -qiE 'error|warning' "$out" || fail "lv2info reports errors or warnings"
grep -q "^$uri\$" "$out" || fail "lv2info did not list $uri"
grep -qE "Bundle: +file://$bundle/?\$" "$out" || fail "the plug-in did not come from $bundle"
echo "lv2info reads $bundle cleanly"
