#!/usr/bin/env bash
# The unattended resume on a host that really boots: hostprep.service enabled with
# --all --reboot 1; the first boot's run does the package work, waits its minute and reboots the
# host; the next boot's run enables (systemd-networkd.service also started), disables and masks
# units and ends with "Done!"; a third boot only checks and reports. Every boot's journal, the
# packages, the units, the status file and the number of reboots are checked.
. "$(dirname "$0")/lib.sh"
need_boot

new_host resume
root=$host/root
mkdir -p "$root/etc/hostprep"
cat >"$root/etc/hostprep/hostprep.yaml" <<'EOF'
version: 1.0
rpm_repositories:
  add: [sample-updates]
rpm_packages:
  override:
    - from: sample-editor-minimal
      to: sample-editor-full
  install: [sample-htop]
  uninstall: [sample-nano]
systemd_units:
  enable: [systemd-networkd.service, sample-web.service]
  disable: [sample-cron.service]
  mask: [sample-print.service]
EOF
port=$(free_port)
echo "HTTP_PROXY=http://127.0.0.1:$port" >>"$root/etc/sysconfig/hostprep"
grep -q '^HOSTPREP_OPTIONS="--all --reboot 1' "$root/etc/sysconfig/hostprep" ||
  fatal "the installed options file no longer has --all --reboot 1"
systemctl --root="$root" --quiet enable hostprep.service
start_proxy "$port" "$scratch/proxy.log"

"$bed" boot "$host"
# The first boot waits for the first run, which waits its minute before the reboot.
"$bed" wait "$host" 60 || fatal "the first boot did not come up"
state=$(on "$host" 'systemctl is-system-running; systemctl show -P ActiveState hostprep.service' || true)
[ "$(boots_of "$host")" = 1 ] && [ "$state" = "$(printf 'starting\nactivating')" ] ||
  fail "the first boot did not wait for hostprep.service: $(echo $state)"

wait_boot "$host" 2 240 || {
  show_host "$host"
  fatal "the second boot did not finish starting"
}
journal() { on "$host" "journalctl --no-pager -o cat -b $1 -u hostprep.service"; }
journal -1 >"$scratch/first.log"
journal 0 >"$scratch/second.log"

grep -qx 'boot 1 ended with status 133' "$host/loop.log" || fail "the first boot did not end in a reboot"
for line in 'Internet connection is active.' 'Waiting 1 minutes before rebooting.'; do
  grep -q " $line\$" "$scratch/first.log" || fail "the first run did not log \"$line\""
done
grep -q ' Done!$' "$scratch/first.log" && fail "the first run went on past the reboot"
grep -q 'hostprep.service: Deactivated successfully' "$scratch/first.log" ||
  fail "the reboot did not stop the first run's unit cleanly"
grep -q 'Failed with result' "$scratch/first.log" "$scratch/second.log" &&
  fail "hostprep.service failed in one of the boots"
grep -q ' Done!$' "$scratch/second.log" || fail "the run after the reboot did not end with \"Done!\""
grep -q 'Waiting .* before rebooting' "$scratch/second.log" && fail "the run after the reboot rebooted again"
grep -q "Enabling systemd unit 'systemd-networkd.service'.\$" "$scratch/second.log" ||
  fail "the run after the reboot did not enable the units"
grep -h ' Error' "$scratch/first.log" "$scratch/second.log" && fail "a run logged an error"

# What the runs left behind.
on "$host" 'rpm -qa --qf "%{NAME}-%{VERSION}\n" | sort' >"$scratch/rpm" || fail "rpm -qa"
for package in sample-tool-1.1 sample-editor-full-1.0 sample-htop-1.0 sample-services-1.0; do
  grep -qx "$package" "$scratch/rpm" || fail "$package is not installed: $(echo $(cat "$scratch/rpm"))"
done
for package in sample-nano sample-editor-minimal sample-tool-1.0; do
  grep -q "^$package" "$scratch/rpm" && fail "$package is still installed"
done
units=$(on "$host" 'for u in systemd-networkd.service sample-web.service sample-cron.service \
  sample-print.service; do echo "$u $(systemctl is-enabled $u)"; done
  echo "systemd-networkd.service $(systemctl is-active systemd-networkd.service)"' || true)
for expected in 'systemd-networkd.service enabled' 'sample-web.service enabled' \
  'sample-cron.service disabled' 'sample-print.service masked' 'systemd-networkd.service active'; do
  grep -qx "$expected" <<<"$units" || fail "expected \"$expected\" among: $(echo $units)"
done
status=$(on "$host" 'cat /var/lib/hostprep/status.yaml' || true)
python3 - "$status" <<'PY' || fail "the status file: $status"
import re, sys
flags = dict(re.findall(r"^\s+(\w+): (true|false)$", sys.argv[1], re.M))
pull = flags.pop("pull", None)
assert pull == "false", "no images are configured, so the pull is never recorded"
assert len(flags) == 10 and set(flags.values()) == {"true"}, flags
PY
grep -q '^GET http://example.com/' "$scratch/proxy.log" || fail "the probe never reached the loopback proxy"

# A third boot only checks and reports.
on "$host" 'systemctl --no-block reboot' || true
wait_boot "$host" 3 120 || {
  show_host "$host"
  fatal "the third boot did not finish starting"
}
journal 0 >"$scratch/third.log"
grep -q ' Done!$' "$scratch/third.log" || fail "the third boot's run did not end with \"Done!\""
grep -Eq 'Enabling|Disabling|Masking|Installing|Waiting' "$scratch/third.log" &&
  fail "the third boot's run did work again: $(cat "$scratch/third.log")"
boot_ids=$(on "$host" 'journalctl --list-boots --no-pager | wc -l' || true)
[ "$boot_ids" = 3 ] || fail "the journal holds $boot_ids boots, not 3"
# One reboot by hostprep and the test's own, nothing else.
[ "$(grep -c 'ended with status 133' "$host/loop.log")" = 2 ] ||
  fail "the host rebooted other than once by hostprep: $(cat "$host/loop.log")"

[ "$failures" = 0 ] || show_host "$host"
finish
