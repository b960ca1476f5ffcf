#!/usr/bin/env bash
# Builds the source and binary RPM from the work tree with rpmbuild, checks the payload, the
# configuration files, the scriptlets and the dependencies, and runs rpmlint on hostprep.spec and
# both packages.
#
# The build host need not be an RPM host: --nodeps, because its build dependencies are not in
# an rpm database, and --without tests, because the suites already run outside the package
# and building them again would double the time. hostprep.spec stands in for the CMake and systemd
# macros where the host's rpm lacks them.
. "$(dirname "$0")/lib.sh"
need rpmbuild rpmsign rpm rpmlint tar cpio gpg gpgconf

# Made by CMake with the project's version.
spec="$build_dir/packaging/rpm/hostprep.spec"
version=$(sed -n 's/^Version:[[:space:]]*//p' "$spec")
top="$scratch/rpmbuild"
mkdir -p "$top/SOURCES"

# The work tree as it is, less build trees and the repository itself.
tar -C "$source_dir" --exclude=./build --exclude=./.git --transform "s,^\.,hostprep-$version," \
  -czf "$top/SOURCES/hostprep-$version.tar.gz" .

if ! rpmbuild -ba --nodeps --without tests \
  --define "_topdir $top" --define "debug_package %{nil}" \
  --define "_smp_mflags -j2" --define "packager hostprep test build <build@hostprep.invalid>" \
  "$spec" >"$scratch/rpmbuild.log" 2>&1; then
  tail -n 60 "$scratch/rpmbuild.log" >&2
  fail "rpmbuild -ba"
  finish
fi

# The binary and the package take their version from the same place.
[ "$("$binary" --version)" = "hostprep $version" ] || fail "--version says $("$binary" --version), hostprep.spec says $version"

srpm=$(find "$top/SRPMS" -name "hostprep-$version-*.src.rpm")
rpm_file=$(find "$top/RPMS" -name "hostprep-$version-*.rpm")
[ -n "$srpm" ] || fail "no source RPM"
[ -n "$rpm_file" ] || fail "no binary RPM"
[ -n "$srpm" ] && [ -n "$rpm_file" ] || finish

rpm -qlp "$rpm_file" >"$scratch/payload"
expected=(
  /usr/bin/hostprep
  /usr/lib/systemd/system/hostprep.service
  /etc/sysconfig/hostprep
  /etc/hostprep
  /var/lib/hostprep
  /usr/share/bash-completion/completions/hostprep
  /usr/share/hostprep/hostprep-report.schema.json
  /usr/share/doc/hostprep/README.md
  /usr/share/doc/hostprep/dnf.yaml
  /usr/share/doc/hostprep/fcos.yaml
  /usr/share/doc/hostprep/ansible/hostprep.yml
  /usr/share/doc/hostprep/ansible/roles/hostprep/tasks/main.yml
  /usr/share/doc/hostprep/ansible/roles/hostprep/tasks/reboot.yml
  /usr/share/doc/hostprep/ansible/roles/hostprep/defaults/main.yml
  /usr/share/doc/hostprep/ansible/roles/hostprep/meta/argument_specs.yml
  /usr/share/doc/hostprep/butane/hostprep.bu
)
for path in "${expected[@]}"; do
  grep -qx "$path" "$scratch/payload" || fail "payload lacks $path"
done
grep -q '^/usr/share/man/man1/hostprep\.1' "$scratch/payload" || fail "payload lacks the man page"
grep -q '/\.ansible-lint$' "$scratch/payload" && fail "payload holds the linter's settings"

# The licence: declared, shipped unchanged and marked as the licence (kept under --excludedocs).
[ "$(rpm -qp --queryformat '%{LICENSE}' "$rpm_file")" = Apache-2.0 ] || fail "the License tag is not Apache-2.0"
rpm -qp --licensefiles "$rpm_file" | grep -qx /usr/share/licenses/hostprep/LICENSE ||
  fail "/usr/share/licenses/hostprep/LICENSE is not a licence file of the package"
(cd "$scratch" && rpm2cpio "$rpm_file" | cpio -id --quiet ./usr/share/licenses/hostprep/LICENSE)
cmp -s "$source_dir/LICENSE" "$scratch/usr/share/licenses/hostprep/LICENSE" ||
  fail "the packaged licence differs from LICENSE"

# The unit of the package points at the packaged binary and environment file.
(cd "$scratch" && rpm2cpio "$rpm_file" | cpio -id --quiet ./usr/lib/systemd/system/hostprep.service)
unit="$scratch/usr/lib/systemd/system/hostprep.service"
grep -q '^ExecStart=/usr/bin/hostprep ' "$unit" || fail "the packaged unit does not run /usr/bin/hostprep"
grep -qx 'EnvironmentFile=-/etc/sysconfig/hostprep' "$unit" ||
  fail "the packaged unit does not read /etc/sysconfig/hostprep"

# An operator's edits to the options survive an upgrade.
rpm -qcp "$rpm_file" | grep -qx /etc/sysconfig/hostprep || fail "/etc/sysconfig/hostprep is no configuration file"
rpm -qp --requires "$rpm_file" | grep -qx systemd || fail "the package does not require systemd"
# The shared libraries come from rpm's own scan of the binary, libcurl among them.
rpm -qp --requires "$rpm_file" | grep -q '^libcurl\.so\.4' ||
  fail "rpm's automatic requirements do not name libcurl"
scripts=$(rpm -qp --scripts "$rpm_file")
grep -q 'preset' <<<"$scripts" || fail "no preset of the unit on install"
grep -q 'disable' <<<"$scripts" || fail "no disable of the unit on removal"
grep -q 'try-restart' <<<"$scripts" && fail "an upgrade restarts the unit, which may be waiting to reboot"

# Packages are signed as a release would sign them, here with a throw-away key.
export GNUPGHOME="$scratch/gnupg"
mkdir -m 0700 "$GNUPGHOME"
stop_agent() { gpgconf --kill gpg-agent 2>/dev/null || true; }
trap 'stop_agent; cleanup' EXIT
key='hostprep test build <build@hostprep.invalid>'
gpg --batch --quiet --passphrase '' --quick-gen-key "$key" ed25519 sign never 2>/dev/null
rpmsign --addsign --define "__gpg $(command -v gpg)" --define "_gpg_name $key" "$srpm" "$rpm_file" \
  </dev/null >/dev/null 2>&1 ||
  fail "rpmsign --addsign"
# rpmlint checks the signatures against the keys in rpm's database: a database of its own, in
# a home of its own, holds the throw-away key.
mkdir "$scratch/home"
printf '%%_dbpath %s\n' "$scratch/rpmdb" >"$scratch/home/.rpmmacros"
gpg --armor --export "$key" >"$scratch/key.asc"
HOME="$scratch/home" rpm --import "$scratch/key.asc" || fail "rpm --import"

# rpmlint takes the licences it accepts from the distribution's configuration (Fedora's lists
# the SPDX identifiers it allows); Debian's rpmlint comes with an empty list and would call every
# licence invalid, so it gets the identifier this package uses, as Fedora's list has it.
printf 'ValidLicenses = ["Apache-2.0"]\n' >"$scratch/rpmlint.toml"

if ! HOME="$scratch/home" rpmlint --config "$scratch/rpmlint.toml" "$spec" "$srpm" "$rpm_file" \
  >"$scratch/rpmlint.log" 2>&1; then
  cat "$scratch/rpmlint.log" >&2
  fail "rpmlint reports errors"
fi
cat "$scratch/rpmlint.log"
grep -Ei ': [WE]: .*licen[cs]e' "$scratch/rpmlint.log" && fail "rpmlint has something to say about the licence"

finish
