#!/usr/bin/env bash
# The bash completion, called as bash calls it: options, file names for the two paths (also
# after "="), nothing for the reboot delay or after the options end, and every option that
# hostprep's usage screen lists.
. "$(dirname "$0")/lib.sh"

completion="$source_dir/completion/hostprep.bash"
work="$scratch/work"
mkdir -p "$work/conf.d"
touch "$work/fleet.yaml" "$work/fleet-status.yaml" "$work/other.txt"

# Completes the words of a command line, the last one being completed; prints one candidate a
# line, sorted. Words are split as bash splits them, "=" a word of its own.
complete_line() {
  (cd "$work" && bash --norc --noprofile -c '
    . "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=()
    _hostprep
    printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@") | sed '/^$/d' | sort | paste -sd' '
}

expect() {
  local want=$1 got
  shift
  got=$(complete_line "$@")
  [ "$got" = "$want" ] || fail "completing '$*': got '$got', want '$want'"
}

expect '--install' hostprep --inst
expect '--uninstall --units --update' hostprep --u
expect '--config' hostprep -all --co
expect '--check --config' hostprep --c
expect 'fleet-status.yaml fleet.yaml' hostprep --config fl
expect 'fleet-status.yaml fleet.yaml' hostprep --status fl
expect 'fleet-status.yaml fleet.yaml' hostprep --config = fl
expect 'conf.d fleet-status.yaml fleet.yaml other.txt' hostprep -status =
expect '' hostprep --reboot ''
expect '' hostprep --reboot = ''
expect '--verbose' hostprep --reboot 5 --verb
expect '' hostprep --probe-url ''
expect '--verbose' hostprep --probe-url http://mirror.example.org/ --verb
expect '--verbose' hostprep --probe-url = '' --verb
expect '--probe-url' hostprep --pro
expect '--verbose --version' hostprep --ver
expect '--all' hostprep --config fleet.yaml --al
expect '--all' hostprep --config = fleet.yaml --al
# hostprep refuses every word after "--" or after a word that is no option.
expect '' hostprep -- --al
expect '' hostprep fleet.yaml --al

"$binary" --help 2>"$scratch/usage" || fail "hostprep --help failed"
want=$( (sed -n 's/^  -\([a-z-]*\).*/--\1/p' "$scratch/usage"; echo --help) | sort | paste -sd' ')
[ -n "$want" ] || fail "no options in the usage screen"
expect "$want" hostprep ''

finish
