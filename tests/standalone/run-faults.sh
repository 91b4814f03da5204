#!/usr/bin/env bash
# The standalone application on damaged settings and with a JACK server that is missing or dies:
#   run-faults.sh QUORL
# QUORL is the built application. Needs an X display (ctest runs under xvfb-run); the JACK
# server and the temporary HOME are jack-session.sh's.
#  1. A table of settings files the framework cannot be trusted with (deeply nested, a DTD naming
#     /dev/zero, larger than a settings file may be, a value full of escaped markup, a FIFO, a
#     loop of links): each start must register the ports (the defaults: JACK, the test machine's
#     only device type with devices), say why once, quit with exit code 0 within 5 s of SIGTERM,
#     keep the bad file beside it unchanged as Quorl.settings.damaged and save fresh settings.
#     The next start says nothing.
#  2. A settings file that is a relative link into another folder is written through: the link
#     stays and its target holds the saved state.
#  3. A settings folder that cannot be written (~/.config a regular file; a read-only folder when
#     not run as root, for whom every folder is writable) is told at the start.
#  4. A saved JACK setup that names no device (what the audio settings save when JACK was chosen
#     without a server) registers the ports, and the default device is saved.
#  5. A JACK server that dies while the application runs, and one that is not running at its
#     start, are told; the saved choice of JACK is kept.
# What is told is checked in the application's own output: each notice is printed by the bar
# that shows it in the window, as it takes it.
set -euo pipefail

quorl="$1"
source "$(dirname "$0")/jack-session.sh"

reset_config() {
    chmod -R u+rwx "$HOME/.config" 2> /dev/null || true
    rm -rf "$HOME/.config"
    mkdir -p "$HOME/.config"
}

notices() { grep -c '^Quorl: ' "$work/quorl-$1.log" || true; }

# damaged NAME REASON MAKE...: MAKE writes the settings file; Quorl must set it aside, telling
# REASON.
damaged() {
    local name="$1" reason="$2"
    shift 2
    reset_config
    "$@"
    local kind sum=""
    kind=$(stat -c %F "$settings")
    [ -f "$settings" ] && [ ! -L "$settings" ] && sum=$(sha256sum < "$settings")

    start_quorl "$name"
    wait_for_log "$name" "Quorl: The settings file $settings could not be used ("
    wait_for_log "$name" "$reason"
    wait_for_log "$name" "kept the file as $settings.damaged."
    stop_quorl "$name"
    [ "$(notices "$name")" -eq 1 ] || { cat "$work/quorl-$name.log"; fail "$name: told $(notices "$name") times"; }
    [ "$(stat -c %F "$settings.damaged")" = "$kind" ] || fail "$name: the file set aside is not the $kind it was"
    [ -z "$sum" ] || [ "$(sha256sum < "$settings.damaged")" = "$sum" ] || fail "$name: the file set aside has changed"
    [ -f "$settings" ] && [ ! -L "$settings" ] && grep -q 'name="filterState"' "$settings" \
        || fail "$name: no fresh settings were saved"
    echo "$name: set aside as Quorl.settings.damaged ($kind), started with the defaults and saved them"
}

many() { awk -v s="$1" -v n="$2" 'BEGIN { for (i = 0; i < n; i++) printf "%s", s }'; }
deep()   { { echo '<?xml version="1.0"?>'; echo -n '<PROPERTIES>'; many '<a>' 100000; many '</a>' 100000; echo '</PROPERTIES>'; } > "$settings"; }
dtd()    { printf '<?xml version="1.0"?>\n<!DOCTYPE PROPERTIES SYSTEM "/dev/zero">\n<PROPERTIES><VALUE name="a" val="&x;"/></PROPERTIES>\n' > "$settings"; }
huge()   { { echo -n '<?xml version="1.0"?><PROPERTIES>'; many '<VALUE name="v" val="1"/>' 100000; echo '</PROPERTIES>'; } > "$settings"; }
markup() { { echo -n '<?xml version="1.0"?><PROPERTIES><VALUE name="v" val="'; many '&lt;a&gt;' 100000; echo '"/></PROPERTIES>'; } > "$settings"; }
fifo()   { mkfifo "$settings"; }
loop()   { ln -s Quorl.settings "$settings"; }

start_jack

damaged deep "it is nested deeper" deep
start_quorl deep-again
stop_quorl deep-again
[ "$(notices deep-again)" -eq 0 ] || { cat "$work/quorl-deep-again.log"; fail "the start after the damaged one still told something"; }
damaged dtd "it declares a document type" dtd
damaged huge "MB, more than the 1.0 MB a settings file may hold" huge
damaged markup "one of its values holds markup" markup
damaged fifo "it is a FIFO" fifo
damaged loop "its symbolic links form a loop" loop

reset_config
mkdir -p "$HOME/dotfiles"
write_jack_settings "$HOME/dotfiles/Quorl.settings"
ln -s ../dotfiles/Quorl.settings "$settings"
start_quorl link
stop_quorl link
[ "$(notices link)" -eq 0 ] || { cat "$work/quorl-link.log"; fail "link: told something"; }
[ "$(readlink "$settings")" = "../dotfiles/Quorl.settings" ] || fail "link: the settings file is no longer the link"
grep -q 'name="filterState"' "$HOME/dotfiles/Quorl.settings" || fail "link: the link's target holds no saved state"
echo "link: the settings were saved through the link into its target"

rm -rf "$HOME/.config"
echo "not a folder" > "$HOME/.config"
start_quorl file-as-folder
wait_for_log file-as-folder "Quorl: Settings cannot be saved in $HOME/.config (it is not a folder)"
stop_quorl file-as-folder
[ "$(cat "$HOME/.config")" = "not a folder" ] || fail "file-as-folder: ~/.config was changed"
rm "$HOME/.config"
if [ "$(id -u)" -ne 0 ]; then
    reset_config
    chmod a-w "$HOME/.config"
    start_quorl read-only
    wait_for_log read-only "Quorl: Settings cannot be saved in $HOME/.config (Permission denied)"
    stop_quorl read-only
else
    echo "read-only folder: not tried (root writes into any folder)"
fi

reset_config
printf '<?xml version="1.0"?>\n<PROPERTIES><VALUE name="audioSetup"><DEVICESETUP deviceType="JACK" audioOutputDeviceName="" audioInputDeviceName=""/></VALUE></PROPERTIES>\n' > "$settings"
start_quorl no-device
wait_for_log no-device 'Quorl: The audio device in the settings, JACK (no device named), cannot be used (the settings name no device): Quorl plays through JACK "system" instead.'
stop_quorl no-device
grep -q 'audioOutputDeviceName="system"' "$settings" || fail "no-device: the device that played was not saved"

write_jack_settings "$settings"
start_quorl jack-dies
stop_jack KILL
wait_for_log jack-dies "Quorl: The JACK server has stopped"
stop_quorl jack-dies

launch_quorl no-jack
wait_for_log no-jack 'Quorl: No audio device could be opened (JACK "system": the JACK server is not running)'
stop_quorl no-jack
tr -s ' \n' ' ' < "$settings" | grep -q '<DEVICESETUP deviceType="JACK" [^>]*audioOutputDeviceName="system"' || fail "no-jack: the saved choice of JACK was lost"
echo "the standalone application started on every damaged settings file and told every fault"
