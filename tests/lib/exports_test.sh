#!/bin/sh
# The shared library exports the C API's names and nothing else, under its
# SONAME. Usage: exports_test.sh <libkavelorne.so>
set -eu
library=$1
soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libkavelorne.so.0 ] || { echo "FAIL: SONAME is '$soname'"; exit 1; }
others=$(nm -D --defined-only "$library" | awk '{print $3}' | sed 's/@.*//' |
  grep -v -e '^kavelorne_' -e '^KAVELORNE_0$' || true)
[ -z "$others" ] || { echo "FAIL: exports beyond the API:"; echo "$others"; exit 1; }
count=$(nm -D --defined-only "$library" | grep -c ' kavelorne_')
[ "$count" -ge 10 ] || { echo "FAIL: only $count API functions exported"; exit 1; }
echo "exports: $count functions, all kavelorne_"
