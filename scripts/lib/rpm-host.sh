# shellcheck shell=bash
# The RPM host that both test beds set up (scripts/real-sandbox inside its chroot, scripts/boot-bed
# in a host's root from outside): rpm's database, dnf's configuration, the sample packages and
# the file:// repositories that offer them. What differs between the beds comes as arguments:
# the root (/ when run inside it), the packages and where the extras go.
# Each function's FIXTURES is the directory holding tests/fixtures/rpm's files.

# rpm_host_in ROOT COMMAND...: COMMAND run in ROOT, with a clean environment when that is
# another root than the caller's.
rpm_host_in() {
  local root=$1
  shift
  if [ "$root" = / ]; then
    "$@"
  else
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin "$@"
  fi
}

# rpm_host_config ROOT FIXTURES NAME: rpm's database in /var/lib/rpm (Debian's rpm keeps it under
# the home directory unless told otherwise, here by /etc/rpm/macros.NAME) and dnf without the
# signature checks that Debian's dnf makes by default.
rpm_host_config() {
  local root=$1 fixtures=$2 name=$3
  mkdir -p "$root/var/lib/rpm" "$root/etc/rpm" "$root/etc/dnf" "$root/etc/yum.repos.d"
  cp "$fixtures/macros.dbpath" "$root/etc/rpm/macros.$name"
  cp "$fixtures/dnf.conf" "$root/etc/dnf/dnf.conf"
  rpm_host_in "$root" rpm --initdb
}

# rpm_host_build_packages TOPDIR FIXTURES BED VERSION NAME...: one rpmbuild run that makes a
# noarch package of each NAME at VERSION in TOPDIR/RPMS/noarch (sample.spec says what they hold;
# BED boot gives them units that run on a booted host, an empty BED the sandbox's).
rpm_host_build_packages() {
  local top=$1 fixtures=$2 bed=$3 version=$4
  shift 4
  local defines=(--define "_topdir $top" --define 'debug_package %{nil}'
    --define '__os_install_post %{nil}' --define "sample_version $version"
    --define "sample_packages $*")
  [ -z "$bed" ] || defines+=(--define "sample_bed $bed")
  rpmbuild --quiet "${defines[@]}" -bb "$fixtures/sample.spec"
}

# rpm_host_repos RPMS REPOS FIXTURES REPO_FILE [EXTRA...]: the repositories in REPOS from the
# packages in RPMS: base with every 1.0 package but the EXTRAs, updates with sample-tool 1.1,
# and, when EXTRAs are named, extras with their 1.0 packages; REPO_FILE names them (base and
# extras enabled, updates not).
rpm_host_repos() {
  local rpms=$1 repos=$2 fixtures=$3 repo_file=$4
  shift 4
  local names=(base updates) name
  [ $# -eq 0 ] || names+=(extras)
  for name in "${names[@]}"; do
    mkdir -p "$repos/$name"
  done
  cp "$rpms"/sample-*-1.0-1.noarch.rpm "$repos/base/"
  for name in "$@"; do
    mv "$repos/base/$name-1.0-1.noarch.rpm" "$repos/extras/"
  done
  cp "$rpms/sample-tool-1.1-1.noarch.rpm" "$repos/updates/"
  local pids=() pid
  for name in "${names[@]}"; do
    createrepo_c --quiet "$repos/$name" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do
    wait "$pid" || return 1
  done
  cat "$fixtures/sample.repo" >"$repo_file"
  [ $# -eq 0 ] || cat "$fixtures/sample-extras.repo" >>"$repo_file"
}

# rpm_host_install ROOT PACKAGE...: the PACKAGE files (paths in ROOT) installed with rpm itself.
rpm_host_install() {
  local root=$1 output
  shift
  # Debian's rpm warns against any direct install, so its words count only when it fails.
  if ! output=$(rpm_host_in "$root" rpm --install --quiet "$@" 2>&1); then
    echo "$output" >&2
    return 1
  fi
}
