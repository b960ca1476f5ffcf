#!/usr/bin/env bash
# The service's reboot under a reboot lock server (--reboot-lock in the options file), on a host
# that really boots, against a loopback lock server with one slot that another host holds: the
# boot's run does its work, gets no slot, records no reboot and exits 4, which leaves the unit
# not failed and arms hostprep-slot.timer. Once the other host gives its slot back, the timer's
# run takes it and reboots the host, and the run in the new boot gives it back. The requests are
# checked as the server received them. The slot timer's pause is cut to 30 s, and its spread
# taken away, with a drop-in.
. "$(dirname "$0")/lib.sh"
need_boot

new_host slot
host_config <<'EOF'
rpm_packages:
  install: [sample-htop]
systemd_units:
  enable: [sample-web.service]
EOF

python3 "$source_dir/tests/boot/fleet_lock.py" "$scratch/lock.port" "$scratch/lock.log" 1 \
  >"$scratch/lock.out" 2>&1 &
started_pids+=($!)
for _ in $(seq 100); do
  [ -f "$scratch/lock.port" ] || sleep 0.1
done
[ -f "$scratch/lock.port" ] || fatal "the lock server did not start: $(cat "$scratch/lock.out")"
base=http://127.0.0.1:$(cat "$scratch/lock.port")/fleet
readonly group=web other=other-host

# lock_request ENDPOINT ID: what another agent of the fleet sends; prints the status answered.
lock_request() {
  python3 - "$base/v1/$1" "$2" "$group" <<'EOF'
import json, sys, urllib.error, urllib.request
body = json.dumps({"client_params": {"id": sys.argv[2], "group": sys.argv[3]}}).encode()
request = urllib.request.Request(sys.argv[1], data=body, method="POST",
                                 headers={"fleet-lock-protocol": "true"})
try:
    print(urllib.request.urlopen(request, timeout=10).status)
except urllib.error.HTTPError as error:
    print(error.code)
EOF
}
# requests ENDPOINT: the requests that came to ENDPOINT from the host (not from the test's own
# agent), one a line: the status answered, then the request as JSON.
requests() {
  python3 - "$scratch/lock.log" "/fleet/v1/$1" "$other" <<'EOF'
import json, sys
for line in open(sys.argv[1]):
    request = json.loads(line)
    if request["path"] == sys.argv[2] and sys.argv[3] not in request["body"]:
        print(request["status"], line.strip())
EOF
}

[ "$(lock_request pre-reboot "$other")" = 200 ] || fatal "the other host did not get the slot"

start_proxy "$scratch/proxy.log"
grep -q '^HOSTPREP_OPTIONS="--all --reboot 1' "$options_file" ||
  fatal "the installed options file no longer has --all --reboot 1"
options="--all --reboot 1 --verbose --reboot-lock $base --reboot-group $group"
sed -i "s|^HOSTPREP_OPTIONS=.*|HOSTPREP_OPTIONS=\"$options\"|" "$options_file"
printf 'HTTP_PROXY=http://127.0.0.1:%s\nNO_PROXY=127.0.0.1\n' "$proxy_port" >>"$options_file"
mkdir -p "$root/etc/systemd/system/hostprep-slot.timer.d"
printf '[Timer]\nOnActiveSec=\nOnActiveSec=30s\nRandomizedDelaySec=0\n' \
  >"$root/etc/systemd/system/hostprep-slot.timer.d/short.conf"
systemctl --root="$root" --quiet enable hostprep.service
machine_id=$(cat "$root/etc/machine-id")

status_file() { on "$host" 'cat /var/lib/hostprep/status.yaml' || true; }

"$bed" boot "$host"
wait_boot "$host" 1 120 || fatal "the first boot did not finish starting"
journal "$host" 1 >"$scratch/waiting.log"
# shellcheck disable=SC2016 # expanded inside the host
state=$(on "$host" 'echo $(systemctl show -P Result hostprep.service) \
  $(systemctl show -P ExecMainStatus hostprep.service) $(systemctl is-active hostprep-slot.timer) \
  $(systemctl is-active hostprep-retry.timer)' || true)
status=$(status_file)
# What the first run sent, before the slot is free.
requests pre-reboot >"$scratch/asked.txt"
requests steady-state >"$scratch/given-back.txt"
[ "$(lock_request steady-state "$other")" = 200 ] || fatal "the other host could not give its slot back"

waiting="Reboot waiting for a slot from $base (group $group): HTTP status 409"
waiting+=" (failed_lock: group $group has no free slot)"
grep -qF " $waiting" "$scratch/waiting.log" ||
  fail "the run did not log its wait for a slot: $(cat "$scratch/waiting.log")"
for line in "Installing packages: 'sample-htop'." "Enabling systemd unit 'sample-web.service'." \
  'Done!'; do
  grep -qF " $line" "$scratch/waiting.log" || fail "the waiting run did not log \"$line\""
done
grep -q 'Waiting .* before rebooting' "$scratch/waiting.log" && fail "the run rebooted without a slot"
grep -q 'Failed with result' "$scratch/waiting.log" && fail "the wait for a slot failed the unit"
[ "$state" = "success 4 active inactive" ] ||
  fail "after the waiting run the unit's result, its exit status, the slot and retry timers: $state"
flags=$(recorded_flags - <<<"$status") || fail "the status file is not in the written form: $status"
[ "$flags" = "RpmPackagesUpdate RpmPackagesInstall SystemdUnitsEnable" ] ||
  fail "the status file after the waiting run records: $flags"
[ "$(grep -c '^409 ' "$scratch/asked.txt")" = 1 ] && [ "$(wc -l <"$scratch/asked.txt")" = 1 ] ||
  fail "the waiting run did not ask once and get 409: $(cat "$scratch/asked.txt")"
[ -s "$scratch/given-back.txt" ] &&
  fail "a run with its reboot pending gave a slot back: $(cat "$scratch/given-back.txt")"

# The request as the protocol has it: a POST to the endpoint beneath the base address, its
# header, and a body of client_params with the id and the group; the id the same in every
# request and not the machine id.
check_requests() {
  python3 - "$1" "$group" "$machine_id" <<'EOF'
import json, sys
ids = set()
for line in open(sys.argv[1]):
    request = json.loads(line.split(" ", 1)[1])
    body = json.loads(request["body"])
    client = body["client_params"]["id"]
    expected = {"client_params": {"id": client, "group": sys.argv[2]}}
    if request["method"] != "POST" or request["headers"].get("fleet-lock-protocol") != "true" \
            or body != expected or not client:
        sys.exit(f"not a lock request as the protocol has it: {line.strip()}")
    if sys.argv[3].lower() in client.lower():
        sys.exit(f"the id shows the machine id: {client}")
    ids.add(client)
if len(ids) != 1:
    sys.exit(f"the ids differ between requests: {sorted(ids)}")
print(ids.pop())
EOF
}

# The slot timer's run takes the slot and reboots after its minute.
wait_boot "$host" 2 240 || fatal "the host did not reboot once the slot was free"
journal "$host" 1 >"$scratch/first-boot.log" && journal "$host" 2 >"$scratch/second.log" ||
  fatal "the journals cannot be read"
requests pre-reboot >"$scratch/asked.txt"
requests steady-state >"$scratch/given-back.txt"
sed -n '/ Done!$/,$p' "$scratch/first-boot.log" | sed 1d >"$scratch/granted.log"
grep -qF " Reboot slot granted by $base (group $group)." "$scratch/granted.log" ||
  fail "the slot timer's run did not get the slot: $(cat "$scratch/granted.log")"
grep -q ' Waiting 1 minutes before rebooting.$' "$scratch/granted.log" ||
  fail "the run with the slot did not reboot"
[ "$(tail -n 1 "$scratch/asked.txt" | cut -d' ' -f1)" = 200 ] &&
  [ "$(grep -vc '^409 ' "$scratch/asked.txt")" = 1 ] ||
  fail "the host's requests for a slot were not refused until one was granted: $(cat "$scratch/asked.txt")"
[ "$(boot_ids "$host" | sort -u | wc -l)" = 2 ] || fail "the reboot did not give a new boot id"

grep -q ' Done!$' "$scratch/second.log" || fail "the run after the reboot did not end with \"Done!\""
grep -Eq 'Installing|Enabling|Waiting|Reboot slot|Error' "$scratch/second.log" &&
  fail "the run after the reboot did work again, failed or kept the slot: $(cat "$scratch/second.log")"
grep -q 'hostprep.service: Deactivated successfully' "$scratch/second.log" ||
  fail "the run after the reboot did not exit with status 0"
[ "$(cut -d' ' -f1 "$scratch/given-back.txt")" = 200 ] ||
  fail "the run after the reboot did not give the slot back once: $(cat "$scratch/given-back.txt")"
asked_id=$(check_requests "$scratch/asked.txt") || fail "the requests for a slot: $asked_id"
given_back_id=$(check_requests "$scratch/given-back.txt") || fail "the slot given back: $given_back_id"
[ "$asked_id" = "$given_back_id" ] ||
  fail "the slot was given back for $given_back_id, not for $asked_id, which took it"
# Given back, the slot is free for the other host.
[ "$(lock_request pre-reboot "$other")" = 200 ] || fail "the slot was still held after the release"
flags=$(recorded_flags - <<<"$(status_file)") || fail "the status file is not in the written form"
[ "$flags" = "SystemRebooted RpmPackagesUpdate RpmPackagesInstall SystemdUnitsEnable" ] ||
  fail "the status file after the reboot records: $flags"
[ "$(grep -c 'ended with status 133' "$host/loop.log")" = 1 ] && [ "$(boots_of "$host")" = 2 ] ||
  fail "the host did not reboot exactly once: $(cat "$host/loop.log")"

finish
