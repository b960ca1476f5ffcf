#!/usr/bin/env bash
# Runs the fleet playbook for real against localhost (-c local), on a stand-in host: the host
# tools record their calls, the connectivity check goes to a loopback endpoint, and the reboot
# tasks are a stand-in that records a call (the reboot module refuses a local connection, and
# would reboot this machine), so nothing real is installed or rebooted. Then runs it again, and
# once more with an install that fails.
. "$(dirname "$0")/lib.sh"
need ansible-playbook python3

host="$scratch/host"
make_host "$host"
echo nano-default-editor >"$host/installed"
cp "$source_dir/tests/fixtures/stand-in-tool" "$host/bin/reboot-host"
chmod 0755 "$host/bin/reboot-host"
start_endpoint

cat >"$scratch/vars.json" <<JSON
{
  "hostprep_hosts": "all",
  "hostprep_become": false,
  "hostprep_package": "",
  "hostprep_binary": "$binary",
  "hostprep_config": "$host/etc/hostprep/hostprep.yaml",
  "hostprep_status": "$host/var/lib/hostprep/status.yaml",
  "hostprep_environment": {"PATH": "$host/bin", "HTTP_PROXY": "http://127.0.0.1:$endpoint_port"},
  "hostprep_reboot_tasks": "$source_dir/tests/packaging/stand-in-reboot.yml",
  "hostprep_stand_in_reboot": "$host/bin/reboot-host",
  "ansible_python_interpreter": "$(command -v python3)"
}
JSON
# Python modules run with /usr/bin/python3 when it exists: it has Ansible's own modules.
[ -x /usr/bin/python3 ] && sed -i "s|\"ansible_python_interpreter\": \".*\"|\"ansible_python_interpreter\": \"/usr/bin/python3\"|" "$scratch/vars.json"

export ANSIBLE_LOCAL_TEMP="$scratch/ansible-local" ANSIBLE_REMOTE_TEMP="$scratch/ansible-remote"
export ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_HOME="$scratch/ansible-home"
play() {
  ansible-playbook -i localhost, -c local -e "@$scratch/vars.json" \
    "$source_dir/examples/ansible/hostprep.yml" >"$scratch/$1.log" 2>&1
}

# First run: package work, the reboot, then units and images.
if ! play first; then
  cat "$scratch/first.log" >&2
  fail "the first run of the playbook"
  finish
fi
cmp -s "$source_dir/examples/dnf.yaml" "$host/etc/hostprep/hostprep.yaml" ||
  fail "the configuration was not copied"

calls="$host/calls.log"
line_of() { grep -n -m1 -- "$1" "$calls" | cut -d: -f1 || true; }
reboots=$(grep -c '^reboot-host' "$calls" || true)
[ "$reboots" = 1 ] || fail "expected one reboot, saw $reboots"
grep -q '^systemctl reboot' "$calls" && fail "hostprep rebooted by itself"
reboot_at=$(line_of '^reboot-host')
for call in 'dnf -y config-manager --set-enabled fedora-cisco-openh264' 'dnf -y -v update' \
  'dnf -y swap vim-minimal vim-enhanced' 'dnf -y -v remove nano-default-editor'; do
  at=$(line_of "^$call")
  [ -n "$at" ] && [ "$at" -lt "${reboot_at:-0}" ] || fail "'$call' not made before the reboot"
done
for call in 'systemctl enable cockpit.socket' 'systemctl mask ctrl-alt-del.target' \
  'docker pull quay.io/fedora/fedora-minimal:latest'; do
  at=$(line_of "^$call")
  [ -n "$at" ] && [ "$at" -gt "${reboot_at:-0}" ] || fail "'$call' not made after the reboot"
done

status="$host/var/lib/hostprep/status.yaml"
python3 - "$status" <<'PY' || fail "the status file does not record every task and the reboot"
import re, sys
text = open(sys.argv[1]).read()
flags = re.findall(r"^\s+(\w+): (true|false)$", text, re.M)
assert len(flags) == 11, flags
assert all(value == "true" for _, value in flags), flags
PY
grep -Eq 'Done!' "$scratch/first.log" || fail "the status report was not shown"

# Second run: every host has recorded everything, so nothing is run and nothing changes.
calls_before=$(wc -l <"$calls")
if ! play second; then
  cat "$scratch/second.log" >&2
  fail "the second run of the playbook"
fi
[ "$(wc -l <"$calls")" = "$calls_before" ] || fail "the second run called host tools again"
grep -Eq 'localhost +: ok=[0-9]+ +changed=0 ' "$scratch/second.log" ||
  fail "the second run reported changes: $(grep 'localhost *:' "$scratch/second.log")"

# Third run, on a fresh status file with an install that fails: hostprep ends unfinished (exit
# status 3), which fails the host and so stops the roll-out.
rm -f "$status"
echo '1 dnf -y -v install *' >"$host/rules"
if play third; then
  fail "the playbook went on past a host whose install failed"
fi
grep -Eq 'localhost +: ok=[0-9]+ +changed=[0-9]+ +unreachable=0 +failed=1 ' "$scratch/third.log" ||
  fail "the failed install did not fail the host: $(grep 'localhost *:' "$scratch/third.log")"
grep -q 'Error installing packages' "$scratch/third.log" || fail "the install was not tried"

finish
