#!/usr/bin/env bash
# A chunked export on a single-node Slurm cluster started here (slurm-cluster.sh: munged with a
# key of its own, slurmctld and slurmd on their own ports with every state, spool and log file
# in a temporary folder, one node of this machine's name with one task slot per core). scripts/farm-slurm
# submits the plan (a job array, then an afterok join); the joined movie must equal the
# single-pass one frame for frame (ffmpeg -f framemd5). Then one chunk is removed and the plan
# submitted again with --missing: only that chunk runs. The daemons are stopped by their
# process IDs however the test ends.
#
#   tests/Farm/slurm-test.sh KILN_HOST PLUGIN SOURCE_DIR
# Exit 77 (skipped) when slurm-wlm or munge is not installed.
set -euo pipefail
kiln_host=$1 plugin=$2 source_dir=$3

for tool in slurmctld slurmd sbatch squeue scontrol sinfo munged; do
  if ! command -v "$tool" >/dev/null && [ ! -x "/usr/sbin/$tool" ]; then
    echo "slurm-test: $tool is not installed (slurm-wlm, munge): skipped"
    exit 77
  fi
done
PATH=$PATH:/usr/sbin
if [ "$(id -u)" -ne 0 ]; then
  echo "slurm-test: the daemons must run as root" >&2
  exit 1
fi

. "$(dirname "$0")/slurm-cluster.sh"
tmp=$(mktemp -d /tmp/kiln-slurm-test.XXXXXX)
cleanup() {
  local status=$?
  slurm_cluster_stop
  if [ $status -ne 0 ]; then
    for log in "$tmp"/*.log "$tmp"/chunks/farm/*/*.log; do
      [ -f "$log" ] && { echo "--- $log"; tail -20 "$log"; }
    done
  fi
  rm -rf "$tmp"
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step() { echo "slurm-test: $*"; }

step "starting munged, slurmctld and slurmd ($(nproc) CPUs on $(hostname -s))"
slurm_cluster_start "$tmp"
wait_job() { step "$(slurm_wait_job "$1")"; }

# 256x128 at 24 fps, four half-second segments: three 12-frame chunks.
cat > "$tmp/sequence.json" <<'EOF'
{"format": "kiln-sequence", "version": 1, "frameRate": "24",
 "timelines": [{"id": 1, "frame": [0, 0, 256, 128], "segments": [
   {"start": "0f", "end": "12f", "root": {"type": "Clip", "properties": {"Host::Colour": "#305070"}, "inputs": [{"type": "Media", "properties": {"Host::MediaName": "a"}}]}},
   {"start": "12f", "end": "24f", "root": {"type": "Clip", "properties": {"Host::Colour": "#C07030"}, "inputs": [{"type": "Media", "properties": {"Host::MediaName": "b"}}], "operators": [{"type": "Effect"}]}},
   {"start": "24f", "end": "36f", "root": {"type": "Clip", "properties": {"Host::Colour": "#507030"}, "inputs": [{"type": "Media", "properties": {"Host::MediaName": "c"}}]}},
   {"start": "36f", "end": "48f", "root": {"type": "Clip", "properties": {"Host::Colour": "#703050"}, "inputs": [{"type": "Media", "properties": {"Host::MediaName": "d"}}]}}]}]}
EOF
export_args=(--plugin "$plugin" export "$tmp/sequence.json" --chunks "$tmp/chunks"
             --chunk-seconds 0.5 --codec ffv1)
"$kiln_host" "${export_args[@]}" --out "$tmp/farm.mkv" --plan --plan-out "$tmp/plan.json"
chunks=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["chunks"]))' "$tmp/plan.json")
step "plan: $chunks chunks"
[ "$chunks" -eq 3 ]

submit() {
  local output
  output=$("$source_dir/scripts/farm-slurm" "$tmp/plan.json" "$@")
  echo "$output" | sed 's/^/slurm-test: farm-slurm: /' >&2
  array=$(sed -n 's/^chunks: job array \([0-9]*\).*/\1/p' <<<"$output")
  join=$(sed -n 's/^join: job \([0-9]*\)$/\1/p' <<<"$output")
  [ -n "$array" ] && [ -n "$join" ]
  scontrol -o show job "$join" | grep -q "Dependency=afterok:${array}_\*\|Dependency=afterok:$array" ||
    { echo "slurm-test: join job $join does not depend on $array" >&2; return 1; }
}

frames() { ffmpeg -v error -i "$1" -map 0:v -f framemd5 - | grep -v '^#'; }

step "submitting the whole plan"
submit --cpus-per-task 2
wait_job "$array"
wait_job "$join"
"$kiln_host" --plugin "$plugin" export "$tmp/sequence.json" --codec ffv1 --out "$tmp/single.mkv" >/dev/null 2>&1
diff <(frames "$tmp/farm.mkv") <(frames "$tmp/single.mkv")
step "joined movie equals the single-pass export: $(frames "$tmp/farm.mkv" | wc -l) frames"
ran=$(scontrol -o show job "$array" | grep -c 'JobState=COMPLETED')
step "array tasks completed: $ran"
[ "$ran" -eq 3 ]

step "removing chunk 1, submitting what is missing"
rm -f "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["chunks"][1]["file"])' "$tmp/plan.json")"
rm -f "$tmp/farm.mkv"
"$kiln_host" "${export_args[@]}" --out "$tmp/farm.mkv" --plan --plan-out "$tmp/plan.json"
submit --missing
wait_job "$array"
wait_job "$join"
tasks=$(scontrol -o show job "$array" | grep -c 'JobId=')
step "tasks in the second array: $tasks"
[ "$tasks" -eq 1 ]
scontrol -o show job "$array" | grep -q 'ArrayTaskId=1 '
diff <(frames "$tmp/farm.mkv") <(frames "$tmp/single.mkv")
step "passed"
