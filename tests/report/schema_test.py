#!/usr/bin/env python3
"""The report's schema is a valid draft-07 schema, the hand-written example document in docs/
meets it, and documents that break the format's rules do not, so a schema that lets anything
through fails here as well as one that refuses the example.

Usage: schema_test.py FORMS SCHEMA EXAMPLE [DOCUMENT...]; FORMS is the written forms' tables as
the build lists them (tests/written_forms.json in the build tree), whose slots the example lists
in run order; each further DOCUMENT must meet the schema.
"""

import copy
import json
import sys

try:
    import jsonschema
except ImportError:
    sys.exit("missing Python module jsonschema: python3-jsonschema (scripts/setup installs it)")

problems = []


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def errors(document):
    return [e.message for e in validator.iter_errors(document)]


def changed(document, change):
    copied = copy.deepcopy(document)
    change(copied)
    return copied


def slot_of(document, status_key):
    return next(s for s in document["slots"] if s["status_key"] == status_key)


def setter(path, value):
    """A change that sets document[path[0]][path[1]]... to value; int steps index lists, and a
    status key after "slots" picks that slot, wherever the example lists it."""
    def change(document):
        target = document
        for step in path[:-1]:
            by_key = isinstance(step, str) and target is document.get("slots")
            target = slot_of(document, step) if by_key else target[step]
        target[path[-1]] = value
    return change


def as_preview(document):
    """The example turned into a plausible preview: the same slots, as a preview reports them."""
    document["mode"] = "check"
    document["state"] = "unfinished"
    for s in document["slots"]:
        s["recorded_after"] = s["recorded_before"]
        s["result"] = "pending"
        for command in s["commands"]:
            command.update(result="would-run", error=None)
        for item in s["items"]:
            if item["result"] != "skipped":
                item.update(result="would-run", error=None)
    install = slot_of(document, "RpmPackagesInstall")
    install["recorded_before"] = install["recorded_after"] = True
    install["result"] = "drift"
    install["commands"] = []
    install["items"] = [{"name": "htop", "result": "drift", "error": "package 'htop' is not installed"},
                        {"name": "jq", "result": "cannot-tell", "error": "rpm: exit status 2"},
                        {"name": "tmux", "result": "matches"}]
    document["reboot"] = {"delay_minutes": 1, "decision": "not-due", "reason": None}
    document["lock"] = {"held_by_another_run": False, "holder_pid": None}


FIRST_BOOT = "5f1a7d0e-93c2-4b8e-a1d4-2c6f0e9b7a31"
SECOND_BOOT = "c2e09b4f-1d7a-4f63-8e25-b90a3d6c1f48"


def confirmation(state, boot_after=SECOND_BOOT, attempts=1, **fields):
    """What a run found of the reboot recorded before it, asked in FIRST_BOOT."""
    return dict(state=state, asked_at="2024-05-01T08:00:00Z", boot_before=FIRST_BOOT,
                boot_after=boot_after, attempts=attempts, **fields)


def during_a_run(holder_pid):
    """A preview made while another run held the lock."""
    def change(document):
        as_preview(document)
        document["lock"] = {"held_by_another_run": True, "holder_pid": holder_pid}
    return change


run_order = load(sys.argv[1])["slots"]
schema = load(sys.argv[2])
example = load(sys.argv[3])

try:
    jsonschema.Draft7Validator.check_schema(schema)
except jsonschema.SchemaError as e:
    sys.exit(f"{sys.argv[2]} is not a valid draft-07 schema: {e.message}")
if jsonschema.validators.validator_for(schema) is not jsonschema.Draft7Validator:
    problems.append("the schema does not declare draft-07 in $schema")
if "U+FFFD" not in schema.get("description", ""):
    problems.append("the schema's description does not state how invalid UTF-8 is replaced")
validator = jsonschema.Draft7Validator(schema)

for path in sys.argv[3:]:
    for message in errors(load(path)):
        problems.append(f"{path}: {message}")
keys = [s.get("status_key") for s in example.get("slots", [])]
if keys != run_order:
    problems.append(f"the example's slots are not the {len(run_order)} slots in run order: {keys}")
enumerated = schema["definitions"]["slot"]["properties"]["status_key"]["enum"]
if enumerated != run_order:
    problems.append(f"the schema's status keys are not the slots in run order: {enumerated}")

# Documents that must pass: the format only ever gains fields, and what may be null or absent.
accepted = [
    ("a field the format gains later", setter(["host"], {"name": "db-01"})),
    ("a slot field the format gains later", setter(["slots", 0, "duration_ms"], 12)),
    ("no error field", lambda d: d.pop("error")),
    ("an early error, before the probe",
     lambda d: d.update(exit_status=1, state="failed", probe=None,
                        error="Error reading config: open /etc/hostprep/hostprep.yaml: no such file or directory")),
    ("the probe skipped", setter(["probe"], {"url": "", "reachable": None,
                                             "reason": "--probe-url is empty"})),
    ("the probe failed", setter(["probe"], {"url": "http://example.com", "reachable": False,
                                            "reason": "GET http://example.com: HTTP status 503"})),
    ("a finding with its line", setter(["findings"], [{"kind": "lint", "line": 8,
                                                       "message": "unknown section \"systemd_unit\""}])),
    ("a finding without a line", setter(["findings"], [{"kind": "conflict", "line": None,
                                                        "message": "Package 'htop' is scheduled in 'install' and 'uninstall'"}])),
    ("a text whose invalid bytes were replaced", setter(["slots", "RpmPackagesInstall", "items", 0, "name"], "ht\ufffdop")),
    ("a preview", as_preview),
    ("a preview while a run holds the lock", during_a_run(4242)),
    ("a preview while a run holds a lock that names no process", during_a_run(None)),
    ("a preview that ended before the lock", lambda d: (as_preview(d), d.update(lock=None))),
    ("the reboot handed over", lambda d: d.update(exit_status=0, state="rebooting",
                                                  reboot={"delay_minutes": 5, "decision": "handed-over"})),
    ("the reboot left to the caller",
     lambda d: d.update(exit_status=0, state="rebooting",
                        reboot={"delay_minutes": 1, "decision": "handed-over", "handed_to": "caller"})),
    ("a wait cut short", setter(["reboot"], {"delay_minutes": 1, "decision": "taken-back", "signal": 15})),
    ("a reboot that no package work needs",
     setter(["reboot"], {"delay_minutes": 1, "decision": "not-needed",
                         "reason": "package work is recorded (rpm_packages.update) but needs no reboot: changed sample-htop; none is on the reboot list",
                         "need": "changed sample-htop; none is on the reboot list"})),
    ("a reboot that a lock blocks",
     setter(["reboot"], {"delay_minutes": 1, "decision": "blocked",
                         "reason": "the shutdown is blocked by \"backup\" (process 4242): copying /srv; a later run reboots",
                         "blocked_by": [{"who": "backup", "why": "copying /srv", "pid": 4242}]})),
    ("the reboot handed over with its boot",
     lambda d: d.update(exit_status=0, state="rebooting",
                        reboot={"delay_minutes": 1, "decision": "handed-over", "handed_to": "caller",
                                "boot_id": FIRST_BOOT, "attempt": 2,
                                "confirmation": confirmation("not-happened", FIRST_BOOT,
                                                             stopped_asking=False)})),
    ("a reboot recorded without a boot",
     lambda d: d.update(exit_status=0, state="rebooting",
                        reboot={"delay_minutes": 1, "decision": "handed-over", "boot_id": None, "attempt": 1})),
    ("a reboot that did not happen three times",
     setter(["reboot"], {"delay_minutes": 1, "decision": "not-happened",
                         "reason": f"the reboot was asked 3 times in boot {FIRST_BOOT} and did not happen",
                         "confirmation": confirmation("not-happened", FIRST_BOOT, 3, stopped_asking=True)})),
    ("a reboot into another deployment",
     setter(["reboot"], {"delay_minutes": 1, "decision": "not-happened",
                         "confirmation": confirmation("wrong-deployment", expected_deployment="ab12",
                                                      booted_deployment="cd34",
                                                      taken_back="rpm_packages.install")})),
    ("a reboot confirmed, the deployment not asked",
     setter(["reboot"], {"delay_minutes": 1, "decision": "already-recorded",
                         "confirmation": confirmation("confirmed", expected_deployment="ab12",
                                                      booted_deployment=None)})),
    ("a reboot that cannot be confirmed",
     setter(["reboot"], {"delay_minutes": 1, "decision": "already-recorded",
                         "confirmation": dict(confirmation("unconfirmable", None), boot_before=None)})),
    ("a slot refused on an image-mode host",
     lambda d: (d.update(exit_status=1, state="failed"),
                slot_of(d, "RpmPackagesInstall").update(result="refused", recorded_after=False,
                                                        commands=[], items=[]))),
    ("a preview's refused slot",
     lambda d: (as_preview(d), slot_of(d, "RpmPackagesUpdate").update(result="refused", commands=[]))),
]
for why, change in accepted:
    for message in errors(changed(example, change)):
        problems.append(f"refused {why}: {message}")

# Documents that must be refused.
refused = [
    ("another format", setter(["format"], "hostprep-report/2")),
    ("no version", lambda d: d.pop("version")),
    ("an empty version", setter(["version"], "")),
    ("an unknown mode", setter(["mode"], "preview")),
    ("an exit status out of range", setter(["exit_status"], 256)),
    ("an exit status that is text", setter(["exit_status"], "3")),
    ("an unknown state", setter(["state"], "ok")),
    ("no slots", lambda d: d.pop("slots")),
    ("no reboot", lambda d: d.pop("reboot")),
    ("a probe without its address", lambda d: d["probe"].pop("url")),
    ("a probe reachable as text", setter(["probe", "reachable"], "yes")),
    ("an unknown finding kind", setter(["findings"], [{"kind": "warning", "message": "x"}])),
    ("a finding on line 0", setter(["findings"], [{"kind": "lint", "message": "x", "line": 0}])),
    ("the reboot slot among the slots", setter(["slots", 0, "status_key"], "SystemRebooted")),
    ("a slot without its items", lambda d: d["slots"][0].pop("items")),
    ("a preview's result in a run", setter(["slots", "RpmPackagesUpdate", "result"], "pending")),
    ("a run's result in a preview", lambda d: (as_preview(d), slot_of(d, "RpmPackagesUpdate").update(result="done"))),
    ("an unknown slot result", setter(["slots", "RpmPackagesUpdate", "result"], "skipped")),
    ("a command without a program", setter(["slots", "RpmPackagesUpdate", "commands", 0, "argv"], [])),
    ("a command line as one text", setter(["slots", "RpmPackagesUpdate", "commands", 0, "argv"], "dnf -y -v update")),
    ("an unknown command result", setter(["slots", "RpmPackagesUpdate", "commands", 0, "result"], "ok")),
    ("an unknown item result", setter(["slots", "RpmPackagesInstall", "items", 0, "result"], "installed")),
    ("an error that is no text", setter(["slots", "RpmPackagesInstall", "items", 0, "error"], 1)),
    ("an unknown reboot decision", setter(["reboot", "decision"], "later")),
    ("a reboot handed to someone unknown", setter(["reboot", "handed_to"], "ansible")),
    ("a blocking lock without its process",
     setter(["reboot"], {"delay_minutes": 1, "decision": "blocked",
                         "blocked_by": [{"who": "backup", "why": "copying /srv"}]})),
    ("a negative delay", setter(["reboot", "delay_minutes"], -1)),
    ("an attempt counted from 0",
     setter(["reboot"], {"delay_minutes": 1, "decision": "handed-over", "attempt": 0})),
    ("an unknown confirmation state", setter(["reboot", "confirmation"], confirmation("maybe"))),
    ("a confirmation without its boots",
     lambda d: d["reboot"].update(confirmation={k: v for k, v in confirmation("confirmed").items()
                                                if not k.startswith("boot")})),
    ("a lock holder as text", during_a_run("4242")),
    ("a lock holder that is no process", during_a_run(0)),
    ("a lock that does not say whether it was held",
     lambda d: (as_preview(d), d["lock"].pop("held_by_another_run"))),
]
for why, change in refused:
    if not errors(changed(example, change)):
        problems.append(f"accepted {why}")

for problem in problems:
    print(problem, file=sys.stderr)
sys.exit(1 if problems else 0)
