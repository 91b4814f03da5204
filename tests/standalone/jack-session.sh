# Sourced by the standalone application's tests (run-jack.sh, run-faults.sh) after they set
# `quorl` to the built application: a temporary HOME, a JACK server of the test's own name (the
# dummy driver, no sound card) that the test starts and stops by its process id, and the
# application started and quit by its process id. Needs an X display (ctest runs under
# xvfb-run).

fail() { echo "FAILED: $*" >&2; exit 1; }
for tool in jackd jack_wait jack_lsp; do
    command -v "$tool" > /dev/null || fail "$tool is missing (scripts/install-deps.sh installs jackd2)"
done
[ -n "${DISPLAY:-}" ] || fail "no X display (run under xvfb-run)"

work=$(mktemp -d)
jackd_pid=""
jackd_killed=""
quorl_pid=""
cleanup() {
    [ -n "$quorl_pid" ] && kill -KILL "$quorl_pid" 2> /dev/null || true
    if [ -n "$jackd_pid" ]; then
        kill -TERM "$jackd_pid" 2> /dev/null || true
        wait "$jackd_pid" 2> /dev/null || true
    elif [ -n "$jackd_killed" ]; then
        # A killed server keeps its slot in JACK's registry of servers (eight, shared by every
        # user of the machine) and its shared memory until a server of its name starts again:
        # one is started and stopped, so that the test leaves nothing behind.
        jackd -r -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 > /dev/null 2>&1 &
        local pid=$!
        jack_wait -w -t 10 > /dev/null 2>&1 || true
        kill -TERM "$pid" 2> /dev/null || true
        wait "$pid" 2> /dev/null || true
        # What only the killed server would have removed: the semaphores of its clients.
        rm -f /dev/shm/jack_sem."$(id -u)_${JACK_DEFAULT_SERVER}"_*
    fi
    # A folder a case made read-only must not stop its removal.
    chmod -R u+rwx "$work" 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home"
export JACK_DEFAULT_SERVER="quorl-test-$$"
# No D-Bus device reservation: the dummy driver has no device to reserve.
export JACK_NO_AUDIO_RESERVATION=1
mkdir -p "$HOME/.config"
settings="$HOME/.config/Quorl.settings"

# A settings file that only picks JACK ("system", the dummy driver's ports).
write_jack_settings() {
    cat > "$1" << 'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioInputDeviceName="system" audioOutputDeviceName="system"/>
  </VALUE>
</PROPERTIES>
XML
}

start_jack() {
    # -r: no real-time scheduling (CI machines may not allow it).
    jackd -r -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 > "$work/jackd.log" 2>&1 &
    jackd_pid=$!
    jackd_killed=""
    jack_wait -w -t 10 > /dev/null 2>&1 || { cat "$work/jackd.log"; fail "the JACK server did not start"; }
}

# stop_jack [SIGNAL]: TERM by default; KILL for a server that dies.
stop_jack() {
    kill "-${1:-TERM}" "$jackd_pid"
    wait "$jackd_pid" 2> /dev/null || true
    jackd_pid=""
    [ "${1:-TERM}" != KILL ] || jackd_killed=1
}

quorl_ports() { jack_lsp 2> /dev/null | grep '^Quorl:' || true; }

# launch_quorl NAME: starts the application, its output in $work/quorl-NAME.log.
launch_quorl() {
    "$quorl" > "$work/quorl-$1.log" 2>&1 &
    quorl_pid=$!
}

# wait_for_log NAME TEXT: until the application has printed TEXT (a fixed string).
wait_for_log() {
    for _ in $(seq 100); do
        grep -qF -- "$2" "$work/quorl-$1.log" && return 0
        kill -0 "$quorl_pid" 2> /dev/null || break
        sleep 0.1
    done
    cat "$work/quorl-$1.log"
    fail "$1: Quorl did not say \"$2\""
}

wait_for_ports() {
    for _ in $(seq 300); do
        [ "$(quorl_ports | wc -l)" -ge 4 ] && break
        kill -0 "$quorl_pid" 2> /dev/null || { cat "$work/quorl-$1.log"; fail "$1: Quorl ended at its start"; }
        sleep 0.1
    done
    local ports
    ports=$(quorl_ports | sort | tr '\n' ' ')
    [ "$ports" = "Quorl:in_1 Quorl:in_2 Quorl:out_1 Quorl:out_2 " ] \
        || { cat "$work/quorl-$1.log"; fail "$1: Quorl's JACK ports are '$ports'"; }
    echo "$1: Quorl registered $ports"
}

start_quorl() {
    launch_quorl "$1"
    wait_for_ports "$1"
}

# stop_quorl NAME: SIGTERM must end the application within 5 s, with exit code 0 and its
# ports gone.
stop_quorl() {
    kill -TERM "$quorl_pid"
    for _ in $(seq 50); do
        kill -0 "$quorl_pid" 2> /dev/null || break
        sleep 0.1
    done
    kill -0 "$quorl_pid" 2> /dev/null && { cat "$work/quorl-$1.log"; fail "$1: Quorl still runs 5 s after SIGTERM"; }
    local rc=0
    wait "$quorl_pid" || rc=$?
    quorl_pid=""
    [ "$rc" -eq 0 ] || { cat "$work/quorl-$1.log"; fail "$1: Quorl ended with exit code $rc on SIGTERM"; }
    [ -z "$(quorl_ports)" ] || fail "$1: Quorl's ports are still registered after it quit"
    echo "$1: SIGTERM, exit code 0, ports gone"
}
