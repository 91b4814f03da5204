#!/usr/bin/env bash
# The arm64 Debian package (scripts/build-arm64.sh writes it to build/arm64/deb) beside the amd64
# one (scripts/package-deb.sh): its architecture is arm64, it holds the same files (the VST3
# bundle's module in its folder for aarch64 instead of x86-64), every program and library in it
# is an aarch64 one, and lintian reports no error or warning, as for the amd64 package
# (tests/package/check-deb.sh, which also installs that one and uses it: this machine cannot run
# the arm64 package's programs but under emulation, which tests/arm64/run-emulated.sh does with
# the build's own).
set -euo pipefail
cd "$(dirname "$0")/../.."

fail() { echo "FAILED: $*" >&2; exit 1; }

for tool in lintian file dpkg-deb; do
    command -v "$tool" > /dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done
shopt -s nullglob
arm=(build/arm64/deb/quorl_*_arm64.deb)
((${#arm[@]} == 1)) || fail "expected one package in build/arm64/deb (scripts/build-arm64.sh makes it), found ${#arm[@]}"
arm="${arm[0]}"
amd=$(./scripts/package-deb.sh | tail -n 1)
echo "packages: $arm ($(du -k "$arm" | cut -f1) KiB), $amd"
dpkg-deb --field "$arm"

[ "$(dpkg-deb --field "$arm" Architecture)" = arm64 ] || fail "$arm is not for arm64"
[ "$(dpkg-deb --field "$arm" Version)" = "$(dpkg-deb --field "$amd" Version)" ] || fail "the two packages' versions differ"

echo "-- the same files as the amd64 package"
contents() { dpkg-deb --fsys-tarfile "$1" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^/\?$' | sort; }
diff <(contents "$amd" | sed 's|/Contents/x86_64-linux|/Contents/<processor>-linux|') \
     <(contents "$arm" | sed 's|/Contents/aarch64-linux|/Contents/<processor>-linux|') \
    || fail "the arm64 package's files differ from the amd64 package's"
echo "$(contents "$arm" | wc -l) paths, the same in both"

echo "-- the programs and libraries"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$arm" "$work"
binaries=0
while IFS= read -r -d '' path; do
    description=$(file -b "$path")
    case "$description" in
        ELF*) grep -q "ARM aarch64" <<< "$description" || fail "${path#"$work"} is not an aarch64 binary: $description"
              echo "${path#"$work"}: $description"
              binaries=$((binaries + 1)) ;;
    esac
done < <(find "$work" -type f -print0)
[ "$binaries" -eq 4 ] || fail "expected four aarch64 binaries (the VST3 and LV2 modules, quorl, quorl-render), found $binaries"

echo "-- lintian"
# lintian reports its own running as root; that note is not about the package.
lint=$(lintian --display-level ">=pedantic" "$arm" 2>&1 | grep -v "running with root privileges" || true)
echo "${lint:-(nothing to report)}"
! grep -q "^[EW]:" <<< "$lint" || fail "lintian reports errors or warnings"
echo "the arm64 package holds the amd64 package's files, built for aarch64, and lintian finds no fault"
