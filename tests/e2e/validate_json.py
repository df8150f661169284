#!/usr/bin/python3
"""Validates JSON files against a JSON Schema (draft 2020-12).

Usage: validate_json.py <schema.json> <file.json>...
Prints each error with the file and the path in the document; exit 1 if any.
A schema may refer to the others beside it (*.schema.json in its folder) by
their $id; with --lines, each file is JSON Lines, every line validated.
"""

import glob
import json
import os
import sys

from jsonschema import Draft202012Validator


def validator_for(schema_path):
    """A validator of the schema, which resolves the $id of every schema beside it."""
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    Draft202012Validator.check_schema(schema)
    others = {}
    for path in glob.glob(os.path.join(os.path.dirname(os.path.abspath(schema_path)), "*.schema.json")):
        with open(path, encoding="utf-8") as f:
            other = json.load(f)
        Draft202012Validator.check_schema(other)
        others[other["$id"]] = other
    try:
        # jsonschema 4.18 and later.
        from referencing import Registry, Resource
        registry = Registry().with_resources(
            (uri, Resource.from_contents(contents)) for uri, contents in others.items())
        return Draft202012Validator(schema, registry=registry)
    except ImportError:
        # Debian 12's jsonschema 4.10.
        from jsonschema import RefResolver
        resolver = RefResolver.from_schema(schema, store=others)
        return Draft202012Validator(schema, resolver=resolver)


def main(argv):
    lines = len(argv) > 1 and argv[1] == "--lines"
    if lines:
        argv = argv[1:]
    validator = validator_for(argv[1])
    failed = False
    for path in argv[2:]:
        with open(path, encoding="utf-8") as f:
            documents = ([json.loads(line) for line in f.read().splitlines()] if lines
                         else [json.load(f)])
        for number, document in enumerate(documents, 1):
            for error in sorted(validator.iter_errors(document), key=lambda e: list(e.path)):
                failed = True
                where = "/".join(str(p) for p in error.path)
                line = f":{number}" if lines else ""
                print(f"{path}{line}: /{where}: {error.message}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
