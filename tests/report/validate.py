#!/usr/bin/env python3
"""Checks documents against the report's schema: validate.py SCHEMA DOCUMENT...

Prints each violation as "DOCUMENT: PATH: MESSAGE" and exits 1 when there is any, 2 when a
document is not JSON at all."""

import json
import sys

try:
    import jsonschema
except ImportError:
    sys.exit("missing Python module jsonschema: python3-jsonschema (scripts/setup installs it)")

with open(sys.argv[1], encoding="utf-8") as f:
    validator = jsonschema.Draft7Validator(json.load(f))
problems = 0
for path in sys.argv[2:]:
    try:
        # Strict UTF-8: a document whose bytes are not is itself a fault.
        with open(path, encoding="utf-8", errors="strict") as f:
            document = json.load(f)
    except (ValueError, UnicodeDecodeError) as e:
        print(f"{path}: not a JSON document in UTF-8: {e}")
        sys.exit(2)
    for error in validator.iter_errors(document):
        where = "/".join(str(step) for step in error.absolute_path)
        print(f"{path}: {where}: {error.message}")
        problems += 1
sys.exit(1 if problems else 0)
