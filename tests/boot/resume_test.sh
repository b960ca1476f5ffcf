#!/usr/bin/env bash
# The unattended resume on a host that really boots: hostprep.service enabled with
# --all --reboot 1; the first boot's run does the package work, waits its minute and reboots the
# host; the next boot's run enables (systemd-networkd.service also started), disables and masks
# units and ends with "Done!"; a third boot only checks and reports. Every boot's journal, the
# packages, the units, the status file and the number of reboots are checked.
. "$(dirname "$0")/lib.sh"
need_boot

# Its own network, so that systemd-networkd really runs there; the Internet is a proxy inside.
new_host resume --private-network
root=$host/root
options_file=$root$(cat "$host/options-file")
mkdir -p "$(dirname "$root$(cat "$host/config")")"
cat >"$root$(cat "$host/config")" <<'EOF'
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
install -D -m 0644 "$source_dir/tests/boot/proxy.py" "$root/usr/local/libexec/bed-proxy.py"
cat >"$root/etc/systemd/system/bed-proxy.service" <<'EOF'
[Unit]
Description=The Internet as this test host sees it
Before=hostprep.service

[Service]
Type=notify
ExecStart=/usr/bin/python3 /usr/local/libexec/bed-proxy.py 3128 /var/log/bed-proxy.log

[Install]
WantedBy=multi-user.target
EOF
# A link for systemd-networkd to manage once it is enabled (a bridge without ports, which counts
# as online): without one, the boots after that would wait for network-online.target, which
# hostprep.service wants, until systemd-networkd-wait-online.service gives up.
printf '[NetDev]\nName=bed0\nKind=bridge\n' >"$root/etc/systemd/network/50-bed0.netdev"
printf '[Match]\nName=bed0\n\n[Link]\nRequiredForOnline=no-carrier\n\n[Network]\n%s\n%s\n' \
  'Address=192.0.2.1/24' 'ConfigureWithoutCarrier=yes' >"$root/etc/systemd/network/50-bed0.network"
grep -q '^HOSTPREP_OPTIONS="--all --reboot 1' "$options_file" ||
  fatal "the installed options file no longer has --all --reboot 1"
echo "HTTP_PROXY=http://127.0.0.1:3128" >>"$options_file"
systemctl --root="$root" --quiet enable bed-proxy.service hostprep.service

"$bed" boot "$host"
# The first boot waits for the first run, which waits its minute before the reboot.
wait_up "$host" 120 || fatal "the first boot did not come up"
deadline=$((SECONDS + 30))
while [ "$SECONDS" -lt "$deadline" ]; do
  state=$(on "$host" 'systemctl is-system-running; systemctl show -P ActiveState hostprep.service' || true)
  [ "$state" = "$(printf 'starting\nactivating')" ] && break
  sleep 0.2
done
# shellcheck disable=SC2086,SC2116 # the message has the words of the lines on one line
[ "$(boots_of "$host")" = 1 ] && [ "$state" = "$(printf 'starting\nactivating')" ] ||
  fail "the first boot did not wait for hostprep.service: $(echo $state)"

wait_boot "$host" 2 240 || fatal "the second boot did not finish starting"
journal "$host" 1 >"$scratch/first.log"
journal "$host" 2 >"$scratch/second.log"

grep -qx 'boot 1 ended with status 133' "$host/loop.log" || fail "the first boot did not end in a reboot"
for line in 'Internet connection is active.' 'Waiting 1 minutes before rebooting.'; do
  grep -q " $line\$" "$scratch/first.log" || fail "the first run did not log \"$line\""
done
grep -q ' Done!$' "$scratch/first.log" && fail "the first run went on past the reboot"
# The reboot that the run asked for stops its unit: after the run's own end, or with SIGTERM
# when the shutdown comes first (systemctl reboot returns as soon as the reboot is queued).
grep -Eq "hostprep.service: (Deactivated successfully|Failed with result 'signal')" \
  "$scratch/first.log" || fail "the reboot did not stop the first run's unit"
grep -v "Failed with result 'signal'" "$scratch/first.log" | grep 'Failed with result' &&
  fail "hostprep.service failed in the first boot"
grep 'Failed with result' "$scratch/second.log" && fail "hostprep.service failed in the second boot"
grep -q ' Done!$' "$scratch/second.log" || fail "the run after the reboot did not end with \"Done!\""
grep -q 'Waiting .* before rebooting' "$scratch/second.log" && fail "the run after the reboot rebooted again"
grep -q "Enabling systemd unit 'systemd-networkd.service'.\$" "$scratch/second.log" ||
  fail "the run after the reboot did not enable the units"
grep -h ' Error' "$scratch/first.log" "$scratch/second.log" && fail "a run logged an error"

# What the runs left behind.
on "$host" 'rpm -qa --qf "%{NAME}-%{VERSION}\n" | sort' >"$scratch/rpm" || fail "rpm -qa"
for package in sample-tool-1.1 sample-editor-full-1.0 sample-htop-1.0 sample-services-1.0; do
  # shellcheck disable=SC2046,SC2005 # the message has the words of the lines on one line
  grep -qx "$package" "$scratch/rpm" || fail "$package is not installed: $(echo $(cat "$scratch/rpm"))"
done
for package in sample-nano sample-editor-minimal sample-tool-1.0; do
  grep -q "^$package" "$scratch/rpm" && fail "$package is still installed"
done
# shellcheck disable=SC2016 # expanded inside the host
units=$(on "$host" 'for u in systemd-networkd.service sample-web.service sample-cron.service \
  sample-print.service; do echo "$u $(systemctl is-enabled $u)"; done
  echo "systemd-networkd.service $(systemctl is-active systemd-networkd.service)"' || true)
for expected in 'systemd-networkd.service enabled' 'sample-web.service enabled' \
  'sample-cron.service disabled' 'sample-print.service masked' 'systemd-networkd.service active'; do
  # shellcheck disable=SC2086,SC2116 # the message has the words of the lines on one line
  grep -qx "$expected" <<<"$units" || fail "expected \"$expected\" among: $(echo $units)"
done
status=$(on "$host" 'cat /var/lib/hostprep/status.yaml' || true)
# Nothing is configured for the repository removal and the images, so they are never recorded.
flags=$(recorded_flags - <<<"$status") || fail "the status file is not in the written form: $status"
[ "$flags" = "SystemRebooted RpmRepositoriesAdd RpmPackagesUpdate RpmPackagesOverride \
RpmPackagesInstall RpmPackagesUninstall SystemdUnitsEnable SystemdUnitsDisable SystemdUnitsMask" ] ||
  fail "the status file records: $flags"
grep -q '^GET http://example.com/' "$root/var/log/bed-proxy.log" || fail "the probe never reached the loopback proxy"

# A third boot only checks and reports.
on "$host" 'systemctl --no-block reboot' || true
wait_boot "$host" 3 120 || fatal "the third boot did not finish starting"
journal "$host" 3 >"$scratch/third.log"
grep -q ' Done!$' "$scratch/third.log" || fail "the third boot's run did not end with \"Done!\""
grep 'Failed with result' "$scratch/third.log" && fail "hostprep.service failed in the third boot"
grep -Eq 'Enabling|Disabling|Masking|Installing|Waiting' "$scratch/third.log" &&
  fail "the third boot's run did work again: $(cat "$scratch/third.log")"
boots=$(boot_ids "$host" | wc -l)
[ "$boots" = 3 ] || fail "the journal holds $boots boots, not 3"
# One reboot by hostprep and the test's own, nothing else.
[ "$(grep -c 'ended with status 133' "$host/loop.log")" = 2 ] ||
  fail "the host rebooted other than once by hostprep: $(cat "$host/loop.log")"

finish
