#!/usr/bin/env bash
# A reboot that a lock on the shutdown blocks, on a host that really boots: with a block
# inhibitor held (systemd-inhibit --mode=block, in a unit of its own), the service's run does the
# package work and the units, names who blocks, records no reboot, never goes down and ends
# unfinished (exit status 3). Once the lock is released, the service's own retry reboots the host
# (a new boot id), and the boot after that only checks and ends with "Done!".
# systemd 252 lets root's `systemctl reboot` through a block inhibitor: a host that went down
# here would show that hostprep asked for the reboot regardless.
. "$(dirname "$0")/lib.sh"
need_boot

new_host blocked
host_config <<'EOF'
rpm_packages:
  install: [sample-htop]
systemd_units:
  enable: [sample-web.service]
EOF
grep -q '^HOSTPREP_OPTIONS="--all --reboot 1' "$options_file" ||
  fatal "the installed options file no longer has --all --reboot 1"
start_proxy "$scratch/proxy.log"
echo "HTTP_PROXY=http://127.0.0.1:$proxy_port" >>"$options_file"

readonly who='bed operator' why='disk check in progress'
status_file() { on "$host" 'cat /var/lib/hostprep/status.yaml' || true; }
# shellcheck disable=SC2016 # expanded inside the host
unit_state() {
  on "$host" 'echo $(systemctl show -P Result hostprep.service) \
    $(systemctl is-active hostprep-retry.timer)' || true
}

# Nothing runs at the first boot until the lock is held; the service is then enabled and
# started as an operator would, and from there on the host carries on by itself.
"$bed" boot "$host"
wait_boot "$host" 1 120 || fatal "the first boot did not finish starting"
first_id=$(boot_id "$host") || fatal "the first boot's id cannot be read"
on "$host" "systemd-run --quiet --unit=bed-inhibitor --collect -- systemd-inhibit \
  --what=shutdown --mode=block --who='$who' --why='$why' sleep infinity" ||
  fatal "the inhibitor did not start"
deadline=$((SECONDS + 20))
until on "$host" 'systemd-inhibit --list --no-pager' 2>/dev/null | grep -qF "$why"; do
  [ "$SECONDS" -lt "$deadline" ] || fatal "logind never listed the inhibitor"
  sleep 0.3
done
inhibitor_pid=$(on "$host" 'systemctl show -P MainPID bed-inhibitor.service') ||
  fatal "the inhibitor's process cannot be read"
on "$host" 'systemctl enable --quiet hostprep.service && systemctl start --no-block hostprep.service' ||
  fatal "the service could not be started"
wait_runs "$host" 1 180 || fatal "the blocked run did not end: $(journal "$host" 1)"

# What the blocked run left, taken before the lock goes: the retry comes a minute after it.
journal "$host" 1 >"$scratch/blocked.log"
status=$(status_file)
state=$(unit_state)
# Long enough for a shutdown that systemctl had queued to have begun.
sleep 5
[ "$(boots_of "$host")" = 1 ] && [ "$(boot_id "$host")" = "$first_id" ] ||
  fatal "the host went down while the lock was held: $(cat "$host/loop.log")"
journal "$host" 1 -u systemd-logind.service >"$scratch/logind-blocked.log"
on "$host" 'systemctl stop bed-inhibitor.service' || fatal "the inhibitor could not be stopped"

grep -qF " Reboot blocked by \"$who\" (process $inhibitor_pid): $why; a later run reboots." \
  "$scratch/blocked.log" || fail "the run did not name the lock (process $inhibitor_pid)"
for line in "Installing packages: 'sample-htop'." "Enabling systemd unit 'sample-web.service'." \
  'Done!'; do
  grep -qF " $line" "$scratch/blocked.log" || fail "the blocked run did not log \"$line\""
done
grep -q 'Waiting .* before rebooting' "$scratch/blocked.log" &&
  fail "the blocked run went for the reboot"
grep -q 'hostprep.service: Main process exited, code=exited, status=3/' "$scratch/blocked.log" ||
  fail "the blocked run did not exit with status 3"
grep -qi 'rebooting' "$scratch/logind-blocked.log" &&
  fail "logind was asked for a reboot while the lock was held: $(cat "$scratch/logind-blocked.log")"
[ "$state" = "exit-code active" ] ||
  fail "after the blocked run the unit's result and the retry timer are: $state"
flags=$(recorded_flags - <<<"$status") || fail "the status file is not in the written form: $status"
[ "$flags" = "RpmPackagesUpdate RpmPackagesInstall SystemdUnitsEnable" ] ||
  fail "the status file after the blocked run records: $flags"

# Released: the retry a minute or so later reboots the host after its own minute.
wait_boot "$host" 2 300 || fatal "the host did not reboot once the lock was released"
second_id=$(boot_id "$host") || fatal "the second boot's id cannot be read"
journal "$host" 1 >"$scratch/first-boot.log" && journal "$host" 2 >"$scratch/second.log" ||
  fatal "the journals cannot be read"
journal "$host" 1 -u systemd-logind.service >"$scratch/logind-first-boot.log"
[ "$second_id" != "$first_id" ] || fail "the boot id did not change: $first_id"
sed -n '/ Done!$/,$p' "$scratch/first-boot.log" | sed 1d >"$scratch/retry.log"
grep -q ' Waiting 1 minutes before rebooting.$' "$scratch/retry.log" ||
  fail "the retry after the release did not reboot: $(cat "$scratch/retry.log")"
grep -Eq 'Reboot blocked|Installing|Enabling' "$scratch/retry.log" &&
  fail "the retry was blocked again or did work again: $(cat "$scratch/retry.log")"
grep -qi 'rebooting' "$scratch/logind-first-boot.log" ||
  fail "logind never saw the reboot asked for: $(cat "$scratch/logind-first-boot.log")"

grep -q ' Done!$' "$scratch/second.log" || fail "the run after the reboot did not end with \"Done!\""
grep -Eq 'Installing|Enabling|Waiting|Reboot blocked|Error' "$scratch/second.log" &&
  fail "the run after the reboot did work again or failed: $(cat "$scratch/second.log")"
grep -q 'hostprep.service: Deactivated successfully' "$scratch/second.log" ||
  fail "the run after the reboot did not exit with status 0"
status=$(status_file)
flags=$(recorded_flags - <<<"$status") || fail "the status file is not in the written form: $status"
[ "$flags" = "SystemRebooted RpmPackagesUpdate RpmPackagesInstall SystemdUnitsEnable" ] ||
  fail "the status file after the reboot records: $flags"
on "$host" 'rpm -q sample-htop && systemctl is-enabled sample-web.service' >/dev/null ||
  fail "the work of the runs is not on the host"
[ "$(grep -c 'ended with status 133' "$host/loop.log")" = 1 ] && [ "$(boots_of "$host")" = 2 ] ||
  fail "the host did not reboot exactly once: $(cat "$host/loop.log")"

finish
