#!/usr/bin/env bash
# Runs a command with every aarch64 program it starts executed through user-mode emulation
# (qemu-aarch64), the programs those start included: the render tool runs its decoder as a child
# of itself, which a plain `qemu-aarch64 PROGRAM` could not start. In a user and mount namespace
# of its own (no privileges needed, nothing on the machine changes), a binfmt_misc instance of
# the namespace's own hands aarch64 ELF files to qemu-aarch64, without -L or QEMU_LD_PREFIX: the
# arm64 C library's loader is at the path the programs name (/lib/ld-linux-aarch64.so.1).
#   emulate.sh COMMAND [ARGUMENTS...]
set -euo pipefail

qemu=$(command -v qemu-aarch64) || { echo "emulate.sh: qemu-aarch64 is missing (scripts/install-deps.sh arm64)" >&2; exit 1; }

# The handler matches the ELF header of a 64-bit little-endian aarch64 executable or shared
# object, given in the escapes binfmt_misc decodes itself. The kernel opens the program and hands
# qemu the open file (flag O), as Debian's own qemu registrations do: a program started from a
# descriptor that closes on exec (the render tool's decoder) has no name left for qemu to open.
register='
qemu="$1"; shift
mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc || exit 97
magic="\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00"
mask="\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff"
printf "%s" ":quorl-aarch64:M::$magic:$mask:$qemu:O" > /proc/sys/fs/binfmt_misc/register || exit 97
exec "$@"'

if ! unshare --user --map-root-user --mount true 2> /dev/null; then
    echo "emulate.sh: no user and mount namespace here, so no binfmt_misc of its own to run aarch64 programs" >&2
    exit 1
fi
status=0
unshare --user --map-root-user --mount bash -c "$register" emulate "$qemu" "$@" || status=$?
if [ "$status" -eq 97 ]; then
    echo "emulate.sh: this kernel gives a user namespace no binfmt_misc of its own (Linux 6.7 and later do)" >&2
fi
exit "$status"
