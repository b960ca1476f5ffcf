#!/usr/bin/env bash
# The Butane snippet for Fedora CoreOS: its units are the packaged service made for a binary in
# /usr/local/bin and the packaged retry timer, its environment file names the files it installs,
# and the configuration it installs is one of the examples (which examples_test.sh runs hostprep
# on).
. "$(dirname "$0")/lib.sh"
need python3

python3 - "$source_dir" <<'PY' || fail "the Butane snippet"
import pathlib, re, shlex, sys
import yaml

source = pathlib.Path(sys.argv[1])
snippet = yaml.safe_load((source / "examples/butane/hostprep.bu").read_text())
problems = []

def check(ok, message):
    if not ok:
        problems.append(message)

check(snippet["variant"] == "fcos", "not a Fedora CoreOS config")
files = {f["path"]: f for f in snippet["storage"]["files"]}
units = {u["name"]: u for u in snippet["systemd"]["units"]}

template = (source / "packaging/systemd/hostprep.service.in").read_text()
expected = (template.replace("@CMAKE_INSTALL_FULL_BINDIR@", "/usr/local/bin")
            .replace("@CMAKE_INSTALL_FULL_SYSCONFDIR@", "/etc")
            .replace("@HOSTPREP_FULL_CONFIG_PATH@", "/etc/hostprep/hostprep.yaml"))
expected = expected[expected.index("[Unit]"):]
unit = units.get("hostprep.service", {})
check(unit.get("enabled") is True, "hostprep.service is not enabled")
check(unit.get("contents") == expected, "hostprep.service differs from the packaged unit")
for name in ("hostprep-retry.timer", "hostprep-slot.timer"):
    timer = units.get(name, {})
    timer_text = (source / "packaging/systemd" / name).read_text()
    check(timer.get("contents") == timer_text[timer_text.index("[Unit]"):],
          f"{name} differs from the packaged timer")
    check(not timer.get("enabled"), f"{name} is enabled; only the service starts it")

binary = files.get("/usr/local/bin/hostprep", {})
check(binary.get("mode") == 0o755, "the binary is not executable")

config = files.get("/etc/hostprep/hostprep.yaml", {}).get("contents", {}).get("local")
check(config is not None and (source / "examples" / config).is_file(),
      f"the configuration {config!r} is not an example")

# The environment file is read as systemd reads simple assignments.
env = {}
inline = files.get("/etc/sysconfig/hostprep", {}).get("contents", {}).get("inline", "")
for line in inline.splitlines():
    if line.strip() and not line.lstrip().startswith("#"):
        name, value = line.split("=", 1)
        env[name] = " ".join(shlex.split(value))
check(env.get("HOSTPREP_CONFIG") == "/etc/hostprep/hostprep.yaml", "HOSTPREP_CONFIG")
status = env.get("HOSTPREP_STATUS", "")
check(status.startswith("/var/lib/hostprep/"), "HOSTPREP_STATUS is not under /var/lib/hostprep")
check(re.search(r"--reboot [1-9]", env.get("HOSTPREP_OPTIONS", "")) is not None,
      "HOSTPREP_OPTIONS has no reboot delay, so layered packages would never take effect")
check(any(d["path"] == "/var/lib/hostprep" for d in snippet["storage"]["directories"]),
      "/var/lib/hostprep is not made")

for problem in problems:
    print(problem, file=sys.stderr)
sys.exit(1 if problems else 0)
PY

finish
