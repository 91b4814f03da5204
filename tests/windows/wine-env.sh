# Sourced by the Windows test scripts: a 64-bit wine prefix and a home folder of the caller's own
# (never the user's real ones), quiet, and without the Mono and Gecko install prompts that nothing
# here needs.  Usage: source tests/windows/wine-env.sh PREFIX HOME
export WINEPREFIX="$1"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml="
export HOME="$2"
