#!/usr/bin/env bash
# The man page renders with man -l without a warning, has the sections an operator looks for,
# and documents every option that hostprep's usage screen lists.
. "$(dirname "$0")/lib.sh"
need man groff

page="$source_dir/docs/hostprep.1"
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" >"$scratch/page" 2>"$scratch/warnings" ||
  fail "man -l exit status $?"
if [ -s "$scratch/warnings" ]; then
  cat "$scratch/warnings" >&2
  fail "man -l warned"
fi
# groff's own checks, all of them, beyond the ones man asks for.
groff -man -ww -z "$page" 2>"$scratch/groff" || fail "groff exit status $?"
if [ -s "$scratch/groff" ]; then
  cat "$scratch/groff" >&2
  fail "groff -ww warned"
fi

for section in NAME SYNOPSIS DESCRIPTION OPTIONS CONFIGURATION 'STATUS FILE' 'RUN ORDER' \
  'UNATTENDED RUNS' 'EXIT STATUS' FILES EXAMPLES; do
  grep -qx "$section" "$scratch/page" || fail "no section $section"
done

"$binary" --help 2>"$scratch/usage" || fail "hostprep --help failed"
mapfile -t options < <(sed -n 's/^  -\([a-z-]*\).*/\1/p' "$scratch/usage")
[ "${#options[@]}" -gt 0 ] || fail "no options in the usage screen"
for option in "${options[@]}"; do
  grep -Eq "^ {7}--$option( |$)" "$scratch/page" || fail "--$option is not described"
done

# The page's header names the version the binary reports.
version=$("$binary" --version) || fail "hostprep --version failed"
grep -q "^\.TH HOSTPREP 1 \"[^\"]*\" \"$version\"" "$source_dir/docs/hostprep.1" ||
  fail "the page's header does not name $version"

finish
