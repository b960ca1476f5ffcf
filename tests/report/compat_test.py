#!/usr/bin/env python3
"""The report only gains: held to the schema and example document of an earlier release of the
same format (tests/report/fixtures/earlier.*), kept as they were published.

Usage: compat_test.py EARLIER_SCHEMA EARLIER_EXAMPLE SCHEMA

- the earlier example document still meets the current schema;
- every property the earlier schema names is still there, at the same place;
- every field the earlier schema requires is still required, so a document has all of them;
- every type and every enum value the earlier schema allows is still allowed (values may be
  added; a validator holding the earlier schema refuses those, as the README says).
"""

import json
import sys

try:
    import jsonschema
except ImportError:
    sys.exit("missing Python module jsonschema: python3-jsonschema (scripts/setup installs it)")


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


earlier_schema, earlier_example, schema = (load(p) for p in sys.argv[1:4])


def as_set(value):
    return set(value) if isinstance(value, list) else {value}


def resolve(node, root):
    while isinstance(node, dict) and "$ref" in node:
        node = root["definitions"][node["$ref"].rsplit("/", 1)[1]]
    return node


def enums(node, root):
    """Every enum value a node allows, through references and anyOf."""
    node = resolve(node, root)
    if not isinstance(node, dict):
        return set()
    values = set(node.get("enum", []))
    for branch in node.get("anyOf", []) + node.get("oneOf", []):
        values |= enums(branch, root)
    return values


def losses(current):
    """What `current` no longer gives that the earlier schema did."""
    found = []

    def compare(old, new, where):
        old, new = resolve(old, earlier_schema), resolve(new, current)
        if not isinstance(old, dict):
            return
        if not isinstance(new, dict):
            found.append(f"{where}: no longer described")
            return
        if "type" in old and "type" in new and not as_set(old["type"]) <= as_set(new["type"]):
            found.append(f"{where}: type {old['type']} narrowed to {new['type']}")
        lost = enums(old, earlier_schema) - enums(new, current)
        if lost:
            found.append(f"{where}: values no longer allowed: {sorted(lost)}")
        for field in old.get("required", []):
            if field not in new.get("required", []):
                found.append(f"{where}: {field} no longer required, so a document may lack it")
        for name, sub in old.get("properties", {}).items():
            if name not in new.get("properties", {}):
                found.append(f"{where}.{name}: property gone")
            else:
                compare(sub, new["properties"][name], f"{where}.{name}")
        if "items" in old:
            compare(old["items"], new.get("items"), f"{where}[]")

    compare(earlier_schema, current, "document")
    for name, definition in earlier_schema.get("definitions", {}).items():
        compare(definition, current.get("definitions", {}).get(name), f"definitions.{name}")
    return found


problems = losses(schema)
validator = jsonschema.Draft7Validator(schema)
for error in validator.iter_errors(earlier_example):
    problems.append(f"the earlier example does not meet the schema: {error.message}")

# The comparison must be able to fail: a schema that lost a field, a requirement and a value.
broken = json.loads(json.dumps(schema))
broken["definitions"]["slot"]["properties"].pop("commands")
broken["definitions"]["slot"]["required"].remove("items")
broken["definitions"]["command"]["properties"]["result"]["enum"].remove("would-run")
if len(losses(broken)) < 3:
    problems.append(f"a schema that lost three things went through: {losses(broken)}")

for problem in problems:
    print(problem, file=sys.stderr)
sys.exit(1 if problems else 0)
