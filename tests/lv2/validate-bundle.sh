#!/usr/bin/env bash
# Checks the built LV2 bundle's description against the LV2 vocabulary with lv2_validate (Debian
# lv2-dev, which runs sord_validate from sordi over the installed LV2 specifications): fails on
# any error or warning it reports.
#   validate-bundle.sh BUNDLE_DIR
set -uo pipefail
bundle="$1"

for tool in lv2_validate sord_validate; do
    if ! command -v "$tool" > /dev/null; then
        echo "$tool not found (Debian packages lv2-dev and sordi, scripts/install-deps.sh installs them)" >&2
        exit 1
    fi
done

shopt -s nullglob
ttl=("$bundle"/*.ttl)
[ ${#ttl[@]} -gt 0 ] || { echo "FAILED: no .ttl files in $bundle" >&2; exit 1; }

out=$(lv2_validate "${ttl[@]}" 2>&1)
status=$?
echo "$out"
[ "$status" -eq 0 ] || { echo "FAILED: lv2_validate exited with $status" >&2; exit 1; }
! grep -qE '^(error|warning)' <<< "$out" || { echo "FAILED: lv2_validate reports errors or warnings" >&2; exit 1; }
grep -q "Found 0 errors" <<< "$out" || { echo "FAILED: lv2_validate did not report 0 errors" >&2; exit 1; }
echo "lv2_validate accepts ${ttl[*]}"
