#!/usr/bin/env bash
# Installs the build tree into a scratch prefix with `cmake --install` and
# checks what a user gets: the program, which runs on the installed example;
# the manual page, where man finds it; and the bash completion, which
# completes the switches and PDF names and offers nothing for a fingerprint.
# Usage: install_test.sh <cmake> <build-dir>
set -euo pipefail
cmake=$1
build=$2

fail() {
  echo "FAIL: $*"
  exit 1
}

prefix=$(mktemp -d "${TMPDIR:-/tmp}/kv-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || {
  cat "$prefix.log"
  rm -f "$prefix.log"
  fail "cmake --install failed"
}
rm -f "$prefix.log"

binary=$prefix/bin/kavelorne-verify
page=$prefix/share/man/man1/kavelorne-verify.1
completion=$prefix/share/bash-completion/completions/kavelorne-verify
examples=$prefix/share/doc/kavelorne-verify/examples
[ -x "$binary" ] || fail "no executable $binary"
[ -f "$page" ] || fail "no manual page $page"
[ -f "$completion" ] || fail "no bash completion $completion"
[ -f "$examples/genuine.pdf" ] || fail "no examples in $examples"
[ -x "$prefix/bin/kavelorne-audit" ] || fail "no executable kavelorne-audit"
[ -f "$prefix/share/man/man1/kavelorne-audit.1" ] || fail "no manual page for kavelorne-audit"
audit_completion=$prefix/share/bash-completion/completions/kavelorne-audit
[ -f "$audit_completion" ] || fail "no bash completion for kavelorne-audit"

# The README is installed with the files it names beside it, as in the
# source tree; its part for contributors is about the source tree itself.
docdir=$prefix/share/doc/kavelorne-verify
named=$(sed '/^## For contributors/,$d' "$docdir/README.md" |
  grep -oE '(^|[ `(])(doc|examples)/[A-Za-z0-9._-]+' | sed -E 's/^[ `(]//' | sort -u)
[ -n "$named" ] || fail "the installed README names no file beside it"
for path in $named; do
  [ -e "$docdir/$path" ] || fail "the installed README names $path, which is not installed"
done

# The installed program on the installed example, with its report.
status=0
out=$(cd "$examples" && "$binary" genuine.pdf) || status=$?
[ "$status" -eq 0 ] || fail "installed binary on the installed example exited $status"
[ "$out" = "$(cat "$examples/genuine.txt")" ] || fail "installed example report differs"

# man finds the page under the prefix.
if command -v man >/dev/null 2>&1; then
  found=$(MANPATH=$prefix/share/man man -w kavelorne-verify) || fail "man -w kavelorne-verify failed"
  [ "$found" = "$page" ] || fail "man found $found, not $page"
else
  echo "note: man is not installed; not checking that man finds the page"
fi

# The completion, in a folder with PDFs, other files and a directory.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kv-complete-XXXXXX")
trap 'rm -rf "$prefix" "$scratch"' EXIT
mkdir "$scratch/certs"
touch "$scratch/a.pdf" "$scratch/B.PDF" "$scratch/with space.pdf" "$scratch/notes.txt" \
  "$scratch/certs/c.pdf"

# What the completion in file $1, through its function $2, offers for the
# words after them (the last one being completed), one per line, sorted.
complete_words() {
  local file=$1 function=$2
  shift 2
  (
    cd "$scratch"
    # shellcheck disable=SC1090
    source "$file"
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    "$function"
    printf '%s\n' "${COMPREPLY[@]}" | sort
  )
}
expect_completion() {
  local expected=$1
  shift
  local got
  case "$1" in
    kavelorne-audit) got=$(complete_words "$audit_completion" _kavelorne_audit "$@") ;;
    *) got=$(complete_words "$completion" _kavelorne_verify "$@") ;;
  esac
  [ "$got" = "$expected" ] || fail "completing '$*': got [$got], expected [$expected]"
}

registered=$(bash -c "source '$completion' && complete -p kavelorne-verify") ||
  fail "the completion does not load"
[[ $registered == *"-F _kavelorne_verify kavelorne-verify" ]] || fail "registered as: $registered"

expect_completion $'--expect-fingerprint\n--show-page-text' kavelorne-verify --
expect_completion '--show-page-text' kavelorne-verify a.pdf --s
expect_completion $'B.PDF\na.pdf\ncerts\nwith space.pdf' kavelorne-verify ''
expect_completion 'certs/c.pdf' kavelorne-verify --show-page-text certs/
expect_completion '' kavelorne-verify a.pdf --expect-fingerprint ''
expect_completion '' kavelorne-verify --expect-fingerprint 679C

# kavelorne-audit's completion: options, certificates and folders as PATHs,
# inventories as *.csv, nothing for a fingerprint.
touch "$scratch/assets.csv"
expect_completion '--shard' kavelorne-audit --sh
expect_completion 'check-register' kavelorne-audit che
expect_completion $'--head\n--help' kavelorne-audit check-register --he
expect_completion 'certs' kavelorne-audit check-register ''
expect_completion '' kavelorne-audit check-register r.sqlite --head ''
expect_completion $'B.PDF\na.pdf\ncerts\nwith space.pdf' kavelorne-audit ''
expect_completion $'assets.csv\ncerts' kavelorne-audit --inventory ''
# merge, as the first word only; after it JSON Lines files and its options.
touch "$scratch/shard.1.jsonl" "$scratch/merged.json"
expect_completion 'merge' kavelorne-audit me
expect_completion $'certs\nmerged.json\nshard.1.jsonl' kavelorne-audit merge ''
expect_completion $'certs\nmerged.json\nshard.1.jsonl' kavelorne-audit merge a.jsonl ''
expect_completion '--allow-mixed' kavelorne-audit merge --al
expect_completion $'assets.csv\ncerts' kavelorne-audit merge --inventory ''
expect_completion '' kavelorne-audit a.pdf me
expect_completion '' kavelorne-audit --expect-fingerprint ''
# A value attached with "=": bash splits the word at the "=" by default, and
# readline replaces only what follows it; without "=" in COMP_WORDBREAKS the
# word is whole.
expect_completion 'ocr' kavelorne-audit --ink =
expect_completion 'ocr' kavelorne-audit --ink = o
expect_completion '' kavelorne-audit --ink = a
expect_completion '--ink=ocr' kavelorne-audit --ink=
expect_completion $'assets.csv\ncerts' kavelorne-audit --inventory =
expect_completion '--inventory=assets.csv' kavelorne-audit --inventory=a
expect_completion '' kavelorne-audit --jobs =
expect_completion $'--ink\n--ink-images\n--ink=ocr\n--inventory' kavelorne-audit --in

# Through bash-completion's on-demand loader, as an interactive shell finds it.
loader=/usr/share/bash-completion/bash_completion
if [ -f "$loader" ]; then
  registered=$(XDG_DATA_DIRS=$prefix/share bash -c \
    "source $loader && __load_completion kavelorne-verify && complete -p kavelorne-verify") ||
    fail "bash-completion does not load the completion from $prefix/share"
  [[ $registered == *"_kavelorne_verify kavelorne-verify" ]] || fail "loaded as: $registered"
else
  echo "note: bash-completion is not installed; not checking its loader"
fi
echo "installed and checked under $prefix"
