# shellcheck shell=bash
# Shared by the booted-host tests: booted hosts (scripts/boot-bed) that are stopped and removed
# on exit, whatever happened; a loopback proxy that stands in for the Internet; besides what
# tests/lib/common.sh gives every shell test.
# Sourced by bash scripts run as: SCRIPT HOSTPREP_BINARY SOURCE_DIR BUILD_DIR.

# shellcheck disable=SC2034  # read by common.sh
scratch_name=boot
# shellcheck source=../lib/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"

bed=$source_dir/scripts/boot-bed
# CTest's skip status (SKIP_RETURN_CODE of these tests).
readonly kSkip=77

hosts=()
stop_hosts() {
  local host pid stopping=()
  # All at once: removing a host's disk takes a while on a busy machine.
  for host in "${hosts[@]}"; do
    "$bed" stop "$host" &
    stopping+=($!)
  done
  for pid in "${stopping[@]}"; do
    wait "$pid" || true
  done
}
cleanup_hooks+=(stop_hosts)
trap 'exit 130' INT TERM

# Stops the test at once: what follows depends on what failed.
fatal() {
  fail "$*"
  finish
}

skip() {
  echo "SKIPPED: $*"
  exit "$kSkip"
}

# Skips, with the reason, on a machine where no host can boot; every tool that scripts/setup
# installs must be there.
need_boot() {
  [ "$(id -u)" -eq 0 ] || skip "booting test hosts needs root"
  local tool
  for tool in systemd-nspawn debootstrap ssh ssh-keygen rpmbuild createrepo_c python3; do
    command -v "$tool" >/dev/null || fatal "missing tool: $tool (scripts/setup installs it)"
  done
  [ -d /sys/fs/cgroup/unified ] && [ -d /sys/fs/cgroup/systemd ] ||
    [ -f /sys/fs/cgroup/cgroup.controllers ] ||
    skip "no cgroup hierarchy that systemd-nspawn can use"
  "$bed" root >/dev/null || fatal "the root of the test hosts could not be made"
}

# new_host NAME [--private-network]: a host in $scratch/NAME with hostprep installed; sets host
# to its directory. The first one also shows whether systemd-nspawn can start a container here.
new_host() {
  host=$scratch/$1
  hosts+=("$host")
  "$bed" create "$host" "$build_dir" "$@" || fatal "making the host $1"
  [ "${#hosts[@]}" = 1 ] || return 0
  systemd-nspawn --quiet -D "$host/root" --register=no --keep-unit --link-journal=no /bin/true \
    >"$scratch/nspawn-probe.log" 2>&1 ||
    skip "systemd-nspawn cannot start a container here: $(tr '\n' ' ' <"$scratch/nspawn-probe.log")"
}

# on HOST COMMAND: runs COMMAND (one shell text) inside the booted HOST, as its root.
on() {
  "$bed" run "$1" "$2"
}

# wait_up HOST SECONDS: waits until HOST's systemd takes commands.
wait_up() {
  local host=$1 deadline=$((SECONDS + $2))
  while [ "$SECONDS" -lt "$deadline" ]; do
    on "$host" true 2>/dev/null && return 0
    sleep 0.3
  done
  return 1
}

boots_of() {
  cat "$1/boots" 2>/dev/null || echo 0
}

# wait_boot HOST N SECONDS: waits until HOST is in its N-th boot and that boot's start-up has
# finished (the boot waits for hostprep.service), so its journal is complete.
wait_boot() {
  local host=$1 n=$2 deadline=$((SECONDS + $3))
  while [ "$(boots_of "$host")" -lt "$n" ]; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    [ -e "$host/loop.pid" ] && kill -0 "$(cat "$host/loop.pid")" 2>/dev/null || return 1
    sleep 0.5
  done
  while [ "$SECONDS" -lt "$deadline" ]; do
    if [ "$(boots_of "$host")" = "$n" ] &&
      on "$host" 'systemctl is-system-running --wait >/dev/null; systemctl is-system-running' \
        >"$scratch/state" 2>/dev/null && [ "$(boots_of "$host")" = "$n" ]; then
      return 0
    fi
    # "degraded" is a finished start-up too, with some unit failed: the caller's checks say which.
    grep -qx degraded "$scratch/state" 2>/dev/null && [ "$(boots_of "$host")" = "$n" ] && return 0
    sleep 0.5
  done
  return 1
}

# start_proxy PORT LOG: the loopback proxy of the connectivity probe on 127.0.0.1:PORT.
start_proxy() {
  python3 "$source_dir/tests/boot/proxy.py" "$1" "$2" >"$scratch/proxy-$1.log" 2>&1 &
  started_pids+=($!)
  local _
  for _ in $(seq 100); do
    python3 -c 'import socket, sys
socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1).close()' "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  fatal "the loopback proxy did not start"
}

# Shows a host's state when a check failed, so that the log says why.
show_host() {
  local host=$1
  echo "--- $(basename "$host"): how its boots ended" >&2
  cat "$host/loop.log" >&2 2>/dev/null || true
  echo "--- $(basename "$host"): hostprep.service in every boot" >&2
  on "$host" 'journalctl --no-pager -o short-monotonic -u hostprep.service -u hostprep-retry.timer' \
    >&2 2>/dev/null || tail -n 50 "$host/console.log" >&2 || true
}
