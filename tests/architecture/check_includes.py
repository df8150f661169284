#!/usr/bin/python3
"""Holds the #include lines of a source tree to the link lines of its CMakeLists.txt.

Usage: check_includes.py <src-dir>

Each library is the folder its sources are in; an executable's own files (those
at the top of <src-dir>, e.g. main.cpp) count as linking what the executable
links. A file may include:
  - a header of its own folder;
  - a header of a library its target links, directly or through PUBLIC or
    INTERFACE links of those libraries (what the linker hands it anyway);
  - a C++ standard library header (<vector>, <cstdint>: no extension, no
    folder), and in the C API's public header lib/kavelorne.h, the C ones it
    needs (<stddef.h>, <stdint.h>). Any other header in angle brackets (third-party libraries, the
    operating system's <unistd.h>) only in platform/, with the one exception
    of the command-line library's header (<CLI/...>) in one file of audit/.
It fails on any other include, on a quoted include that names no file of the
tree, on a cycle among the link lines, and on a cycle among the headers.
Folders that no library lists yet are reported and not checked; including a
header of one from elsewhere is an error, as nothing can be linked for it.
Exit status 0 when the tree is clean, 1 with one line per problem otherwise.
"""

import os
import re
import sys

PLATFORM = "platform"
COMMAND_LINE_LIBRARY = "CLI"  # CLI11, allowed in a single file of audit/
COMMAND_LINE_FOLDER = "audit"
# The C API's public header, compiled by C programs: the C standard library's
# own headers are its only standard ones.
C_API_HEADER = "lib/kavelorne.h"
C_STANDARD_HEADERS = {"stddef.h", "stdint.h"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.MULTILINE)
COMMAND = re.compile(r"\b(add_library|add_executable|target_link_libraries)\s*\(([^)]*)\)",
                     re.DOTALL)
LINK_KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE"}
LIBRARY_KINDS = {"STATIC", "SHARED", "OBJECT", "INTERFACE", "MODULE", "EXCLUDE_FROM_ALL"}


def strip_comments(text):
    return "\n".join(line.split("#", 1)[0] for line in text.splitlines())


def read_targets(cmake_text):
    """Targets with their source files and their links as (name, public) pairs."""
    targets = {}
    for command, body in COMMAND.findall(strip_comments(cmake_text)):
        words = body.split()
        if not words:
            continue
        name, rest = words[0], words[1:]
        target = targets.setdefault(name, {"sources": [], "links": [], "executable": False})
        if command == "add_library":
            target["sources"] += [w for w in rest if w not in LIBRARY_KINDS and "$<" not in w]
        elif command == "add_executable":
            target["executable"] = True
            target["sources"] += [w for w in rest if "$<" not in w]
        else:
            public = True  # links without a keyword propagate
            for word in rest:
                if word in LINK_KEYWORDS:
                    public = word != "PRIVATE"
                elif "$<" not in word:
                    target["links"].append((word, public))
    return targets


def link_cycle(targets):
    """One cycle among the link lines, as a list of names, or None."""
    state = {}

    def visit(name, path):
        state[name] = "open"
        for link, _ in targets.get(name, {}).get("links", []):
            if link not in targets:
                continue
            if state.get(link) == "open":
                return path[path.index(link):] + [link]
            if link not in state:
                found = visit(link, path + [link])
                if found:
                    return found
        state[name] = "done"
        return None

    for name in targets:
        if name not in state:
            found = visit(name, [name])
            if found:
                return found
    return None


def reachable(targets, name):
    """The libraries whose headers `name` may include."""
    seen = set()
    stack = [link for link, _ in targets[name]["links"] if link in targets]
    while stack:
        link = stack.pop()
        if link in seen:
            continue
        seen.add(link)
        stack += [l for l, public in targets[link]["links"] if public and l in targets]
    return seen


def check(src):
    problems = []
    notes = []
    with open(os.path.join(src, "CMakeLists.txt"), encoding="utf-8") as f:
        targets = read_targets(f.read())

    cycle = link_cycle(targets)
    if cycle:
        problems.append("CMakeLists.txt: the link lines form a cycle: " + " -> ".join(cycle))

    # Which target each folder (library) or top-level file (executable) is.
    owner = {}
    for name, target in targets.items():
        for source in target["sources"]:
            parts = source.replace("\\", "/").split("/")
            key = parts[0] if len(parts) > 1 else source
            if target["executable"] and len(parts) == 1:
                owner[source] = name
            elif not target["executable"]:
                if key in owner and owner[key] != name:
                    problems.append(f"CMakeLists.txt: folder {key}/ is in two libraries, "
                                    f"{owner[key]} and {name}")
                owner[key] = name

    files = []
    for root, _, names in os.walk(src):
        for n in names:
            if n.endswith((".h", ".hpp", ".cpp", ".cc")):
                files.append(os.path.relpath(os.path.join(root, n), src).replace(os.sep, "/"))
    files.sort()

    allowed = {name: reachable(targets, name) for name in targets}
    unlisted_folders = set()
    graph = {}
    command_line_files = []
    for path in files:
        parts = path.split("/")
        folder = parts[0] if len(parts) > 1 else None
        key = folder if folder else path
        target = owner.get(key)
        with open(os.path.join(src, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        graph[path] = []
        for quote, header in INCLUDE.findall(text):
            first = header.split("/")[0]
            if quote == "<":
                standard = "/" not in header and "." not in header
                if standard or folder == PLATFORM:
                    continue
                if path == C_API_HEADER and header in C_STANDARD_HEADERS:
                    continue
                if first == COMMAND_LINE_LIBRARY and folder == COMMAND_LINE_FOLDER:
                    command_line_files.append(path)
                    continue
                problems.append(f"{path}: includes <{header}>, which only {PLATFORM}/ may")
                continue
            if not os.path.isfile(os.path.join(src, header)):
                problems.append(f'{path}: includes "{header}", which is no file of the tree')
                continue
            graph[path].append(header)
            header_folder = header.split("/")[0] if "/" in header else None
            if header_folder is None:
                problems.append(f'{path}: includes "{header}", a file of no library')
                continue
            if header_folder == folder:
                continue
            provider = owner.get(header_folder)
            if provider is None:
                problems.append(f'{path}: includes "{header}", but no library is built from '
                                f"{header_folder}/")
                continue
            if target is None:
                continue  # reported once below
            if provider not in allowed[target]:
                problems.append(f'{path}: includes "{header}" of {provider}, which {target} '
                                f"does not link")
        if target is None:
            if folder:
                unlisted_folders.add(folder)
            else:
                problems.append(f"{path}: a top-level file that no executable lists")

    if len(command_line_files) > 1:
        problems.append("the command-line library is included by more than one file: " +
                        ", ".join(command_line_files))

    # Header cycles: a header that reaches itself through includes.
    state = {}

    def visit(path, trail):
        state[path] = "open"
        for header in graph.get(path, []):
            if state.get(header) == "open":
                return trail[trail.index(header):] + [header]
            if header not in state:
                found = visit(header, trail + [header])
                if found:
                    return found
        state[path] = "done"
        return None

    for path in files:
        if path not in state:
            found = visit(path, [path])
            if found:
                problems.append("include cycle: " + " -> ".join(found))
                break

    for folder in sorted(unlisted_folders):
        notes.append(f"note: {folder}/ is not a library yet; its includes are not checked")
    return problems, notes


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    problems, notes = check(argv[1])
    for note in notes:
        print(note)
    for problem in problems:
        print(problem)
    if not problems:
        print("every include agrees with the link lines")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
