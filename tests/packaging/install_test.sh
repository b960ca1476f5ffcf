#!/usr/bin/env bash
# cmake --install into a staging root: the files land where an operator's tools look for them,
# the units pass systemd-analyze verify there (its binary, environment file and man page
# included), the command line the unit runs, with the options of the installed environment
# file, is one that hostprep accepts, and an unfinished run, and only that, is retried.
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
  lib/systemd/system/hostprep-retry.timer lib/systemd/system/hostprep-slot.timer \
  share/bash-completion/completions/hostprep share/hostprep/hostprep-report.schema.json \
  share/doc/hostprep/README.md \
  share/doc/hostprep/dnf.yaml share/doc/hostprep/fcos.yaml \
  share/doc/hostprep/ansible/hostprep.yml \
  share/doc/hostprep/ansible/roles/hostprep/tasks/main.yml \
  share/doc/hostprep/butane/hostprep.bu; do
  [ -f "$root/$path" ] || fail "not installed: $prefix/$path"
done
[ -x "$root/bin/hostprep" ] || fail "the binary is not executable"
cmp -s "$source_dir/LICENSE" "$root/share/licenses/hostprep/LICENSE" ||
  fail "the licence is not installed unchanged as $prefix/share/licenses/hostprep/LICENSE"
# The playbook with its whole role, and not the linter's settings of the repository.
files_of() { (cd "$1" && find . -type f ! -name .ansible-lint | sort); }
[ "$(files_of "$source_dir/examples/ansible")" = "$(files_of "$root/share/doc/hostprep/ansible")" ] ||
  fail "the installed playbook and role differ from examples/ansible"
[ -e "$root/share/doc/hostprep/ansible/.ansible-lint" ] && fail "the linter's settings were installed"
unit="$root/lib/systemd/system/hostprep.service"
timer="$root/lib/systemd/system/hostprep-retry.timer"
[ -f "$unit" ] && [ -f "$timer" ] || finish

# systemd-analyze resolves the unit's dependencies in the staging root, so the distribution's
# own units are put there beside it.
for units in /usr/lib/systemd/system /lib/systemd/system; do
  if [ -f "$units/multi-user.target" ]; then
    mkdir -p "$dest/usr/lib/systemd/system"
    cp -a "$units/." "$dest/usr/lib/systemd/system/"
    break
  fi
done
# The shell of the unit's ExecStopPost= is the host's own, as it is on every host.
mkdir -p "$dest/bin"
cp -L /bin/sh "$dest/bin/sh"
if ! MANPATH="$root/share/man" systemd-analyze verify --root="$dest" "$unit" "$timer" \
  >"$scratch/verify.log" 2>&1 ||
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
  hold_port
  code=0
  (cd "$host" && env -i PATH="$host/bin" HTTP_PROXY="http://127.0.0.1:$held_port" \
    "$dest${command[0]}" "${args[@]}") >"$scratch/out" 2>"$scratch/log" || code=$?
  # Offline: the run ends with the report and "Done!", unfinished (3), which the unit retries.
  if [ "$code" != 3 ] || ! tail -n 1 "$scratch/log" | grep -q ' Done!$' || [ ! -f "$host/status.yaml" ]; then
    printf '%s\n' "${args[*]}" >&2
    cat "$scratch/log" >&2
    fail "the unit's command line did not run to \"Done!\" unfinished (exit status $code)"
  fi
fi

# The retry: the unit's ExecStopPost= command, run as systemd runs it after each way the service
# can end ($$ is a dollar sign to systemd), starts the timer after an unfinished run alone. The
# timer starts the service once per unfinished run, and the service's start limit ends the
# retries within a few hours.
python3 - "$unit" "$timer" >"$scratch/stop-post" <<'PY' || fail "reading the retry settings"
import re, sys
def settings(path):
    found = {}
    for line in open(path).read().splitlines():
        key, sep, value = line.partition("=")
        if sep and not key.startswith("#"):
            found.setdefault(key, []).append(value)
    return found
unit, timer = settings(sys.argv[1]), settings(sys.argv[2])
problems = []
def check(ok, message):
    if not ok:
        problems.append(message)
check(unit.get("Type") == ["oneshot"], "the service is not a oneshot, so the boot would not wait")
check("Restart" not in unit, "Restart= on a oneshot unit is refused by systemd before 244")
check(timer.get("Unit") == ["hostprep.service"], "the timer does not start hostprep.service")
check(timer.get("RemainAfterElapse") == ["no"], "the timer stays elapsed and fires only once")
check(timer.get("OnActiveSec") == ["1min"], "the retry is not a minute after the run")
check("WantedBy" not in timer, "the timer is installed to start by itself")
burst = int(unit.get("StartLimitBurst", ["0"])[0])
interval = unit.get("StartLimitIntervalSec", [""])[0]
check(2 <= burst <= 100, f"StartLimitBurst={burst}: no bound of about an hour of retries")
check(re.fullmatch(r"[0-9]+h", interval) is not None and burst <= int(interval[:-1]) * 60,
      f"StartLimitIntervalSec={interval}: the limit does not span the {burst} minutely starts")
if problems:
    sys.exit("\n".join(problems))
post = unit.get("ExecStopPost", [])
if len(post) != 1:
    sys.exit("the service has no single ExecStopPost= command")
print(post[0].replace("$$", "$"))
PY
stop_post=$(cat "$scratch/stop-post")
if [ -n "$stop_post" ]; then
  retry="$scratch/retry"
  mkdir -p "$retry"
  printf '#!/bin/sh\necho "$*" >>"%s/calls"\n' "$retry" >"$retry/systemctl"
  chmod 0755 "$retry/systemctl"
  # As systemd sets them: EXIT_CODE=exited with the number, or killed/dumped with the signal.
  for ending in exited:0 exited:1 exited:2 exited:3 killed:TERM exited:4; do
    rm -f "$retry/calls"
    eval "set -- $stop_post"
    env -i PATH="$retry:/usr/bin:/bin" EXIT_CODE="${ending%%:*}" EXIT_STATUS="${ending#*:}" "$@" ||
      fail "ExecStopPost= failed after $ending"
    expected=""
    [ "$ending" = exited:3 ] && expected="--no-block restart hostprep-retry.timer"
    [ "$ending" = exited:4 ] && expected="--no-block restart hostprep-slot.timer"
    [ "$(cat "$retry/calls" 2>/dev/null)" = "$expected" ] ||
      fail "after $ending ExecStopPost= ran systemctl '$(cat "$retry/calls" 2>/dev/null)', not '$expected'"
  done
fi

finish
