#!/usr/bin/env bash
# Runs the fleet playbook for real over two local stand-in hosts, alpha and beta (-c local): the
# host tools record their calls, the connectivity check goes to a loopback endpoint, and the
# reboot tasks are a stand-in that records a call (the reboot module refuses a local connection,
# and would reboot this machine), so nothing real is installed or rebooted. Every setting comes
# from the inventory's group_vars and host_vars, none from -e: alpha keeps the role's default
# configuration (examples/dnf.yaml), beta gets one of its own. Before that, runs it in check
# mode, which must preview the roll-out and do nothing. Then runs the playbook again, which must
# change nothing, in check mode too, once more with an install that fails on alpha, which must
# stop the roll-out before beta's batch, and last with options the role refuses.
. "$(dirname "$0")/lib.sh"
need ansible-playbook python3

start_endpoint
# Python modules run with /usr/bin/python3 when it exists: it has Ansible's own modules.
python=$(command -v python3)
[ -x /usr/bin/python3 ] && python=/usr/bin/python3

# A configuration without overrides, repositories or images: its run logs a skip for each of
# them every time, and never records them.
cat >"$scratch/beta.yaml" <<'YAML'
version: 1.0
rpm_packages:
  install: [htop]
systemd_units:
  enable: [cockpit.socket]
YAML

inventory="$scratch/inventory"
mkdir -p "$inventory/group_vars" "$inventory/host_vars"
cat >"$inventory/hosts.ini" <<'INI'
[hostprep]
alpha ansible_connection=local
beta ansible_connection=local
INI
cat >"$inventory/group_vars/hostprep.yml" <<YAML
hostprep_become: false
hostprep_package: ""
hostprep_reboot_tasks: $source_dir/tests/packaging/stand-in-reboot.yml
hostprep_report_dir: $scratch/reports
ansible_python_interpreter: $python
YAML
# Each host has a boot of its own (its file boot_id): hostprep runs there through a wrapper that
# binds it, and the host's reboot is a recorded call after which the next run is in a new boot.
for name in alpha beta; do
  host="$scratch/$name"
  make_host "$host"
  cp "$source_dir/tests/fixtures/stand-in-tool" "$host/bin/reboot-host"
  chmod 0755 "$host/bin/reboot-host"
  new_boot "$host/boot_id"
  cp "$host/boot_id" "$scratch/$name.boot"
  {
    echo '#!/bin/bash'
    printf 'exec'
    printf ' %q' "${boot_id_command[@]}" "$host/boot_id" "$binary"
    echo ' "$@"'
  } >"$host/hostprep"
  cat >"$host/reboot" <<SH
#!/bin/sh
"$host/bin/reboot-host" && cat /proc/sys/kernel/random/uuid >"$host/boot_id"
SH
  chmod 0755 "$host/hostprep" "$host/reboot"
  cat >"$inventory/host_vars/$name.yml" <<YAML
hostprep_binary: $host/hostprep
hostprep_config: $host/etc/hostprep/hostprep.yaml
hostprep_status: $host/var/lib/hostprep/status.yaml
hostprep_environment: {PATH: "$host/bin", HTTP_PROXY: "http://127.0.0.1:$endpoint_port"}
hostprep_stand_in_reboot: $host/reboot
YAML
done
# The bind shows the host's boot, not this machine's, and leaves this machine's as it was.
machine_boot=$(cat "$kernel_boot_id")
[ "$(with_boot_id "$scratch/alpha/boot_id" cat "$kernel_boot_id")" = "$(cat "$scratch/alpha/boot_id")" ] ||
  fail "a run on alpha does not see alpha's boot"
[ "$(cat "$scratch/alpha/boot_id")" != "$machine_boot" ] || fail "alpha's boot is this machine's"
[ "$(cat "$kernel_boot_id")" = "$machine_boot" ] || fail "the bind reached this machine's boot id"
echo nano-default-editor >"$scratch/alpha/installed"
echo "hostprep_config_source: $scratch/beta.yaml" >>"$inventory/host_vars/beta.yml"
# Alpha keeps the role's probe address (through the proxy), beta runs with none.
echo 'hostprep_probe_url: ""' >>"$inventory/host_vars/beta.yml"

export ANSIBLE_LOCAL_TEMP="$scratch/ansible-local" ANSIBLE_REMOTE_TEMP="$scratch/ansible-remote"
export ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_HOME="$scratch/ansible-home"
# play NAME [OPTION...]: one roll-out, batches of the default size (a quarter: one host each
# here); its output in $scratch/NAME.log.
play() {
  local name=$1
  shift
  ansible-playbook -i "$inventory/hosts.ini" "$@" "$source_dir/examples/ansible/hostprep.yml" \
    >"$scratch/$name.log" 2>&1
}
recap() { grep -E "^$1 +:" "$scratch/$2.log" || true; }
calls_of() { wc -l <"$scratch/$1/calls.log"; }
# mutating_calls NAME [FROM]: NAME's calls from line FROM on (all by default) that are neither
# look-ups nor read-only queries.
mutating_calls() {
  local read_only='rpm -q [^ ]+|dnf -q repolist --all|dnf repo list --all|ostree remote list'
  read_only+='|systemctl is-enabled [^ ]+|docker image inspect [^ ]+|bootc status --format=json'
  tail -n +"${2:-1}" "$scratch/$1/calls.log" 2>/dev/null | grep -Ev "^($read_only)\$" || true
}
# result_of NAME TASK HOST: how the playbook's output NAME reports TASK of the role on HOST
# (ok, changed, failed, skipping).
result_of() {
  awk -v task="TASK [hostprep : $2]" -v host="[$3]" '
    index($0, "TASK [") == 1 { in_task = index($0, task) == 1; next }
    in_task && index($0, host) { sub(/:.*/, ""); print; exit }' "$scratch/$1.log"
}

# The reports the role saved on the controller, the last one of each host and every one in the
# history, are all valid documents.
mkdir -p "$scratch/reports"
valid_reports() {
  local problems
  problems=$(python3 "$source_dir/tests/report/validate.py" \
    "$source_dir/docs/hostprep-report.schema.json" "$scratch"/reports/*.json \
    "$scratch"/reports/history/*.json 2>&1) ||
    fail "after $1, a saved report does not meet the schema: $problems"
}
# history_says NAME EXPRESSION: EXPRESSION, in Python over h, NAME's saved reports in the order of
# their names, and last, the document of NAME.json, is true.
history_says() {
  python3 - "$scratch/reports" "$1" "$2" <<'PY' || fail "$1's history: not $2"
import glob, json, os, re, sys
reports, name, expression = sys.argv[1:]
paths = sorted(glob.glob(os.path.join(reports, "history", name + "-*.json")))
if not all(re.fullmatch(re.escape(name) + r"-\d{8}T\d{6}\.\d{6}Z-(run|check)\.json",
                        os.path.basename(path)) for path in paths):
    sys.exit(f"unexpected names: {paths}")
h = [json.load(open(path)) for path in paths]
last = json.load(open(os.path.join(reports, name + ".json")))
sys.exit(0 if eval(expression) else 1)
PY
}
# report_says NAME EXPRESSION: EXPRESSION, in Python over the document d, is true of NAME's saved
# report.
report_says() {
  python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); sys.exit(0 if eval(sys.argv[2]) else 1)' \
    "$scratch/reports/$1.json" "$2" 2>/dev/null || fail "$1's report: not $2"
}

# Check mode over the fresh hosts: hostprep --check previews each host's configuration (the one
# the roll-out would copy: the hosts have none yet) with the package work, the reboot decision
# and the rest; a roll-out would do work on both, so both count as changed. Nothing is done:
# only look-ups and queries reach the tools, nothing is made on the hosts, and the preview's
# temporary copy of the configuration (in TMPDIR, on these hosts) is gone.
mkdir -p "$scratch/host-tmp"
if ! TMPDIR="$scratch/host-tmp" play check-fresh --check -v; then
  cat "$scratch/check-fresh.log" >&2
  fail "the playbook in check mode over fresh hosts"
fi
for name in alpha beta; do
  [ "$(result_of check-fresh 'Preview the run' $name)" = changed ] ||
    fail "the preview of fresh $name: $(result_of check-fresh 'Preview the run' $name)"
  recap $name check-fresh | grep -Eq ' changed=[1-9][0-9]* +unreachable=0 +failed=0 ' ||
    fail "$name in check mode: $(recap $name check-fresh)"
  [ -z "$(mutating_calls $name)" ] || fail "check mode changed $name: $(mutating_calls $name)"
  for made in etc var; do
    [ ! -e "$scratch/$name/$made" ] ||
      fail "check mode made $name's $made: $(find "$scratch/$name/$made")"
  done
done
# shown LOG LINE: the preview's lines shown in the playbook's output LOG (not its -v details).
shown() { grep -E "^ +\"[0-9/: ]* $2\",?\$" "$scratch/$1.log" || true; }
[ -n "$(shown check-fresh 'Pending rpm_packages.uninstall: would run dnf -y -v remove nano-.*')" ] ||
  fail "the preview of alpha's removal was not shown"
[ -n "$(shown check-fresh 'Pending rpm_packages.install: would run dnf -y -v install htop')" ] ||
  fail "the preview of beta's install was not shown"
[ "$(shown check-fresh 'Reboot: a run would record it.*' | wc -l)" = 2 ] ||
  fail "the preview did not tell both reboots: $(shown check-fresh 'Reboot: .*')"
grep -q "\"path\": \"$scratch/host-tmp/" "$scratch/check-fresh.log" ||
  fail "the preview's configuration was not put in the hosts' TMPDIR"
[ -z "$(ls -A "$scratch/host-tmp")" ] || fail "the preview left $(ls -A "$scratch/host-tmp")"
valid_reports "check mode over fresh hosts"
for name in alpha beta; do
  report_says $name 'd["mode"] == "check" and d["state"] == "unfinished" and d["reboot"]["decision"] == "due"'
  history_says $name 'len(h) == 1 and h[-1] == last'
done
# Each host's probe address reached hostprep: the role's default on alpha, none on beta.
report_says alpha 'd["probe"] == {"url": "http://example.com", "reachable": True, "reason": None}'
report_says beta 'd["probe"] == {"url": "", "reachable": None, "reason": "--probe-url is empty"}'

# First run: on each host the package work, the reboot, then units and images.
if ! play first; then
  cat "$scratch/first.log" >&2
  fail "the first run of the playbook"
  finish
fi
cmp -s "$source_dir/examples/dnf.yaml" "$scratch/alpha/etc/hostprep/hostprep.yaml" ||
  fail "alpha did not get the role's default configuration"
cmp -s "$scratch/beta.yaml" "$scratch/beta/etc/hostprep/hostprep.yaml" ||
  fail "beta did not get the configuration of its host_vars"

# host_reboots_between NAME CALLS_BEFORE CALLS_AFTER: NAME rebooted once, through the reboot
# tasks and not by hostprep itself, after the first calls and before the others, into a new boot.
host_reboots_between() {
  local name=$1 calls="$scratch/$1/calls.log" call at reboot_at reboots
  cmp -s "$scratch/$name.boot" "$scratch/$name/boot_id" && fail "$name's reboot kept its boot"
  cp "$scratch/$name/boot_id" "$scratch/$name.boot"
  reboots=$(grep -c '^reboot-host' "$calls" || true)
  [ "$reboots" = 1 ] || fail "$name: expected one reboot, saw $reboots"
  grep -q '^systemctl reboot' "$calls" && fail "$name: hostprep rebooted by itself"
  reboot_at=$(grep -n -m1 '^reboot-host' "$calls" | cut -d: -f1 || true)
  while IFS= read -r call; do
    at=$(grep -n -m1 -- "^$call" "$calls" | cut -d: -f1 || true)
    [ -n "$at" ] && [ "$at" -lt "${reboot_at:-0}" ] || fail "$name: '$call' not made before the reboot"
  done <<<"$2"
  while IFS= read -r call; do
    at=$(grep -n -m1 -- "^$call" "$calls" | cut -d: -f1 || true)
    [ -n "$at" ] && [ "$at" -gt "${reboot_at:-0}" ] || fail "$name: '$call' not made after the reboot"
  done <<<"$3"
}
host_reboots_between alpha \
  "$(printf '%s\n' 'dnf -y config-manager --set-enabled fedora-cisco-openh264' 'dnf -y -v update' \
    'dnf -y swap vim-minimal vim-enhanced' 'dnf -y -v remove nano-default-editor')" \
  "$(printf '%s\n' 'systemctl enable cockpit.socket' 'systemctl mask ctrl-alt-del.target' \
    'docker pull quay.io/fedora/fedora-minimal:latest')"
host_reboots_between beta "$(printf '%s\n' 'dnf -y -v update' 'dnf -y -v install htop')" \
  'systemctl enable cockpit.socket'

# Every task of alpha's configuration and the reboot are recorded; beta records what its
# configuration has, and leaves the sections it lacks unrecorded.
flags_of() { recorded_flags "$scratch/$1/var/lib/hostprep/status.yaml"; }
[ "$(flags_of alpha)" = "SystemRebooted RpmRepositoriesAdd RpmRepositoriesRemove RpmPackagesUpdate \
RpmPackagesOverride RpmPackagesInstall RpmPackagesUninstall SystemdUnitsEnable SystemdUnitsDisable \
SystemdUnitsMask DockerImagesPull" ] || fail "alpha's status file records: $(flags_of alpha)"
[ "$(flags_of beta)" = "SystemRebooted RpmPackagesUpdate RpmPackagesInstall SystemdUnitsEnable" ] ||
  fail "beta's status file records: $(flags_of beta)"
[ "$(grep -c '"[0-9/: ]* Done!"' "$scratch/first.log")" = 2 ] ||
  fail "the status report was not shown for both hosts"
# The last report of each host is its run after the reboot: done, the units recorded then.
valid_reports "the first run"
for name in alpha beta; do
  report_says $name 'd["mode"] == "run" and d["state"] == "done" and d["reboot"]["decision"] == "already-recorded"'
  report_says $name '[s["result"] for s in d["slots"] if s["status_key"] == "SystemdUnitsEnable"] == ["done"]'
  # The history keeps the package work's report, which the run after the reboot replaced as the
  # last one.
  history_says $name '[(r["mode"], r["reboot"]["decision"]) for r in h] == [("check", "due"), ("run", "handed-over"), ("run", "already-recorded")] and h[-1] == last'
done
report_says alpha 'd["probe"]["url"] == "http://example.com" and d["probe"]["reachable"]'
report_says beta 'd["probe"]["url"] == "" and d["probe"]["reachable"] is None'
for name in alpha beta; do
  recap $name first | grep -Eq ' changed=[1-9][0-9]* +unreachable=0 +failed=0 ' ||
    fail "$name's first run in the recap: $(recap $name first)"
done

# Second run: each host has recorded all it can, so nothing is run and nothing changes, though
# beta's run logs its skips again (shown with -v).
# Both hosts probe a mirror here, given as an extra variable: the endpoint, asked directly; and
# the most hostprep waits for another program's package transaction is set the same way.
alpha_calls=$(calls_of alpha) beta_calls=$(calls_of beta)
mirror="http://127.0.0.1:$endpoint_port/fedora/"
if ! play second -v -e "{\"hostprep_probe_url\": \"$mirror\", \"hostprep_lock_wait\": 45}"; then
  cat "$scratch/second.log" >&2
  fail "the second run of the playbook"
fi
grep -q '"--lock-wait", "45"' "$scratch/second.log" ||
  fail "hostprep_lock_wait did not reach hostprep's command line"
for name in alpha beta; do
  report_says $name "d['probe'] == {'url': '$mirror', 'reachable': True, 'reason': None}"
done
grep -q 'No RPM package overrides defined, skipping\.' "$scratch/second.log" ||
  fail "beta's run did not log its skip of the overrides"
[ "$(calls_of alpha)" = "$alpha_calls" ] || fail "the second run called alpha's tools again"
[ "$(calls_of beta)" = "$beta_calls" ] || fail "the second run called beta's tools again"
for name in alpha beta; do
  cmp -s "$scratch/$name.boot" "$scratch/$name/boot_id" || fail "$name's boot changed with no reboot"
done
for name in alpha beta; do
  recap $name second | grep -Eq ' changed=0 +unreachable=0 +failed=0 ' ||
    fail "the second run reported changes on $name: $(recap $name second)"
done

# Check mode over the finished hosts, whose tools now tell what the roll-out did: nothing to do
# and no drift, so nothing changed, and again nothing but queries and an untouched status file.
printf '%s\n' vim-enhanced htop tmux podman podman-docker cockpit >"$scratch/alpha/installed"
echo htop >"$scratch/beta/installed"
cat >"$scratch/alpha/repos" <<'TABLE'
repo id                 repo name                      status
fedora                  Fedora                         enabled
fedora-cisco-openh264   Fedora - Cisco                 enabled
updates-testing         Fedora - Test Updates          disabled
TABLE
for name in alpha beta; do
  for state in enabled disabled masked; do echo $state >"$scratch/$name/$state"; done
  cat >"$scratch/$name/rules" <<'RULES'
print repos dnf -q repolist --all
print disabled systemctl is-enabled ModemManager.service
print masked systemctl is-enabled ctrl-alt-del.target
print enabled systemctl is-enabled *
RULES
  cp "$scratch/$name/var/lib/hostprep/status.yaml" "$scratch/$name.status"
done
# Meanwhile another run holds alpha's lock (a stand-in that names its process in the lock file):
# the role tells it from alpha's report, and alpha still counts as unchanged.
python3 -c 'import fcntl, os, signal, sys
f = open(sys.argv[1], "r+")
fcntl.flock(f, fcntl.LOCK_EX)
f.truncate(0)
f.write(f"{os.getpid()}\n")
f.flush()
open(sys.argv[2], "w").close()
signal.pause()' "$scratch/alpha/var/lib/hostprep/status.yaml.lock" "$scratch/holder.ready" &
holder=$!
started_pids+=("$holder")
for _ in $(seq 100); do
  [ -e "$scratch/holder.ready" ] && break
  sleep 0.1
done
[ -e "$scratch/holder.ready" ] || fail "the stand-in holder of alpha's lock did not start"
alpha_calls=$(calls_of alpha) beta_calls=$(calls_of beta)
if ! play check-done --check; then
  cat "$scratch/check-done.log" >&2
  fail "the playbook in check mode over finished hosts"
fi
kill "$holder"
wait "$holder" 2>/dev/null || true
report_says alpha "d['lock'] == {'held_by_another_run': True, 'holder_pid': $holder}"
report_says beta 'd["lock"] == {"held_by_another_run": False, "holder_pid": None}'
[ "$(result_of check-done 'Tell that another run of hostprep is in progress' alpha)" = ok ] ||
  fail "check mode did not tell that a run holds alpha's lock"
[ "$(result_of check-done 'Tell that another run of hostprep is in progress' beta)" = skipping ] ||
  fail "check mode told of a run on beta"
for name in alpha beta; do
  recap $name check-done | grep -Eq ' changed=0 +unreachable=0 +failed=0 ' ||
    fail "check mode reported changes on finished $name: $(recap $name check-done)"
  cmp -s "$scratch/$name.status" "$scratch/$name/var/lib/hostprep/status.yaml" ||
    fail "check mode edited $name's status file"
done
[ -z "$(mutating_calls alpha $((alpha_calls + 1)))" ] ||
  fail "check mode changed alpha: $(mutating_calls alpha $((alpha_calls + 1)))"
[ -z "$(mutating_calls beta $((beta_calls + 1)))" ] ||
  fail "check mode changed beta: $(mutating_calls beta $((beta_calls + 1)))"
[ "$(shown check-done 'Preview: 0 steps with work to do, 0 differences .*' | wc -l)" = 2 ] ||
  fail "the preview was not shown for both finished hosts: $(shown check-done '.*')"
valid_reports "check mode over finished hosts"
for name in alpha beta; do report_says $name 'd["mode"] == "check" and d["state"] == "done"'; done
# Beta drifts by hand: htop removed, cockpit.socket disabled. With hostprep_repair both modes pass
# --repair and agree: check mode lists the repair and counts beta as changed, changing nothing;
# the roll-out makes exactly those repairs on beta, counts it as changed, keeps its record and
# reboots nothing; finished alpha stays unchanged in both.
: >"$scratch/beta/installed"
sed -i '1i print disabled systemctl is-enabled cockpit.socket' "$scratch/beta/rules"
repair=(-e '{"hostprep_repair": true}')
alpha_calls=$(calls_of alpha) beta_calls=$(calls_of beta)
if ! play check-repair --check "${repair[@]}"; then
  cat "$scratch/check-repair.log" >&2
  fail "the playbook in check mode with hostprep_repair"
fi
[ "$(result_of check-repair 'Preview the run' beta)" = changed ] ||
  fail "check mode with a repair: beta $(result_of check-repair 'Preview the run' beta)"
[ "$(result_of check-repair 'Preview the run' alpha)" = ok ] ||
  fail "check mode with a repair: alpha $(result_of check-repair 'Preview the run' alpha)"
for repair_line in 'Repair rpm_packages.install: would run dnf -y -v install htop' \
  'Repair systemd_units.enable: would run systemctl enable cockpit.socket'; do
  [ -n "$(shown check-repair "$repair_line")" ] ||
    fail "check mode did not list '$repair_line': $(shown check-repair '(Repair|Drift) .*')"
done
[ -z "$(mutating_calls beta $((beta_calls + 1)))$(mutating_calls alpha $((alpha_calls + 1)))" ] ||
  fail "check mode with a repair changed a host"
if ! play repair "${repair[@]}"; then
  cat "$scratch/repair.log" >&2
  fail "the roll-out with hostprep_repair"
fi
recap beta repair | grep -Eq ' changed=[1-9][0-9]* +unreachable=0 +failed=0 ' ||
  fail "the repair of beta in the recap: $(recap beta repair)"
recap alpha repair | grep -Eq ' changed=0 +unreachable=0 +failed=0 ' ||
  fail "the repair changed finished alpha: $(recap alpha repair)"
# Once each, whatever the stand-in's rpm tells afterwards.
[ "$(mutating_calls beta $((beta_calls + 1)) | sort -u | paste -sd,)" = \
  "dnf -y -v install htop,systemctl enable cockpit.socket" ] ||
  fail "the repair of beta issued: $(mutating_calls beta $((beta_calls + 1)) | paste -sd,)"
[ -z "$(mutating_calls alpha $((alpha_calls + 1)))" ] ||
  fail "the repair changed alpha: $(mutating_calls alpha $((alpha_calls + 1)))"
report_says beta 'd["repair"] and d["reboot"]["reason"] == "package work was repaired; a reboot may be needed"'
grep -q 'package work was repaired; a reboot may be needed' "$scratch/repair.log" ||
  fail "the roll-out did not tell that a reboot may be needed after beta's package repair"
cmp -s "$scratch/beta.status" "$scratch/beta/var/lib/hostprep/status.yaml" ||
  fail "the repair changed beta's record"
[ "$(grep -c '^reboot-host' "$scratch/beta/calls.log")" = 1 ] || fail "the repair rebooted beta"
echo nano-default-editor >"$scratch/alpha/installed"
rm -f "$scratch/beta/installed" "$scratch/alpha/rules" "$scratch/beta/rules"

# Third run, on a fresh status file for alpha, with an install that fails there: hostprep ends
# unfinished (exit status 3), which fails alpha after recording the work that succeeded, and
# the roll-out stops before beta's batch.
rm -f "$scratch/alpha/var/lib/hostprep/status.yaml"
echo '1 dnf -y -v install *' >"$scratch/alpha/rules"
beta_calls=$(calls_of beta)
if play third; then
  fail "the playbook went on past a host whose install failed"
fi
grep -q 'Error installing packages' "$scratch/third.log" || fail "the install was not tried"
recap alpha third | grep -Eq ' changed=[1-9][0-9]* +unreachable=0 +failed=1 ' ||
  fail "the failed install did not fail alpha, or hid what it recorded: $(recap alpha third)"
[ -z "$(recap beta third)" ] || fail "the roll-out went on to beta: $(recap beta third)"
[ "$(calls_of beta)" = "$beta_calls" ] || fail "the roll-out called beta's tools"
# The failed host's report says what failed and why.
valid_reports "the failed install"
report_says alpha 'd["state"] == "unfinished" and d["reboot"]["decision"] == "held-back"'
report_says alpha '[(i["result"], i["error"]) for s in d["slots"] if s["status_key"] == "RpmPackagesInstall" for i in s["items"] if i["name"] == "htop"] == [("failed", "exit status 1")]'

# Beta turns out to run from a container image (a bootc that says so), on a fresh status file.
# hostprep_image_mode goes into the configuration that the role copies; with refuse, hostprep
# refuses the install there, which no later run can heal, so beta fails (exit status 1, state
# "failed") after the unit is done, and no package command reaches beta's tools.
rm -f "$scratch/alpha/rules" "$scratch/beta/var/lib/hostprep/status.yaml"
cp "$source_dir/tests/fixtures/stand-in-tool" "$scratch/beta/bin/bootc"
chmod 0755 "$scratch/beta/bin/bootc"
printf '%s' '{"status":{"booted":{"image":{"image":{"image":"quay.io/example/os:42"}}}}}' \
  >"$scratch/beta/booted"
echo 'print booted bootc status *' >"$scratch/beta/rules"
beta_calls=$(calls_of beta)
if play image --limit beta -e '{"hostprep_image_mode": "refuse"}'; then
  fail "the roll-out did not fail a host whose package work was refused"
fi
grep -q '^image_mode: refuse$' "$scratch/beta/etc/hostprep/hostprep.yaml" ||
  fail "the copied configuration does not set image_mode: $(cat "$scratch/beta/etc/hostprep/hostprep.yaml")"
grep -q 'Refused rpm_packages.install on an image-mode host (image quay.io/example/os:42)' \
  "$scratch/image.log" || fail "the refusal was not shown"
[ "$(mutating_calls beta $((beta_calls + 1)) | paste -sd,)" = "systemctl enable cockpit.socket" ] ||
  fail "on the image-mode host the roll-out issued: $(mutating_calls beta $((beta_calls + 1)) | paste -sd,)"
valid_reports "the refused install"
report_says beta 'd["exit_status"] == 1 and d["state"] == "failed"'
report_says beta '[s["result"] for s in d["slots"] if s["status_key"] == "RpmPackagesInstall"] == ["refused"]'
rm -f "$scratch/beta/bin/bootc" "$scratch/beta/rules"

# A reboot delay among the options would let hostprep reboot by itself behind Ansible's back: the
# role refuses it before it touches the host.
rm -f "$scratch/alpha/rules"
alpha_calls=$(calls_of alpha)
if play refused -e '{"hostprep_options": ["--all", "--reboot", "5"]}'; then
  fail "the role accepted a reboot delay among the options"
fi
grep -q 'value of hostprep_options must be one or more of' "$scratch/refused.log" ||
  fail "the refusal does not name the setting"
[ "$(calls_of alpha)" = "$alpha_calls" ] || fail "the refused run called alpha's tools"

finish
