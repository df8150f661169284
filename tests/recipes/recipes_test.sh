#!/bin/bash
# Runs each recipe of doc/recipes on the example certificates and checks that
# its merge is the batch run whole: the same records, summary line and exit
# status. Usage: recipes_test.sh KAVELORNE_AUDIT SOURCE_DIR
set -euo pipefail

audit=$1
source_dir=$2
recipes=$source_dir/doc/recipes
examples=$source_dir/examples
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

export AUDIT=$audit CERTIFICATES=$examples TRUST=$examples/trusted.txt
export INVENTORY=$examples/inventory.csv SHARDS=3

status=0
"$audit" --no-progress --trust "$TRUST" --inventory "$INVENTORY" --json "$work/whole.jsonl" \
  "$examples" >/dev/null || status=$?
whole_status=$status
sort "$work/whole.jsonl" >"$work/whole.sorted"

# The merge in $1 is the whole batch: its lines (records and summary) and
# its exit status $2.
same_as_whole() {
  sort "$1/batch.jsonl" >"$1/batch.sorted"
  cmp -s "$work/whole.sorted" "$1/batch.sorted" ||
    fail "$1: the merge is not the whole batch: $(diff "$work/whole.sorted" "$1/batch.sorted" | head -c 2000)"
  [ "$2" = "$whole_status" ] || fail "$1: the merge exits $2, the whole batch $whole_status"
  [ -s "$1/batch.csv" ] && [ -s "$1/batch.html" ] || fail "$1: no CSV or HTML"
}

# Slurm: each task of the array, then the merge job.
mkdir "$work/slurm"
for k in 1 2 3; do
  SLURM_ARRAY_TASK_ID=$k OUT=$work/slurm sh "$recipes/slurm-shard.sh" ||
    fail "slurm task $k exited $?"
done
status=0
OUT=$work/slurm sh "$recipes/slurm-merge.sh" || status=$?
same_as_whole "$work/slurm" "$status"
# A task that never finished leaves its shard missing, and the merge says so.
rm "$work/slurm/shard.2.jsonl"
status=0
OUT=$work/slurm sh "$recipes/slurm-merge.sh" 2>"$work/slurm/err" || status=$?
[ "$status" = 3 ] && grep -q "cannot read '$work/slurm/shard.2.jsonl'" "$work/slurm/err" ||
  fail "a missing shard: exit $status, $(cat "$work/slurm/err")"
grep -q '^#SBATCH --array=1-8$' "$recipes/slurm-shard.sh" || fail "the array is not 1-8"
grep -q 'SHARDS:=8' "$recipes/slurm-merge.sh" || fail "the merge does not expect 8 shards"

# GNU parallel, on this machine (":") instead of over ssh.
if command -v parallel >/dev/null; then
  mkdir "$work/parallel"
  status=0
  SSHLOGIN=: OUT=$work/parallel sh "$recipes/parallel-ssh.sh" >/dev/null 2>"$work/parallel/err" ||
    status=$?
  same_as_whole "$work/parallel" "$status"
else
  echo "skipped: GNU parallel is not installed (scripts/install-deps installs it)"
fi

# Kubernetes: the YAML parses into the Jobs it should be, and its scripts,
# run with JOB_COMPLETION_INDEX set as the Indexed Job sets it, merge into
# the whole batch.
if python3 -c 'import yaml' 2>/dev/null; then
  mkdir "$work/k8s"
  python3 - "$recipes" "$work/k8s" <<'PY'
import sys, yaml
recipes, out = sys.argv[1], sys.argv[2]
shards = list(yaml.safe_load_all(open(recipes + "/kubernetes-audit.yaml")))
merge = list(yaml.safe_load_all(open(recipes + "/kubernetes-audit-merge.yaml")))
assert [d["kind"] for d in shards] == ["ConfigMap", "Job"], shards
assert [d["kind"] for d in merge] == ["Job"], merge
config, job = shards
# The first mapping below `node` that holds `key`, breadth first: the Job's
# own settings hold completionMode, a pod's hold containers.
def holding(node, key):
    queue = [node]
    while queue:
        here = queue.pop(0)
        if isinstance(here, dict):
            if key in here:
                return here
            queue.extend(here.values())
        elif isinstance(here, list):
            queue.extend(here)
    raise AssertionError("no %s in %r" % (key, node))
indexed = holding(job, "completionMode")
assert indexed["completionMode"] == "Indexed", indexed
def env(pod):
    return {e["name"]: e["value"] for e in pod["containers"][0].get("env", [])}
def claims(pod, path):
    mounts = {m["name"]: m["mountPath"] for m in pod["containers"][0]["volumeMounts"]}
    volumes = {v["name"]: v for v in pod["volumes"]}
    return [volumes[n].get("persistentVolumeClaim", {}).get("claimName")
            for n, p in mounts.items() if p == path]
shard_pod, merge_pod = holding(job, "containers"), holding(merge[0], "containers")
assert int(env(shard_pod)["SHARDS"]) == indexed["completions"] == int(env(merge_pod)["SHARDS"])
assert claims(shard_pod, "/audit") == claims(merge_pod, "/audit") == ["kavelorne-audit"]
for pod in (shard_pod, merge_pod):
    assert any(v.get("configMap", {}).get("name") == config["metadata"]["name"]
               for v in pod["volumes"])
for name in ("shard.sh", "merge.sh"):
    open(out + "/" + name, "w").write(config["data"][name])
PY
  for index in 0 1 2; do
    JOB_COMPLETION_INDEX=$index OUT=$work/k8s sh "$work/k8s/shard.sh" ||
      fail "pod $index exited $?"
  done
  status=0
  OUT=$work/k8s sh "$work/k8s/merge.sh" || status=$?
  same_as_whole "$work/k8s" "$status"
else
  echo "skipped: python3-yaml is not installed (scripts/install-deps installs it)"
fi
echo "recipes: all merged into the whole batch"
