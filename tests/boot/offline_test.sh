#!/usr/bin/env bash
# A host that boots before its network is usable: the proxy that stands in for the Internet
# refuses at first, so the boot's run of hostprep.service ends unfinished (exit status 3) and
# the service is started again by hostprep-retry.timer; once the proxy answers, a retry does the
# work and ends with "Done!", with no reboot and nothing done by hand. The retry's pause is cut
# from a minute to 3 s here, and its spread taken away, with a drop-in for the timer.
. "$(dirname "$0")/lib.sh"
need_boot

new_host offline
root=$host/root
options_file=$root$(cat "$host/options-file")
mkdir -p "$(dirname "$root$(cat "$host/config")")"
cat >"$root$(cat "$host/config")" <<'EOF'
rpm_packages:
  install: [sample-htop]
systemd_units:
  enable: [sample-web.service]
EOF
# Refusing connections until the network comes.
hold_proxy "$scratch/proxy.log"
# No package work that asks for a reboot here: what is shown is the retry.
sed -i 's/^HOSTPREP_OPTIONS=.*/HOSTPREP_OPTIONS="--all --verbose"/' "$options_file"
echo "HTTP_PROXY=http://127.0.0.1:$proxy_port" >>"$options_file"
mkdir -p "$root/etc/systemd/system/hostprep-retry.timer.d"
printf '[Timer]\nOnActiveSec=\nOnActiveSec=3s\nRandomizedDelaySec=0\n' \
  >"$root/etc/systemd/system/hostprep-retry.timer.d/short.conf"
systemctl --root="$root" --quiet enable hostprep.service

# count_runs TEXT: how many runs of this boot logged a line ending in TEXT.
count_runs() { journal "$host" 1 | grep -c " $1\$" || true; }

"$bed" boot "$host"
wait_boot "$host" 1 120 || fatal "the boot did not finish starting"
journal "$host" 1 >"$scratch/offline.log"
grep -q ' No internet connection.$' "$scratch/offline.log" ||
  fatal "the boot's run did not find the network missing: $(cat "$scratch/offline.log")"
grep -q 'hostprep.service: Main process exited, code=exited, status=3/' "$scratch/offline.log" ||
  fail "the unfinished run did not exit with status 3"
grep -q ' Done!$' "$scratch/offline.log" || fail "the unfinished run did not end with its report"
state=$(on "$host" 'grep -c ": true" /var/lib/hostprep/status.yaml' || true)
[ "$state" = 0 ] || fail "the unfinished run recorded a task"

# Still offline: the service keeps trying.
deadline=$((SECONDS + 60))
while [ "$(count_runs 'No internet connection.')" -lt 2 ] && [ "$SECONDS" -lt "$deadline" ]; do
  sleep 1
done
[ "$(count_runs 'No internet connection.')" -ge 2 ] ||
  fatal "the service did not try again after the unfinished run"

# The network comes: the next retry finishes the job.
open_proxy
deadline=$((SECONDS + 60))
while [ "$(count_runs 'Internet connection is active.')" -lt 1 ] && [ "$SECONDS" -lt "$deadline" ]; do
  sleep 1
done
# The successful run has ended once the unit is no longer starting.
for _ in $(seq 60); do
  [ "$(on "$host" 'systemctl show -P ActiveState hostprep.service' || true)" != activating ] && break
  sleep 1
done
journal "$host" 1 >"$scratch/online.log"
sed -n '/ Internet connection is active.$/,$p' "$scratch/online.log" >"$scratch/finished.log"
[ -s "$scratch/finished.log" ] || fatal "no retry ran once the proxy answered"
for line in "Installing packages: 'sample-htop'." "Enabling systemd unit 'sample-web.service'." \
  'Done!'; do
  grep -qF " $line" "$scratch/finished.log" || fail "the retry did not log \"$line\""
done
grep -q 'hostprep.service: Deactivated successfully' "$scratch/finished.log" ||
  fail "the retry that finished did not end the unit successfully"
result=$(on "$host" 'systemctl show -P Result hostprep.service; systemctl is-active hostprep-retry.timer' || true)
# shellcheck disable=SC2086,SC2116 # the words of the lines, on one line
[ "$(echo $result)" = "success inactive" ] ||
  fail "after the finished run the unit and the timer are: $(echo $result)"
on "$host" 'rpm -q sample-htop && systemctl is-enabled sample-web.service' >/dev/null ||
  fail "the work of the retry is not on the host"
status=$(on "$host" 'cat /var/lib/hostprep/status.yaml' || true)
flags=$(recorded_flags - <<<"$status") || fail "the status file is not in the written form: $status"
[[ " $flags " == *" RpmPackagesInstall "* && " $flags " == *" SystemdUnitsEnable "* ]] ||
  fail "the status file does not record the work: $status"
grep -q '^GET http://example.com/' "$scratch/proxy.log" || fail "the probe never reached the loopback proxy"
[ "$(boots_of "$host")" = 1 ] || fail "the host was rebooted"

finish
