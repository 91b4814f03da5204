#!/usr/bin/env bash
# Every command the README shows in its sh blocks, run as a newcomer runs them after
# ./scripts/demo.sh: in an empty home folder and an empty working folder, one shell for all of
# them (so the README's `export PATH=...` holds for the commands after it). The commands are read
# from the README itself, so they cannot drift from it. What this changes, so that the checkout
# and the machine are left as they were:
# - the checkout's relative paths (./scripts/..., build/...) are made absolute: nothing is written
#   into the checkout (demo.sh renders into the folder it is run from, here the working folder);
# - --sshlogin MACHINES becomes --sshlogin : (this machine), and a command that names /srv/music
#   runs in a mount namespace of its own with an empty file system there, the files the examples
#   take (takes/*.wav, *.wav) made beforehand by the installed tool.
# The few commands this cannot run are listed below with the reason. A command that fails fails
# the check; so does the demo build writing into the home folder (the build's own tools must keep
# to the build folder) or the installed tool not being the one on PATH.
# Run by scripts/test.sh after the release build (which `ctest ... build/release` needs).
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$PWD"

fail() { echo "FAILED: $*" >&2; exit 1; }

# Commands of the README not run here, and why (each matched as the start of a command).
not_here=(
    "./scripts/test.sh|it runs this check"
    "./scripts/package-deb.sh|tests/package/check-deb.sh builds the package"
    "apt install ./build/package/deb/|tests/package/check-deb.sh installs and removes the amd64 package, as root; tests/package/check-arm64-deb.sh checks the arm64 one"
    "./scripts/build-arm64.sh|scripts/test.sh runs it, then the emulated tests and the arm64 package's check"
)

# The README's sh blocks, one command a line: continuation lines joined, comments dropped.
commands=$(awk '
    /^[[:space:]]*```sh[[:space:]]*$/ { inside = 1; next }
    /^[[:space:]]*```/ { inside = 0; next }
    inside {
        line = $0
        sub(/^[[:space:]]+/, "", line)
        if (line ~ /^#/ || line == "") next
        sub(/[[:space:]]+#[^"'\'']*$/, "", line)
        if (line ~ /\\$/) { sub(/\\$/, "", line); pending = pending line; next }
        print pending line
        pending = ""
    }' README.md)
[ -n "$commands" ] || fail "no sh block found in README.md"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The compiler cache stays the builder's, whatever the new home says.
cache="${CCACHE_DIR:-$(ccache -k cache_dir 2> /dev/null || true)}"
[ -z "$cache" ] || export CCACHE_DIR="$cache"
export HOME="$work/home"
mkdir -p "$HOME" "$work/here"
cd "$work/here"
# From a terminal the manual page would wait in a pager.
export MANPAGER=cat PAGER=cat

# The checkout's relative paths made absolute; other machines become this one.
rewrite() {
    local cmd="$1"
    cmd="${cmd/#.\//$root/}"
    cmd="${cmd// build\// $root/build/}"
    cmd=$(sed -E 's/--sshlogin [^ ]+/--sshlogin :/' <<< "$cmd")
    printf '%s' "$cmd"
}

run() {
    local cmd="$1" skip
    for skip in "${not_here[@]}"; do
        if [[ "$cmd" == "${skip%%|*}"* ]]; then
            echo "-- not run here: $cmd (${skip#*|})"
            return
        fi
    done
    local actual
    actual=$(rewrite "$cmd")
    echo "-- $cmd"
    if [[ "$cmd" == */srv/music* ]]; then
        # The files at the same paths on every machine: here, a file system of this command's own.
        unshare --mount --map-root-user --propagation private bash -c '
            set -e
            mount -t tmpfs tmpfs /srv
            mkdir -p /srv/music/takes /srv/music/out
            cp takes/*.wav /srv/music/takes/
            eval "$1"
            n=$(ls /srv/music/out | wc -l)
            [ "$n" -eq "$(ls /srv/music/takes | wc -l)" ] || { echo "/srv/music/out holds $n files" >&2; exit 1; }' \
            bash "$actual" || fail "$cmd"
    else
        eval "$actual" || fail "$cmd"
    fi
}

# The README's first command, then what the examples take, then every command in order.
first="./scripts/demo.sh"
grep -qxF "$first" <<< "$commands" || fail "the README's sh blocks do not show $first"
run "$first"
[ -s quorl-demo.wav ] || fail "demo.sh rendered no quorl-demo.wav"
[ ! -e "$HOME/.config" ] || fail "the demo build wrote into the home folder: $(cd "$HOME" && find .config | head -n 3)"
mkdir takes
for name in one two three; do
    "$HOME/.local/bin/quorl-render" --quiet --rate 8000 --tail-max 0 "takes/$name.wav"
    cp "takes/$name.wav" "$name.wav"
done

while IFS= read -r cmd; do
    [ "$cmd" = "$first" ] && continue
    run "$cmd"
done <<< "$commands"

[ "$(command -v quorl-render)" = "$HOME/.local/bin/quorl-render" ] || fail "quorl-render on PATH is $(command -v quorl-render || echo nothing)"
echo "every command of the README's sh blocks ran"
