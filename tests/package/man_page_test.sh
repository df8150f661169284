#!/bin/sh
# Lints the manual page: groff with every warning enabled must print nothing,
# and so must mandoc's linter when it is installed. Exits 77 (skipped) when
# neither formatter is installed.
# Usage: man_page_test.sh <page.1>
set -eu
page=$1
checked=

if command -v groff >/dev/null 2>&1; then
  out=$(groff -ww -man -z "$page" 2>&1) || { echo "$out"; echo "groff failed on $page"; exit 1; }
  if [ -n "$out" ]; then
    echo "$out"
    echo "groff -ww -man -z warns about $page"
    exit 1
  fi
  checked="$checked groff"
fi

if command -v mandoc >/dev/null 2>&1; then
  if ! mandoc -T lint -W warning "$page"; then
    echo "mandoc -T lint warns about $page"
    exit 1
  fi
  checked="$checked mandoc"
fi

if [ -z "$checked" ]; then
  echo "skipped: neither groff nor mandoc is installed (scripts/install-deps installs groff-base)"
  exit 77
fi
echo "clean under:$checked"
