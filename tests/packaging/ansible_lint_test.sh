#!/usr/bin/env bash
# ansible-lint with the production profile over the fleet playbook and its role, offline: no
# galaxy installs, no schema refresh, no version check. Its caches go to the scratch directory.
. "$(dirname "$0")/lib.sh"
need ansible-lint

export HOME="$scratch/home" XDG_CACHE_HOME="$scratch/cache" ANSIBLE_HOME="$scratch/ansible-home"
export ANSIBLE_LOCAL_TEMP="$scratch/ansible-local" NO_COLOR=1
mkdir -p "$HOME"
cd "$source_dir/examples/ansible"
if ! ansible-lint --nocolor --offline --profile production -c .ansible-lint \
  hostprep.yml roles/hostprep >"$scratch/lint.log" 2>&1; then
  cat "$scratch/lint.log" >&2
  fail "ansible-lint"
fi
grep -q 'Passed with production profile' "$scratch/lint.log" || {
  cat "$scratch/lint.log" >&2
  fail "ansible-lint did not apply the production profile"
}
finish
