#!/usr/bin/env python3
"""The flags of a status file, held to the written form: status_flags.py FORMS STATUS_FILE.

FORMS is the written forms' tables as the build lists them (tests/written_forms.json in the build
tree). Prints the status keys of STATUS_FILE's flags that are true ("-" reads standard input),
separated by spaces, in the written order.
Exits 1 naming the first difference when STATUS_FILE is not laid out as the written form: its
sections and keys in the table's order, each flag true or false, the time quoted.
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
    if len(lines) != len(expected):
        print(f"{len(lines)} lines where the written form has {len(expected)}", file=sys.stderr)
        return 1
    recorded = []
    for number, (line, (pattern, shown, status_key)) in enumerate(zip(lines, expected), start=1):
        match = re.fullmatch(pattern, line)
        if not match:
            print(f"line {number}: {line!r} where the written form has {shown!r}", file=sys.stderr)
            return 1
        if status_key and match.group(1) == "true":
            recorded.append(status_key)
    print(" ".join(recorded))
    return 0


sys.exit(main())
