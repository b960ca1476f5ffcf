#!/usr/bin/env bash
# cmake --install into a staging root: the files land where an operator's tools look for them,
# the unit passes systemd-analyze verify there (its binary, environment file and man page
# included), and the command line the unit runs, with the options of the installed environment
# file, is one that hostprep accepts.
. "$(dirname "$0")/lib.sh"
need cmake systemd-analyze python3

dest="$scratch/root"
DESTDIR="$dest" cmake --install "$build_dir" >"$scratch/install.log" 2>&1 || {
  cat "$scratch/install.log" >&2
  fail "cmake --install"
  finish
}
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
root="$dest$prefix"

for path in bin/hostprep share/man/man1/hostprep.1 lib/systemd/system/hostprep.service \
  share/bash-completion/completions/hostprep share/doc/hostprep/README.md \
  share/doc/hostprep/dnf.yaml share/doc/hostprep/fcos.yaml \
  share/doc/hostprep/ansible/hostprep.yml share/doc/hostprep/ansible/reboot.yml \
  share/doc/hostprep/butane/hostprep.bu; do
  [ -f "$root/$path" ] || fail "not installed: $prefix/$path"
done
[ -x "$root/bin/hostprep" ] || fail "the binary is not executable"
cmp -s "$source_dir/LICENSE" "$root/share/licenses/hostprep/LICENSE" ||
  fail "the licence is not installed unchanged as $prefix/share/licenses/hostprep/LICENSE"
unit="$root/lib/systemd/system/hostprep.service"
[ -f "$unit" ] || finish

# systemd-analyze resolves the unit's dependencies in the staging root, so the distribution's
# own units are put there beside it.
for units in /usr/lib/systemd/system /lib/systemd/system; do
  if [ -f "$units/multi-user.target" ]; then
    mkdir -p "$dest/usr/lib/systemd/system"
    cp -a "$units/." "$dest/usr/lib/systemd/system/"
    break
  fi
done
if ! MANPATH="$root/share/man" systemd-analyze verify --root="$dest" "$unit" >"$scratch/verify.log" 2>&1 ||
  [ -s "$scratch/verify.log" ]; then
  cat "$scratch/verify.log" >&2
  fail "systemd-analyze verify"
fi

# The unit's command line as systemd makes it: defaults from Environment=, overridden by the
# environment file; ${NAME} is one word and $NAME splits at blanks. The configuration is an
# example and the status file a scratch one, so the run is harmless.
host="$scratch/host"
make_host "$host"
python3 - "$unit" "$dest" >"$scratch/command" <<'PY' || fail "reading the unit"
import re, shlex, sys
unit_path, dest = sys.argv[1], sys.argv[2]
env, env_file, exec_start = {}, None, None
for line in open(unit_path).read().splitlines():
    key, _, value = line.partition("=")
    if key == "Environment":
        for assignment in shlex.split(value):
            name, _, text = assignment.partition("=")
            env[name] = text
    elif key == "EnvironmentFile":
        env_file = value.lstrip("-")
    elif key == "ExecStart":
        exec_start = value
defaults = dict(env)
for line in open(dest + env_file).read().splitlines():
    if line.strip() and not line.lstrip().startswith("#"):
        name, _, text = line.partition("=")
        env[name] = " ".join(shlex.split(text))
if env != defaults:
    sys.exit(f"the environment file {env} differs from the unit's defaults {defaults}")
words = []
for word in exec_start.split():
    whole = re.fullmatch(r"\$\{(\w+)\}", word)
    split = re.fullmatch(r"\$(\w+)", word)
    if whole:
        words.append(whole.group(1))
    elif split:
        words.extend(env[split.group(1)].split())
    else:
        words.append(word)
print("\n".join(words))
PY
mapfile -t command <"$scratch/command"
if [ "${#command[@]}" -gt 0 ]; then
  [ -x "$dest${command[0]}" ] || fail "the unit runs ${command[0]}, which is not the installed binary"
  args=("${command[@]:1}")
  for i in "${!args[@]}"; do
    case ${args[i]} in
      HOSTPREP_CONFIG) args[i]="$source_dir/examples/dnf.yaml" ;;
      HOSTPREP_STATUS) args[i]="$host/status.yaml" ;;
    esac
  done
  code=0
  (cd "$host" && env -i PATH="$host/bin" HTTP_PROXY="http://127.0.0.1:$(dead_port)" \
    "$dest${command[0]}" "${args[@]}") >"$scratch/out" 2>"$scratch/log" || code=$?
  if [ "$code" != 0 ] || ! tail -n 1 "$scratch/log" | grep -q ' Done!$' || [ ! -f "$host/status.yaml" ]; then
    printf '%s\n' "${args[*]}" >&2
    cat "$scratch/log" >&2
    fail "the unit's command line did not run to \"Done!\" (exit status $code)"
  fi
fi

finish
