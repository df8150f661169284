#!/usr/bin/python3
"""Validates JSON files against a JSON Schema (draft 2020-12).

Usage: validate_json.py <schema.json> <file.json>...
Prints each error with the file and the path in the document; exit 1 if any.
"""

import json
import sys

from jsonschema import Draft202012Validator


def main(argv):
    with open(argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    Draft202012Validator.check_schema(schema)
    validator = Draft202012Validator(schema)
    failed = False
    for path in argv[2:]:
        with open(path, encoding="utf-8") as f:
            document = json.load(f)
        for error in sorted(validator.iter_errors(document), key=lambda e: list(e.path)):
            failed = True
            where = "/".join(str(p) for p in error.path)
            print(f"{path}: /{where}: {error.message}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
