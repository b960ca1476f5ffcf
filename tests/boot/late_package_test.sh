#!/usr/bin/env bash
# A package that the host's repositories lack at the first boot: with --all --reboot 1, the
# boot's run logs the failed install, does the rest of its work and ends unfinished (exit status
# 3) without rebooting, and hostprep-retry.timer is armed. Once the package is in the repository,
# the service's own retry installs it and reboots the host; the boot after that only checks and
# ends with "Done!". One reboot in all, and the real waits: the retry's minute and the reboot's.
. "$(dirname "$0")/lib.sh"
need_boot

new_host late
root=$host/root
options_file=$root$(cat "$host/options-file")
mkdir -p "$(dirname "$root$(cat "$host/config")")"
# A removal that succeeds beside the install that fails: it is recorded and not done again.
cat >"$root$(cat "$host/config")" <<'EOF'
rpm_packages:
  install: [sample-late]
  uninstall: [sample-nano]
systemd_units:
  enable: [sample-web.service]
EOF
# dnf keeps a repository's metadata for 48 h by default, so a package published after the first
# run would reach no retry before then: this repository is checked at every run, as one where
# packages come and go is set up.
sed -i '/^\[sample-base\]$/a metadata_expire=0' "$root/etc/yum.repos.d/sample.repo"
grep -qx metadata_expire=0 "$root/etc/yum.repos.d/sample.repo" || fatal "the base repository has moved"
grep -q '^HOSTPREP_OPTIONS="--all --reboot 1' "$options_file" ||
  fatal "the installed options file no longer has --all --reboot 1"
start_proxy "$scratch/proxy.log"
echo "HTTP_PROXY=http://127.0.0.1:$proxy_port" >>"$options_file"
systemctl --root="$root" --quiet enable hostprep.service

status_file() { on "$host" 'cat /var/lib/hostprep/status.yaml' || true; }
# flags TEXT: the status keys of the status file TEXT's true flags, in the written order.
flags() { recorded_flags - <<<"$1"; }

"$bed" boot "$host"
wait_boot "$host" 1 120 || fatal "the first boot did not finish starting"
# A run that went for the reboot regardless has the host shutting down about now.
journal "$host" 1 >"$scratch/first.log" ||
  fatal "the first boot's journal cannot be read (boots so far: $(boots_of "$host"))"
grep -q " Installing packages: 'sample-late'.\$" "$scratch/first.log" ||
  fatal "the first run did not try the install: $(cat "$scratch/first.log")"
grep -q ' Error installing packages: sample-late$' "$scratch/first.log" ||
  fail "the first run did not log the failed install"
for line in "Packages successfully uninstalled: 'sample-nano'." \
  "Enabling systemd unit 'sample-web.service'." 'Done!'; do
  grep -qF " $line" "$scratch/first.log" || fail "the first run did not log \"$line\""
done
grep -q 'Waiting .* before rebooting' "$scratch/first.log" &&
  fail "the first run went for the reboot despite the failed install"
grep -q 'hostprep.service: Main process exited, code=exited, status=3/' "$scratch/first.log" ||
  fail "the first run did not exit with status 3"
state=$(on "$host" 'systemctl show -P Result hostprep.service; systemctl is-active hostprep-retry.timer' || true)
# shellcheck disable=SC2086,SC2116 # the words of the lines, on one line
[ "$(echo $state)" = "exit-code active" ] ||
  fail "after the first run the unit's result and the timer are: $(echo $state)"
status=$(status_file)
[ "$(flags "$status")" = "RpmPackagesUpdate RpmPackagesUninstall SystemdUnitsEnable" ] ||
  fail "the status file after the first run: $status"

# The package arrives in the repository, as an operator would publish it, before the retry.
rpmbuild --quiet --define "_topdir $scratch/rpmbuild" --define 'debug_package %{nil}' \
  --define '__os_install_post %{nil}' --define 'sample_version 1.0' \
  --define 'sample_packages sample-late' --define 'sample_bed boot' \
  -bb "$source_dir/tests/fixtures/rpm/sample.spec" >"$scratch/rpmbuild.log" 2>&1 || {
  cat "$scratch/rpmbuild.log" >&2
  fatal "building sample-late"
}
cp "$scratch/rpmbuild/RPMS/noarch/sample-late-1.0-1.noarch.rpm" "$root/srv/repos/base/"
createrepo_c --quiet --update "$root/srv/repos/base" || fatal "createrepo_c"

# The retry comes a minute after the first run; until it has done its work and waited its own
# minute, the host stays in its first boot.
deadline=$((SECONDS + 150))
while ! grep -q ' All packages successfully installed.$' "$scratch/retry.log" 2>/dev/null; do
  [ "$(boots_of "$host")" = 1 ] || fatal "the host rebooted before the retry installed the package"
  [ "$SECONDS" -lt "$deadline" ] || fatal "no retry installed the package"
  sleep 2
  journal "$host" 1 >"$scratch/retry.log" 2>/dev/null || true
done

wait_boot "$host" 2 240 || fatal "the second boot did not finish starting"
journal "$host" 1 >"$scratch/first-boot.log" && journal "$host" 2 >"$scratch/second.log" ||
  fatal "the journals cannot be read"
# The retry's run: only what the first one left, then the reboot.
sed -n '/ All packages successfully installed.$/,$p' "$scratch/first-boot.log" |
  grep -q ' Waiting 1 minutes before rebooting.$' || fail "the retry did not reboot after the install"
retry_runs=$(grep -c " Installing packages: 'sample-late'.\$" "$scratch/first-boot.log" || true)
[ "$retry_runs" = 2 ] || fail "the install was tried $retry_runs times in the first boot, not twice"
grep -c ' Uninstalling packages:' "$scratch/first-boot.log" | grep -qx 1 ||
  fail "the removal was done again by the retry"
grep -q ' Done!$' "$scratch/second.log" || fail "the run after the reboot did not end with \"Done!\""
grep -Eq 'Installing|Uninstalling|Enabling|Waiting|Error' "$scratch/second.log" &&
  fail "the run after the reboot did work again or failed: $(cat "$scratch/second.log")"
grep -q 'hostprep.service: Deactivated successfully' "$scratch/second.log" ||
  fail "the run after the reboot did not exit with status 0"
state=$(on "$host" 'systemctl show -P Result hostprep.service; systemctl is-active hostprep-retry.timer' || true)
# shellcheck disable=SC2086,SC2116 # the words of the lines, on one line
[ "$(echo $state)" = "success inactive" ] ||
  fail "after the last run the unit's result and the timer are: $(echo $state)"
on "$host" 'rpm -q sample-late && ! rpm -q sample-nano && systemctl is-enabled sample-web.service' \
  >/dev/null || fail "the work of the runs is not on the host"
status=$(status_file)
[ "$(flags "$status")" = "SystemRebooted RpmPackagesUpdate RpmPackagesInstall RpmPackagesUninstall \
SystemdUnitsEnable" ] || fail "the status file after the reboot: $status"
[ "$(grep -c 'ended with status 133' "$host/loop.log")" = 1 ] && [ "$(boots_of "$host")" = 2 ] ||
  fail "the host did not reboot exactly once: $(cat "$host/loop.log")"

finish
