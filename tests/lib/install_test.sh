#!/usr/bin/env bash
# Installs the build tree into a scratch prefix with `cmake --install` and
# uses the library from there as another program would: a C program built
# against the installed header and pkg-config file verifies the installed
# examples and gets, for each, the verification the installed kavelorne-audit
# --json gives; the installed Python package runs its installed example over
# the folder, finding its library by itself.
# Usage: install_test.sh <cmake> <build-dir> <verify_examples.c>
set -euo pipefail
cmake=$1
build=$2
program=$3

fail() {
  echo "FAIL: $*"
  exit 1
}
for tool in cc pkg-config; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: no $tool"; exit 77; }
done

prefix=$(mktemp -d "${TMPDIR:-/tmp}/kv-lib-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >"$prefix/install.log" 2>&1 || {
  cat "$prefix/install.log"
  fail "cmake --install failed"
}
pc=$(find "$prefix" -name kavelorne.pc)
[ -n "$pc" ] || fail "no kavelorne.pc installed"
libdir=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --variable=libdir kavelorne)
[ -f "$libdir/libkavelorne.so.0" ] || fail "pkg-config's libdir $libdir holds no libkavelorne.so.0"
[ -x "$libdir/kavelorne/kavelorne-isolate" ] || fail "no helper in $libdir/kavelorne"
[ -f "$prefix/include/kavelorne/kavelorne.h" ] || fail "no header"

# The C program, built as its users build theirs; C, not C++, and strict.
flags=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs kavelorne)
# shellcheck disable=SC2086
cc -std=c11 -Wall -Wextra -Wpedantic -Werror -o "$prefix/verify_examples" "$program" $flags ||
  fail "the C program does not build against the installed library"

examples=$prefix/share/doc/kavelorne-verify/examples
mapfile -t pdfs < <(find "$examples" -name '*.pdf' | sort)
[ "${#pdfs[@]}" -ge 5 ] || fail "too few installed examples: ${#pdfs[@]}"
LD_LIBRARY_PATH=$libdir "$prefix/verify_examples" "${pdfs[@]}" >"$prefix/library.jsonl" ||
  fail "the C program failed"
status=0
"$prefix/bin/kavelorne-audit" --no-progress --json "$prefix/audit.jsonl" "${pdfs[@]}" >/dev/null ||
  status=$?
[ "$status" -eq 1 ] || fail "kavelorne-audit on the examples exited $status"
/usr/bin/python3 - "$prefix/library.jsonl" "$prefix/audit.jsonl" <<'PY' || fail "the verifications differ"
import json, sys
library = [json.loads(line) for line in open(sys.argv[1])]
audit = {r["path"]: r for r in map(json.loads, open(sys.argv[2])) if r["kind"] == "certificate"}
assert len(library) == len(audit), (len(library), len(audit))
for result in library:
    record = audit[result["verification"]["file"]["path"]]
    assert result["verification"] == record["verification"], record["path"]
    assert result["exitCode"] == record["exitCode"], record["path"]
print(f"{len(library)} verifications equal to the batch's")
PY

# The Python example, with nothing but the installed package on its path.
site=$(dirname "$(find "$prefix/lib" -path "*-packages/kavelorne/__init__.py")")/..
status=0
out=$(env -u KAVELORNE_LIBRARY PYTHONPATH="$site" /usr/bin/python3 \
  "$prefix/share/doc/python3-kavelorne/examples/verify_folder.py" "$examples") || status=$?
[ "$status" -eq 4 ] || fail "the Python example exited $status: $out"
grep -q "^genuine.pdf: exit 0, 'unalteredSignerNotEstablished', signer notAsked$" <<<"$out" ||
  fail "the Python example said: $out"
[ "$(wc -l <<<"$out")" -eq "${#pdfs[@]}" ] || fail "the Python example said: $out"
echo "installed library, header, pkg-config file and Python package checked"
