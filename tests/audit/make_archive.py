#!/usr/bin/python3
"""Writes a ZIP or tar archive for the archive tests, as they describe it.

Usage: make_archive.py LAYOUT.json

LAYOUT: {"out": path, "format": "zip" | "tar" | "tgz", "encrypted": bool, "streamed": bool,
       "keep": n, "flip": n, "unlisted": [i, ...],
       "entries": [{"name": ..., one of "file": path, "zeros": n, "noise": n,
                    "symlink": target, "hardlink": target, "archive": LAYOUT}]}
An entry's name is written as given, "../" and a leading "/" included. An
"archive" entry holds another archive built the same way (its "out" unused).
"keep": n cuts the archive after its first n bytes (a delivery cut short),
"flip": n inverts its byte at offset n (a damaged one).
"unlisted": [i, ...] drops those ZIP entries from the central directory
while their local headers and data stay in the file, as a reader of the
local headers alone would still find them.
"encrypted" marks every ZIP entry as encrypted with the traditional scheme;
its bytes are then no cipher text, which is all a reader needs to refuse it.
"""

import io
import json
import random
import struct
import sys
import tarfile
import warnings
import zipfile

# Two entries of one name are what some cases are about.
warnings.filterwarnings("ignore", "Duplicate name")


class Unseekable:
    def __init__(self, out):
        self.out = out

    def write(self, data):
        return self.out.write(data)

    def flush(self):
        pass


def content(entry):
    if "file" in entry:
        with open(entry["file"], "rb") as f:
            return f.read()
    if "zeros" in entry:
        return bytes(entry["zeros"])
    if "noise" in entry:
        return random.Random(7).randbytes(entry["noise"])
    if "archive" in entry:
        return build(entry["archive"])
    return None


def build(layout):
    data = bytearray(build_whole(layout))
    if "flip" in layout:
        data[layout["flip"]] ^= 0xFF
    return bytes(data[:layout.get("keep", len(data))])


def build_whole(layout):
    out = io.BytesIO()
    fmt = layout.get("format", "zip")
    if fmt == "zip":
        # "streamed": written as to a pipe, each entry's sizes in a
        # descriptor after its data rather than in its local header.
        target = Unseekable(out) if layout.get("streamed") else out
        with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
            for entry in layout["entries"]:
                info = zipfile.ZipInfo(entry["name"], (2026, 1, 1, 0, 0, 0))
                info.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(info, content(entry))
        data = bytearray(out.getvalue())
        if layout.get("unlisted"):
            data = unlist(data, set(layout["unlisted"]))
        if layout.get("encrypted"):
            for signature, flags in ((b"PK\x03\x04", 6), (b"PK\x01\x02", 8)):
                at = data.find(signature)
                while at >= 0:
                    data[at + flags] |= 1
                    at = data.find(signature, at + 4)
        return bytes(data)
    with tarfile.open(fileobj=out, mode="w:gz" if fmt == "tgz" else "w",
                      format=tarfile.PAX_FORMAT) as t:
        for entry in layout["entries"]:
            info = tarfile.TarInfo(entry["name"])
            info.mtime = 1767225600
            if "symlink" in entry:
                info.type, info.linkname = tarfile.SYMTYPE, entry["symlink"]
                t.addfile(info)
            elif "hardlink" in entry:
                info.type, info.linkname = tarfile.LNKTYPE, entry["hardlink"]
                t.addfile(info)
            else:
                data = content(entry)
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
    return out.getvalue()


def unlist(data, dropped):
    end = data.rfind(b"PK\x05\x06")
    count, _, start = struct.unpack_from("<HII", data, end + 10)
    records, at = [], start
    for _ in range(count):
        n, m, k = struct.unpack_from("<HHH", data, at + 28)
        records.append(bytes(data[at:at + 46 + n + m + k]))
        at += 46 + n + m + k
    kept = [r for i, r in enumerate(records) if i not in dropped]
    directory = b"".join(kept)
    tail = bytearray(data[end:])
    struct.pack_into("<HHII", tail, 8, len(kept), len(kept), len(directory), start)
    return bytearray(data[:start]) + directory + tail


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        layout = json.load(f)
    with open(layout["out"], "wb") as f:
        f.write(build(layout))


if __name__ == "__main__":
    main()
