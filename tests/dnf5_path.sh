#!/usr/bin/env bash
# Runs the given test binaries on a machine whose `dnf` is dnf5, as on any Fedora 41 or later: a
# PATH whose first `dnf` is a link to a file named dnf5. The suites decide the host's tools
# through their own seams, so what this machine has must not change a single expectation.
set -euo pipefail
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf '#!/bin/sh\nexit 0\n' >"$dir/dnf5"
chmod 0755 "$dir/dnf5"
ln -s dnf5 "$dir/dnf"
export PATH="$dir:$PATH"
[ "$(readlink -f "$(command -v dnf)")" = "$dir/dnf5" ] || { echo "dnf is not dnf5 here" >&2; exit 1; }
for suite in "$@"; do
  echo "== $suite"
  "$suite" --gtest_brief=1
done
