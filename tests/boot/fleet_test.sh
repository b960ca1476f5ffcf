#!/usr/bin/env bash
# The shipped fleet playbook, unchanged, over ssh against three booted hosts, two at a time, with
# its real reboot tasks: every host does its package work, is rebooted once through Ansible (its
# boot id changes) and finishes. A second roll-out reboots nobody and changes nothing. A third,
# one host at a time, meets a host whose install fails (its run ends unfinished, exit status 3)
# and stops before the host after it.
# The test knows the playbook only by its variables and its inventory group.
. "$(dirname "$0")/lib.sh"
command -v ansible-playbook >/dev/null || fatal "missing tool: ansible-playbook (scripts/setup installs it)"
need_boot

names=(fleet-a fleet-b fleet-c)
declare -A dir_of
for name in "${names[@]}"; do
  new_host "$name"
  dir_of[$name]=$host
done
cat >"$scratch/fleet.yaml" <<'EOF'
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
  enable: [sample-web.service]
  disable: [sample-cron.service]
  mask: [sample-print.service]
EOF
start_proxy "$scratch/proxy.log"

{
  echo '[hostprep]'
  for name in "${names[@]}"; do
    host=${dir_of[$name]}
    echo "$name ansible_host=127.0.0.1 ansible_port=$(cat "$host/port") ansible_user=root" \
      "ansible_ssh_private_key_file=$host/key" \
      "ansible_ssh_common_args='-o UserKnownHostsFile=$host/known_hosts -o StrictHostKeyChecking=yes'"
  done
} >"$scratch/inventory.ini"
cat >"$scratch/vars.json" <<JSON
{
  "hostprep_become": false,
  "hostprep_package": "",
  "hostprep_binary": "$(cat "${dir_of[fleet-a]}/binary")",
  "hostprep_config_source": "$scratch/fleet.yaml",
  "hostprep_environment": {"HTTP_PROXY": "http://127.0.0.1:$proxy_port"},
  "hostprep_reboot_timeout": 120,
  "ansible_python_interpreter": "/usr/bin/python3"
}
JSON
export ANSIBLE_LOCAL_TEMP="$scratch/ansible-local" ANSIBLE_HOME="$scratch/ansible-home"
export ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_HOST_KEY_CHECKING=True
# play NAME BATCH: one roll-out; its output in $scratch/NAME.log.
play() {
  local code=0
  ansible-playbook -i "$scratch/inventory.ini" -e "@$scratch/vars.json" -e "hostprep_batch=$2" \
    "$source_dir/examples/ansible/hostprep.yml" >"$scratch/$1.log" 2>&1 || code=$?
  return "$code"
}
boot_id() { on "$1" 'cat /proc/sys/kernel/random/boot_id'; }
recap() { grep -E "^$1 +:" "$scratch/$2.log" || true; }

for name in "${names[@]}"; do
  "$bed" boot "${dir_of[$name]}"
done
declare -A first_boot
for name in "${names[@]}"; do
  "$bed" wait "${dir_of[$name]}" 120 || fatal "$name did not come up"
  first_boot[$name]=$(boot_id "${dir_of[$name]}")
done

# The roll-out: package work, Ansible's reboot, the rest.
if ! play rollout 2; then
  cat "$scratch/rollout.log" >&2
  fatal "the roll-out failed"
fi
for name in "${names[@]}"; do
  host=${dir_of[$name]}
  [ "$(boots_of "$host")" = 2 ] || fail "$name booted $(boots_of "$host") times, not twice"
  grep -qx 'boot 1 ended with status 133' "$host/loop.log" || fail "$name was not rebooted"
  id=$(boot_id "$host" || true)
  [ -n "$id" ] && [ "$id" != "${first_boot[$name]}" ] || fail "$name's boot id did not change"
  rpms=$(on "$host" 'rpm -qa --qf "%{NAME}-%{VERSION}\n"' || true)
  for package in sample-tool-1.1 sample-editor-full-1.0 sample-htop-1.0; do
    grep -qx "$package" <<<"$rpms" || fail "$name: $package is not installed"
  done
  grep -q '^sample-nano' <<<"$rpms" && fail "$name: sample-nano is still installed"
  units=$(on "$host" 'systemctl is-enabled sample-web.service sample-cron.service sample-print.service' || true)
  # shellcheck disable=SC2086,SC2116 # the words of the lines, on one line
  [ "$(echo $units)" = "enabled disabled masked" ] || fail "$name's units: $(echo $units)"
  status=$(on "$host" 'cat /var/lib/hostprep/status.yaml' || true)
  # Nothing is configured for the repository removal and the images, so they are never recorded.
  flags=$(recorded_flags - <<<"$status") || fail "$name's status file is not in the written form: $status"
  [ "$flags" = "SystemRebooted RpmRepositoriesAdd RpmPackagesUpdate RpmPackagesOverride \
RpmPackagesInstall RpmPackagesUninstall SystemdUnitsEnable SystemdUnitsDisable SystemdUnitsMask" ] ||
    fail "$name's status file records: $flags"
  recap "$name" rollout | grep -q ' failed=0 ' || fail "$name in the recap: $(recap "$name" rollout)"
done
[ "$(grep -c '"[0-9/: ]* Done!"' "$scratch/rollout.log")" = 3 ] ||
  fail "the status report with \"Done!\" was not shown for every host"
[ "$(grep -c '^GET http://example.com/' "$scratch/proxy.log")" -ge 6 ] ||
  fail "the probes did not all reach the loopback proxy: $(cat "$scratch/proxy.log")"

# Again: everything is recorded, so nobody reboots.
if ! play again 2; then
  cat "$scratch/again.log" >&2
  fail "the second roll-out failed"
fi
for name in "${names[@]}"; do
  [ "$(boots_of "${dir_of[$name]}")" = 2 ] || fail "the second roll-out rebooted $name"
  recap "$name" again | grep -q ' changed=0 ' || fail "the second roll-out changed $name: $(recap "$name" again)"
done

# A host whose run fails stops the roll-out: fleet-b lost a package that it can no longer get
# (its repository is off), so its install fails and its run ends unfinished; fleet-c, in the
# batch after it, is not touched (its configuration, removed here, stays away).
on "${dir_of[fleet-b]}" 'rpm -e sample-htop && dnf -q -y config-manager --set-disabled sample-base &&
  sed -i "s/^\( *install:\) true$/\1 false/" /var/lib/hostprep/status.yaml' || fatal "breaking fleet-b"
on "${dir_of[fleet-c]}" 'rm /etc/hostprep/hostprep.yaml' || fatal "preparing fleet-c"
if play stopped 1; then
  fail "the roll-out with a failing host succeeded"
fi
recap fleet-a stopped | grep -q ' failed=0 ' || fail "fleet-a in the recap: $(recap fleet-a stopped)"
recap fleet-b stopped | grep -q ' failed=1 ' || fail "fleet-b did not fail: $(recap fleet-b stopped)"
grep -q "Error installing packages" "$scratch/stopped.log" || fail "fleet-b's run did not fail on the install"
[ -z "$(recap fleet-c stopped)" ] || fail "the roll-out went on to fleet-c: $(recap fleet-c stopped)"
on "${dir_of[fleet-c]}" 'test ! -e /etc/hostprep/hostprep.yaml' || fail "fleet-c got a configuration"
for name in "${names[@]}"; do
  [ "$(boots_of "${dir_of[$name]}")" = 2 ] || fail "the failed roll-out rebooted $name"
done

if [ "$failures" -gt 0 ]; then
  cat "$scratch/rollout.log" >&2
fi
finish
