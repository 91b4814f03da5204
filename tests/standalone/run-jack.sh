#!/usr/bin/env bash
# The standalone application against a real JACK server (the dummy driver, no sound card):
#   run-jack.sh QUORL CLIENT
# QUORL is the built application, CLIENT the test client (StandaloneClient.cpp). Needs an X
# display (ctest runs under xvfb-run). Everything runs in a temporary HOME with a JACK server of
# its own name, which the script starts and stops by its process id.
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
fail() { echo "FAILED: $*" >&2; exit 1; }
for tool in jackd jack_wait jack_lsp; do
    command -v "$tool" > /dev/null || fail "$tool is missing (scripts/install-deps.sh installs jackd2)"
done
[ -n "${DISPLAY:-}" ] || fail "no X display (run under xvfb-run)"

work=$(mktemp -d)
jackd_pid=""
quorl_pid=""
cleanup() {
    [ -n "$quorl_pid" ] && kill -KILL "$quorl_pid" 2> /dev/null || true
    if [ -n "$jackd_pid" ]; then
        kill -TERM "$jackd_pid" 2> /dev/null || true
        wait "$jackd_pid" 2> /dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home"
export JACK_DEFAULT_SERVER="quorl-test-$$"
# No D-Bus device reservation: the dummy driver has no device to reserve.
export JACK_NO_AUDIO_RESERVATION=1
mkdir -p "$HOME/.config"
settings="$HOME/.config/Quorl.settings"
cat > "$settings" << 'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioInputDeviceName="system" audioOutputDeviceName="system"/>
  </VALUE>
</PROPERTIES>
XML

# -r: no real-time scheduling (CI machines may not allow it).
jackd -r -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 > "$work/jackd.log" 2>&1 &
jackd_pid=$!
jack_wait -w -t 10 > /dev/null 2>&1 || { cat "$work/jackd.log"; fail "the JACK server did not start"; }

quorl_ports() { jack_lsp 2> /dev/null | grep '^Quorl:' || true; }

start_quorl() {
    "$quorl" > "$work/quorl-$1.log" 2>&1 &
    quorl_pid=$!
    for _ in $(seq 300); do
        [ "$(quorl_ports | wc -l)" -ge 4 ] && break
        kill -0 "$quorl_pid" 2> /dev/null || { cat "$work/quorl-$1.log"; fail "Quorl ended at its start"; }
        sleep 0.1
    done
    local ports
    ports=$(quorl_ports | sort | tr '\n' ' ')
    [ "$ports" = "Quorl:in_1 Quorl:in_2 Quorl:out_1 Quorl:out_2 " ] \
        || { cat "$work/quorl-$1.log"; fail "Quorl's JACK ports are '$ports'"; }
    echo "start $1: Quorl registered $ports"
}

stop_quorl() {
    kill -TERM "$quorl_pid"
    local rc=0
    wait "$quorl_pid" || rc=$?
    quorl_pid=""
    [ "$rc" -eq 0 ] || { cat "$work/quorl-$1.log"; fail "Quorl ended with exit code $rc on SIGTERM"; }
    [ -z "$(quorl_ports)" ] || fail "Quorl's ports are still registered after it quit"
    echo "start $1: SIGTERM, exit code 0, ports gone"
}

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
