#!/usr/bin/env bash
# The bed's own stop, on a host that is still shutting down when its grace ends: a unit whose
# stop takes 45 s holds up the power-off, and stop must end the host whole all the same. After
# it nothing of the host is left on this machine (no process, cgroup, unit or mount, and no disk)
# and no cgroup was made beside this machine's own.
. "$(dirname "$0")/lib.sh"
need_boot

top_cgroups() { find /sys/fs/cgroup -mindepth 1 -maxdepth 1 -type d | sort; }
top_before=$(top_cgroups)

new_host slowstop
machine=$(cat "$host/machine")
cat >"$host/root/etc/systemd/system/slow-stop.service" <<'UNIT'
[Unit]
Description=A service that takes longer to stop than the bed waits

[Service]
Type=oneshot
RemainAfterExit=yes
ExecStart=/bin/true
ExecStop=/bin/sleep 45

[Install]
WantedBy=multi-user.target
UNIT
systemctl --root="$host/root" --quiet enable slow-stop.service

"$bed" boot "$host"
wait_boot "$host" 1 120 || fatal "the boot did not finish starting"
[ "$(on "$host" 'systemctl is-active slow-stop.service')" = active ] ||
  fatal "slow-stop.service is not active in the host"

# start_time PID: when process PID started, while it runs: a zombie has ended, and only waits for
# its parent (after the stop, this machine's init) to collect its exit status.
start_time() {
  local stat fields
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  read -r -a fields <<<"${stat##*) }"
  [[ ${fields[0]} == [ZX] ]] || echo "${fields[19]}"
}
# What the host is, found without the bed's own records: the process tree under the loop (nspawn,
# the host's systemd and all it started) with each start time, so that a PID used again later is
# not taken for it, and the host's PID namespace.
tree() {
  local pid=$1 child
  echo "$pid $(start_time "$pid")"
  # shellcheck disable=SC2013 # the files hold process ids separated by spaces
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do tree "$child"; done
}
loop_pid=$(cat "$host/loop.pid")
tree "$loop_pid" >"$scratch/processes"
nspawn_pid=$(cat "$host/nspawn.pid")
leader=$(cat "/proc/$nspawn_pid/task/$nspawn_pid/children")
leader=${leader%% *}
pid_namespace=$(readlink "/proc/$leader/ns/pid")
grep -q "^$leader " "$scratch/processes" || fatal "the host's systemd is not under the loop"
[ "$(wc -l <"$scratch/processes")" -gt 5 ] ||
  fatal "too few processes found for a booted host: $(cat "$scratch/processes")"
# The cgroups the host's systemd runs in carry the machine's name in every hierarchy of this
# machine that tracks processes: those are what a stop can sweep. (The kernel lists v1
# hierarchies also where /sys/fs/cgroup shows only the unified one.)
case $(stat -fc %T /sys/fs/cgroup/) in
  cgroup2fs) tracking='0:' ;;
  *) tracking='0:\|[0-9]*:name=systemd:' ;;
esac
sed -n "s/^\($tracking\)//p" "/proc/$leader/cgroup" >"$scratch/leader-cgroups"
[ -s "$scratch/leader-cgroups" ] || fail "no cgroup of the host's systemd: $(cat "/proc/$leader/cgroup")"
while read -r cgroup; do
  [[ $cgroup == *"/$machine"* ]] ||
    fail "the host's systemd runs in $cgroup, not a cgroup of its own: $(cat "/proc/$leader/cgroup")"
done <"$scratch/leader-cgroups"

started=$SECONDS
"$bed" stop "$host" || fail "stop ended with status $?"
took=$((SECONDS - started))
# Sooner, the slow unit did not hold the host up past the grace and this test shows nothing.
# (No upper bound: removing the disk alone takes half a minute on a busy machine.)
[ "$took" -ge 14 ] || fail "stop took only $took s: the host was not held up by its slow unit"

while read -r pid started_at; do
  [ "$(start_time "$pid")" != "$started_at" ] ||
    fail "process $pid ($(cat "/proc/$pid/comm" 2>/dev/null)) of the host outlived stop"
done <"$scratch/processes"
for process in /proc/[0-9]*; do
  [ "$(readlink "$process/ns/pid" 2>/dev/null)" != "$pid_namespace" ] ||
    [ -z "$(start_time "${process#/proc/}")" ] ||
    fail "process ${process#/proc/} ($(cat "$process/comm" 2>/dev/null)) is still in the host's" \
      "PID namespace"
done
left=$(find /sys/fs/cgroup -type d -name "$machine*" 2>/dev/null)
[ -z "$left" ] || fail "cgroups of the host left: $left"
[ "$(top_cgroups)" = "$top_before" ] ||
  fail "top-level cgroups changed: $(diff <(echo "$top_before") <(top_cgroups) | tr '\n' ' ')"
if [ -d /run/systemd/system ]; then
  units=$(systemctl list-units --all --plain --no-legend "$machine*")
  [ -z "$units" ] || fail "units of the host left: $units"
fi
mounts=$(grep -F -e "$host" -e "$machine" /proc/self/mountinfo || true)
[ -z "$mounts" ] || fail "mounts of the host left: $mounts"
[ ! -e "/run/systemd/nspawn/propagate/$machine" ] || fail "nspawn's propagation directory left"
[ ! -e "$host" ] || fail "the host's directory is left"

finish
