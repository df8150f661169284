#!/bin/sh
# A kavelorne-audit batch split over machines with GNU parallel and ssh, one
# shard per machine, their JSON Lines brought back on standard output, then
# merged here into the whole batch. Every machine sees the certificates and
# the trust file at the same paths (a shared or copied tree).
#
#   SSHLOGIN=m1,m2,m3,m4 SHARDS=4 doc/recipes/parallel-ssh.sh
#
# SSHLOGIN=: runs every shard on this machine (no ssh), as the tests do.
set -eu

: "${SSHLOGIN:=m1,m2,m3,m4}"
: "${SHARDS:=4}"
: "${CERTIFICATES:=/srv/certificates}"
: "${TRUST:=/srv/audit/sites.txt}"
: "${INVENTORY:=assets.csv}"  # read here, by the merge
: "${OUT:=.}"
: "${AUDIT:=kavelorne-audit}"

# One job per machine at a time; parallel prints each job's output whole,
# so the shards' lines never interleave. A shard's own exit status is what
# it found (or 3 when it could not run): the merge judges the batch, and
# refuses it when a shard is missing or cut short.
seq 1 "$SHARDS" | parallel --sshlogin "$SSHLOGIN" --jobs 1 --quote \
  "$AUDIT" --no-progress --shard "{}/$SHARDS" --trust "$TRUST" --json - "$CERTIFICATES" \
  >"$OUT/shards.jsonl" || true

exec "$AUDIT" merge --trust "$TRUST" --inventory "$INVENTORY" --json "$OUT/batch.jsonl" \
  --csv "$OUT/batch.csv" --html "$OUT/batch.html" "$OUT/shards.jsonl"
