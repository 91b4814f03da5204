#!/usr/bin/env bash
# The standalone application against a real JACK server (the dummy driver, no sound card):
#   run-jack.sh QUORL CLIENT
# QUORL is the built application, CLIENT the test client (StandaloneClient.cpp). Needs an X
# display (ctest runs under xvfb-run). Everything runs in a temporary HOME with a JACK server of
# its own name, which the script starts and stops by its process id (jack-session.sh).
#  1. First start with a settings file that only picks JACK ("system", the dummy driver's
#     ports): the application registers Quorl:in_1/2 and Quorl:out_1/2 and, as on any first
#     start, keeps the input muted: the client's sine gives silence. SIGTERM: exit code 0, the
#     ports are gone.
#  2. The input unmuted in the settings file, as the audio settings do: the sine comes back
#     reverberant (a tail after the sine stopped). SIGTERM: exit code 0, the ports are gone,
#     and the settings file holds the plug-in state.
#  3. The state's mix set to 0 in the settings file; third start: the output is the dry sine,
#     so the application restored the state it keeps there; SIGTERM again, the state kept.
set -euo pipefail

quorl="$1"
client="$2"
source "$(dirname "$0")/jack-session.sh"

write_jack_settings "$settings"
start_jack

start_quorl 1
"$client" signal silent || fail "the first start did not keep the input muted"
stop_quorl 1
grep -q '<VALUE name="shouldMuteInput" val="1"/>' "$settings" || fail "the settings file does not keep the input's mute"
sed -i 's|<VALUE name="shouldMuteInput" val="1"/>|<VALUE name="shouldMuteInput" val="0"/>|' "$settings"

start_quorl 2
"$client" signal reverb || fail "the unmuted input was not processed into a reverb"
stop_quorl 2
mix=$("$client" get-state "$settings" mix) || fail "the settings file holds no plug-in state after a quit"
echo "the settings file holds the plug-in state (mix $mix)"
awk -v m="$mix" 'BEGIN { exit !(m != 0) }' || fail "the first start's mix is already 0"

"$client" set-state "$settings" mix 0
start_quorl 3
"$client" signal dry || fail "the third start did not restore the state (mix 0) from the settings file"
stop_quorl 3
mix=$("$client" get-state "$settings" mix) && awk -v m="$mix" 'BEGIN { exit !(m == 0) }' || fail "the settings file lost the state on the third quit"
echo "the standalone application processed, kept its state across a restart and quit cleanly"
