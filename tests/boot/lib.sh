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
# A test that fails, however it ends, shows the story of every host it made.
show_hosts_on_failure() {
  local host
  [ "$exit_status" != 0 ] && [ "$exit_status" != "$kSkip" ] || return 0
  for host in "${hosts[@]}"; do
    [ ! -d "$host" ] || show_host "$host"
  done
}
cleanup_hooks+=(show_hosts_on_failure stop_hosts)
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

# Skips, with the reason, where no host can be tried; every tool that scripts/setup installs must
# be there. Whether a container can start here is tried with the first host (see new_host).
need_boot() {
  [ "$(id -u)" -eq 0 ] || skip "booting test hosts needs root"
  local tool
  for tool in systemd-nspawn debootstrap ssh ssh-keygen rpmbuild createrepo_c python3 journalctl; do
    command -v "$tool" >/dev/null || fatal "missing tool: $tool (scripts/setup installs it)"
  done
  "$bed" root >/dev/null || fatal "the root of the test hosts could not be made"
}

# new_host NAME [--private-network]: a host in $scratch/NAME with hostprep installed; sets host
# to its directory, root to its root and options_file to the service's options file there. The
# first one also shows whether systemd-nspawn can start a container here.
new_host() {
  host=$scratch/$1 root=$scratch/$1/root
  hosts+=("$host")
  "$bed" create "$host" "$build_dir" "$@" || fatal "making the host $1"
  options_file=$root$(cat "$host/options-file")
  [ "${#hosts[@]}" = 1 ] || return 0
  systemd-nspawn --quiet -D "$host/root" --register=no --keep-unit --link-journal=no /bin/true \
    >"$scratch/nspawn-probe.log" 2>&1 ||
    skip "systemd-nspawn cannot start a container here: $(tr '\n' ' ' <"$scratch/nspawn-probe.log")"
}

# host_config: the configuration of the last new_host's service, from standard input.
host_config() {
  local config
  config=$root$(cat "$host/config")
  mkdir -p "$(dirname "$config")"
  cat >"$config"
}

# on HOST COMMAND: runs COMMAND (one shell text) inside the booted HOST, as its root.
on() {
  "$bed" run "$1" "$2"
}

# on_until DEADLINE HOST COMMAND: on, but ended (status 124) at DEADLINE (in $SECONDS) at the
# latest, for a command that waits for the host.
on_until() {
  local left=$(($1 - SECONDS))
  [ "$left" -gt 0 ] || left=1
  timeout --kill-after=5 "$left" "$bed" run "$2" "$3"
}

# wait_up HOST SECONDS: waits until HOST's systemd takes commands.
wait_up() {
  local host=$1 deadline=$((SECONDS + $2))
  while [ "$SECONDS" -lt "$deadline" ]; do
    on_until "$deadline" "$host" true 2>/dev/null && return 0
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
      on_until "$deadline" "$host" \
        'systemctl is-system-running --wait >/dev/null; systemctl is-system-running' \
        >"$scratch/state" 2>/dev/null && [ "$(boots_of "$host")" = "$n" ]; then
      return 0
    fi
    # "degraded" is a finished start-up too, with some unit failed: the caller's checks say which.
    grep -qx degraded "$scratch/state" 2>/dev/null && [ "$(boots_of "$host")" = "$n" ] && return 0
    sleep 0.5
  done
  return 1
}

# hold_proxy LOG: the loopback proxy of the connectivity probe, on a port of its own choosing
# (in proxy_port) that refuses connections until open_proxy; logging each request to LOG.
hold_proxy() {
  local port_file=$scratch/proxy.port
  python3 "$source_dir/tests/boot/proxy.py" --held "$port_file" "$1" >"$scratch/proxy.out" 2>&1 &
  proxy_pid=$!
  started_pids+=("$proxy_pid")
  local _
  for _ in $(seq 100); do
    if [ -f "$port_file" ]; then
      proxy_port=$(cat "$port_file")
      return 0
    fi
    kill -0 "$proxy_pid" 2>/dev/null || break
    sleep 0.1
  done
  fatal "the loopback proxy did not bind: $(cat "$scratch/proxy.out")"
}

# open_proxy: the held proxy answers from now on.
open_proxy() {
  kill -USR1 "$proxy_pid"
  local _
  for _ in $(seq 100); do
    python3 -c 'import socket, sys
socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1).close()' "$proxy_port" 2>/dev/null &&
      return 0
    sleep 0.1
  done
  fatal "the loopback proxy did not start"
}

# start_proxy LOG: hold_proxy, answering at once.
start_proxy() {
  hold_proxy "$1"
  open_proxy
}

# boot_ids HOST: the id of every boot in HOST's journal, the first first, read from its disk:
# without the host's help, also between its boots and after it stopped.
boot_ids() {
  journalctl --directory="$1/root/var/log/journal" --list-boots --no-pager |
    awk 'length($2) == 32 && $2 ~ /^[0-9a-f]+$/ { print $2 }'
}

# journal HOST N [OPTION...]: the journal of HOST's N-th boot (1 is the first), of
# hostprep.service unless OPTIONs say otherwise, as its messages alone. Complete from the moment
# that boot's start-up has finished (wait_boot), also after the boot ended: the root's journal is
# persistent (scripts/boot-bed checks it when it makes the root).
journal() {
  local host=$1 n=$2 id
  shift 2
  [ $# -gt 0 ] || set -- -u hostprep.service
  id=$(boot_ids "$host" | sed -n "${n}p")
  [ -n "$id" ] || {
    echo "boot $n of $(basename "$host") is not in its journal" \
      "(boots there: $(boot_ids "$host" | wc -l))" >&2
    return 1
  }
  journalctl --directory="$host/root/var/log/journal" --no-pager -o cat -b "$id" "$@"
}

# Shows a host's story, so that the log says why a check failed: how each boot ended, its
# console, and per boot hostprep's unit, its timer and the warnings of the whole host.
show_host() {
  local host=$1 name id n=0 ids
  name=$(basename "$host")
  echo "--- $name: how its boots ended (the bed's loop log)" >&2
  cat "$host/loop.log" >&2 2>/dev/null || echo "(the loop log cannot be read)" >&2
  echo "--- $name: its console, every boot" >&2
  # Without the terminal's colours and carriage returns, and with the last line ended.
  # shellcheck disable=SC1003  # sed's own backslash
  sed -e 's/\x1b\[[0-9;]*[a-zA-Z]//g' -e 's/\r//g' -e '$a\' "$host/console.log" >&2 2>/dev/null ||
    echo "(the console log cannot be read)" >&2
  if ! ids=$(boot_ids "$host" 2>"$scratch/journal.error") || [ -z "$ids" ]; then
    echo "--- $name: the journal cannot be read: $(cat "$scratch/journal.error")" \
      "(boots in it: ${ids:-none})" >&2
    return 0
  fi
  for id in $ids; do
    n=$((n + 1))
    echo "--- $name: boot $n ($id): hostprep.service and hostprep-retry.timer" >&2
    journalctl --directory="$host/root/var/log/journal" --no-pager -o short-monotonic -b "$id" \
      -u hostprep.service -u hostprep-retry.timer >&2 || echo "(cannot be read)" >&2
    echo "--- $name: boot $n ($id): warnings and errors, the last 30" >&2
    journalctl --directory="$host/root/var/log/journal" --no-pager -o short-monotonic -b "$id" \
      -p warning -n 30 >&2 || echo "(cannot be read)" >&2
  done
}

# wait_runs HOST N SECONDS: waits until N runs of hostprep.service have ended in HOST's current
# boot (every run that gets going ends with "Done!") and the unit is at rest, its ExecStopPost
# (which arms the retry timers) done.
wait_runs() {
  local host=$1 n=$2 deadline=$(($3 + SECONDS)) state
  while [ "$SECONDS" -lt "$deadline" ]; do
    # shellcheck disable=SC2016 # expanded inside the host
    state=$(on_until "$deadline" "$host" \
      'echo $(journalctl -b -u hostprep.service -o cat | grep -c " Done!$") \
        $(systemctl show -P ActiveState hostprep.service)' 2>/dev/null || true)
    case $state in
      *" inactive" | *" failed") [ "${state%% *}" -ge "$n" ] && return 0 ;;
    esac
    sleep 1
  done
  return 1
}

# boot_id HOST: the id of HOST's running boot, as its kernel gives it (the journal's form).
boot_id() {
  on "$1" 'cat /proc/sys/kernel/random/boot_id' | tr -d -- '-\n'
}
