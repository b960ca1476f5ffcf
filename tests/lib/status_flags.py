#!/usr/bin/env python3
"""The flags of a status file, held to the written form: status_flags.py FORMS STATUS_FILE.

FORMS is the written forms' tables as the build lists them (tests/written_forms.json in the build
tree). Prints the status keys of STATUS_FILE's flags that are true ("-" reads standard input),
separated by spaces, in the written order.
Exits 1 naming the first difference when STATUS_FILE is not laid out as the written form: its
sections and keys in the table's order, each flag true or false, the time quoted, then where any
slot is recorded the ledger section, whose entries name only recorded slots.
"""

import json
import re
import sys


def load_forms(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)["status_file"]


def main():
    rows = load_forms(sys.argv[1])
    source = sys.stdin if sys.argv[2] == "-" else open(sys.argv[2], encoding="utf-8")
    with source:
        lines = source.read().splitlines()

    expected = []  # the lines of the written form: what stands there, as a pattern and as text
    section = None
    for row in rows:
        if row["section"] != section:
            section = row["section"]
            expected.append((re.escape(section + ":"), section + ":", None))
        if row["value"] == "deployed_at":
            value, shown = r'"[^"]*"', '"TIME"'
        else:
            value, shown = r"(true|false)", "true|false"
        expected.append((re.escape(f"    {row['key']}: ") + value, f"    {row['key']}: {shown}",
                         row["status_key"]))
    ledger = lines[len(expected):]
    lines = lines[:len(expected)]
    if len(lines) != len(expected):
        print(f"{len(lines)} lines where the written form has {len(expected)}", file=sys.stderr)
        return 1
    if ledger and (ledger[0] != "ledger:" or not all(l.startswith("    ") for l in ledger[1:])):
        print(f"line {len(expected) + 1}: {ledger[0]!r} where the ledger section or the end of "
              "the file stands", file=sys.stderr)
        return 1
    recorded = []
    for number, (line, (pattern, shown, status_key)) in enumerate(zip(lines, expected), start=1):
        match = re.fullmatch(pattern, line)
        if not match:
            print(f"line {number}: {line!r} where the written form has {shown!r}", file=sys.stderr)
            return 1
        if status_key and match.group(1) == "true":
            recorded.append(status_key)
    if ledger:
        import yaml  # only a file with a ledger needs a YAML reader
        covered = (yaml.safe_load("\n".join(ledger)) or {}).get("ledger", {}).get("covered", {})
        keys = {(row["section"], row["key"]): row["status_key"] for row in rows}
        for section, entries in covered.items():
            for key in entries:
                if keys.get((section, key)) not in recorded:
                    print(f"ledger entry {section}.{key} of a slot that is not recorded",
                          file=sys.stderr)
                    return 1
    print(" ".join(recorded))
    return 0


sys.exit(main())
