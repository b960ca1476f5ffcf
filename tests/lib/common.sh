# shellcheck shell=bash
# Shared by the shell tests' libraries (tests/boot/lib.sh, tests/packaging/lib.sh): strict mode,
# the test's arguments, a scratch directory and the background processes listed in started_pids,
# both cleaned up on exit whatever happened, and failure reporting.
# Sourced with the test's own arguments (HOSTPREP_BINARY SOURCE_DIR [BUILD_DIR]) still in "$@",
# after the caller has set scratch_name, which names the scratch directory. A caller with more to
# clean up appends a function to cleanup_hooks; those run first, in order, and find the script's
# exit status in exit_status.

set -euo pipefail

# shellcheck disable=SC2034  # for the scripts that source this
binary=$1 source_dir=$2 build_dir=${3:-}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/hostprep-${scratch_name:?}.XXXXXX")
started_pids=()
cleanup_hooks=()
exit_status=0
cleanup() {
  # shellcheck disable=SC2034  # for the cleanup hooks
  exit_status=$?
  local hook pid
  for hook in "${cleanup_hooks[@]}"; do
    "$hook"
  done
  for pid in "${started_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
# A command that ends the script through set -e says where it was.
trap 'echo "FAILED: line $LINENO of ${BASH_SOURCE[0]} ended the test with status $?" >&2' ERR

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# The written forms' tables as the build lists them (tests/written_forms.json in the build tree,
# made from tests/support/written_forms.h), which the tests compare with instead of a copy.
written_forms=${build_dir:+$build_dir/tests/written_forms.json}
# recorded_flags FILE: the status keys of the status file FILE's true flags, in the written order,
# separated by spaces ("-": standard input); fails, saying why, when FILE is not laid out as the
# written form.
recorded_flags() {
  python3 "$source_dir/tests/lib/status_flags.py" "${written_forms:?no build directory}" "$1"
}

# A boot of its own for a stand-in host, which no option of hostprep's could give: the host's
# boot is a file holding an id in the kernel's form, which new_boot FILE writes afresh (in place,
# so that a bind of it stays on it), as a stand-in reboot does, and with_boot_id FILE COMMAND
# [ARG...] runs COMMAND where FILE stands over /proc/sys/kernel/random/boot_id, in a mount
# namespace of its own that ends with it; that needs root (mount(8) refuses another user even in
# a user namespace of its own). boot_id_command is the same as a command line, for a wrapper
# script that a program of its own runs (an Ansible task): FILE COMMAND [ARG...] follow it.
# Absolute paths, since the command's search path may hold stand-ins only; a bind that fails
# runs nothing.
kernel_boot_id=/proc/sys/kernel/random/boot_id
boot_id_command=(/usr/bin/unshare --mount --propagation private /bin/sh -c
  "/usr/bin/mount --bind \"\$0\" $kernel_boot_id && exec \"\$@\"")
new_boot() { cat /proc/sys/kernel/random/uuid >"$1"; }
with_boot_id() { "${boot_id_command[@]}" "$@"; }

# Ends the script with a summary; a non-zero status when anything failed.
finish() {
  if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}

# hold_port: in held_port, a loopback port where nothing listens, for a proxy that fails the
# connectivity check at once. A socket bound there that never listens keeps it so until the
# script ends: connections are refused, and nothing else can bind it meanwhile.
hold_port() {
  local port_file
  port_file=$(mktemp -u "$scratch/port.XXXXXX")
  python3 -c 'import os, signal, socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
with open(sys.argv[1] + ".new", "w") as f:
    f.write(f"{s.getsockname()[1]}\n")
os.rename(sys.argv[1] + ".new", sys.argv[1])
signal.pause()' "$port_file" &
  started_pids+=($!)
  local _
  for _ in $(seq 100); do
    if [ -f "$port_file" ]; then
      # shellcheck disable=SC2034  # for the scripts that source this
      held_port=$(cat "$port_file")
      return 0
    fi
    sleep 0.1
  done
  echo "FAILED: no loopback port could be held" >&2
  exit 1
}
