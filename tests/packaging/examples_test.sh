#!/usr/bin/env bash
# hostprep accepts every example configuration: run with --all on a stand-in host whose
# connectivity check fails at once, each one is read, passes the conflict check and ends with
# the status report, "Done!" and the exit status of an unfinished run (3).
. "$(dirname "$0")/lib.sh"

host="$scratch/host"
make_host "$host"
hold_port

mapfile -t examples < <(find "$source_dir/examples" -name '*.yaml' | sort)
[ "${#examples[@]}" -ge 2 ] || fail "expected the dnf and fcos examples, found ${#examples[@]}"

for example in "${examples[@]}"; do
  name=${example#"$source_dir/"}
  rm -f "$host/status.yaml"
  code=0
  (cd "$host" && env -i PATH="$host/bin" HTTP_PROXY="http://127.0.0.1:$held_port" \
    "$binary" --all --config "$example" --status status.yaml) >"$scratch/out" 2>"$scratch/log" ||
    code=$?
  [ "$code" = 3 ] || fail "$name: exit status $code, not 3 (offline, unfinished)"
  grep -q 'Error reading config' "$scratch/log" && fail "$name: not read"
  grep -q 'Fatal:' "$scratch/log" && fail "$name: contradicts itself"
  grep -q ' No internet connection\.$' "$scratch/log" || fail "$name: the run did not get to the check"
  tail -n 1 "$scratch/log" | grep -q ' Done!$' || fail "$name: no \"Done!\" at the end"
  # The variant the example declares is the one hostprep reads.
  variant=$(sed -n 's/^variant:[[:space:]]*\([^[:space:]#]*\).*/\1/p' "$example")
  grep -qx "[0-9/]* [0-9:]* OS variant: $variant" "$scratch/log" ||
    fail "$name: variant not read as '$variant'"
  if [ "$code" != 3 ] || ! tail -n 1 "$scratch/log" | grep -q ' Done!$'; then
    cat "$scratch/log" >&2
  fi
done

finish
