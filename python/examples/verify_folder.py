#!/usr/bin/python3
"""Verifies every certificate in a folder and prints one line for each.

Usage: verify_folder.py FOLDER [FINGERPRINT...]
"""

import pathlib
import sys

import kavelorne


def main(folder: str, fingerprints: list) -> int:
    worst = 0
    for pdf in sorted(pathlib.Path(folder).glob("*.pdf")):
        try:
            result = kavelorne.verify(pdf, expect_fingerprints=fingerprints)
        except kavelorne.WorkerFailure as failure:  # crashed, or met a limit
            print(f"{pdf.name}: not verified: {failure}")
            worst = max(worst, 3)
            continue
        verification = result["verification"]
        if verification["verdict"]:
            said = verification["verdict"]["code"]
        else:
            said = verification["fatal"]["message"]
        # Document text goes to a terminal: repr() keeps its controls inert.
        print(f"{pdf.name}: exit {result['exitCode']}, {said!r}, signer {result['trust']}")
        worst = max(worst, result["exitCode"])
    return worst


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    sys.exit(main(sys.argv[1], sys.argv[2:]))
