#!/bin/sh
# The merge of the shards slurm-shard.sh wrote: the whole batch's summary,
# inventory coverage, flags across certificates and exit status, and its
# register as CSV and HTML. A shard that is missing or cut short is refused.
#SBATCH --job-name=kavelorne-audit-merge
#SBATCH --cpus-per-task=1
set -eu

: "${OUT:=/srv/audit}"
: "${TRUST:=/srv/audit/sites.txt}"
: "${INVENTORY:=/srv/audit/assets.csv}"
: "${SHARDS:=8}"
: "${AUDIT:=kavelorne-audit}"

# Every shard by name, so that one that was never written is an error.
set --
k=1
while [ "$k" -le "$SHARDS" ]; do
  set -- "$@" "$OUT/shard.$k.jsonl"
  k=$((k + 1))
done
exec "$AUDIT" merge --trust "$TRUST" --inventory "$INVENTORY" --json "$OUT/batch.jsonl" \
  --csv "$OUT/batch.csv" --html "$OUT/batch.html" "$@" >"$OUT/batch.txt"
