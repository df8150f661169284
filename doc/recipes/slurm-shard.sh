#!/bin/sh
# One shard of a kavelorne-audit batch per task of a Slurm array, each
# written to the shared file system; slurm-merge.sh then makes the whole
# batch of them. Submit both, the merge after the array:
#
#   jobs=$(sbatch --parsable doc/recipes/slurm-shard.sh)
#   sbatch --dependency=afterok:"$jobs" doc/recipes/slurm-merge.sh
#
# Set the same SHARDS in both (the array's size), and the paths below.
#SBATCH --job-name=kavelorne-audit-shard
#SBATCH --array=1-8
#SBATCH --cpus-per-task=16
set -eu

: "${CERTIFICATES:=/srv/certificates}"  # the batch, the same path on every node
: "${OUT:=/srv/audit}"                  # shared: the shards' JSON Lines
: "${TRUST:=/srv/audit/sites.txt}"
: "${SHARDS:=${SLURM_ARRAY_TASK_COUNT:-8}}"
: "${AUDIT:=kavelorne-audit}"

k=${SLURM_ARRAY_TASK_ID:?run as a task of a Slurm array}
part="$OUT/shard.$k.jsonl.part"

# Exit statuses 1 and 4 to 7 are what the shard found (the merge says what
# the batch found); 2, 3 and 8 mean the shard was not written in full. The
# file is renamed into place only when whole, so a task killed part way
# leaves no shard that looks finished.
status=0
"$AUDIT" --no-progress --shard "$k/$SHARDS" --trust "$TRUST" --json "$part" \
  "$CERTIFICATES" >/dev/null || status=$?
case $status in
  2 | 3 | 8) exit "$status" ;;
esac
mv "$part" "$OUT/shard.$k.jsonl"
