# A single-node Slurm cluster on this machine for tests and benchmarks, sourced by them:
#   slurm_cluster_start DIR   munged with a key of its own, slurmctld and slurmd on two free
#                             ports from 16817 on (another cluster may be running), state,
#                             spool, logs and SLURM_CONF under DIR, one node of this machine's
#                             name (hostname -s) with CPUs = nproc
#   slurm_cluster_stop        cancels the jobs, stops the daemons by their process IDs
#   slurm_wait_job ID         waits for job (or array) ID to end; fails unless it COMPLETED
# Runs as root. The caller traps EXIT to call slurm_cluster_stop.
slurm_pids=()

slurm_cluster_start() {
  local dir=$1
  PATH=$PATH:/usr/sbin
  mungekey --create --keyfile="$dir/munge.key" 2>/dev/null ||
    dd if=/dev/urandom of="$dir/munge.key" bs=1024 count=1 2>/dev/null
  chmod 400 "$dir/munge.key"
  munged --foreground --force --key-file="$dir/munge.key" --socket="$dir/munge.socket" \
    --pid-file="$dir/munged.pid" --log-file="$dir/munged.log" --seed-file="$dir/munge.seed" \
    >"$dir/munged.out" 2>&1 &
  slurm_pids+=($!)
  for _ in $(seq 50); do [ -S "$dir/munge.socket" ] && break; sleep 0.1; done
  [ -S "$dir/munge.socket" ] || { echo "slurm-cluster: munged did not start" >&2; return 1; }

  local node cpus state="" ports
  ports=$(python3 - <<'PORTS'
import socket
def free(port):
    with socket.socket() as s:
        try:
            s.bind(("", port))
            return True
        except OSError:
            return False
for port in range(16817, 17817, 2):
    if free(port) and free(port + 1):
        print(port, port + 1)
        break
PORTS
)
  [ -n "$ports" ] || { echo "slurm-cluster: no two free ports from 16817 on" >&2; return 1; }
  node=$(hostname -s)
  cpus=$(nproc)
  mkdir -p "$dir/state" "$dir/spool"
  export SLURM_CONF=$dir/slurm.conf
  cat > "$SLURM_CONF" <<EOF
ClusterName=kilntest
SlurmctldHost=$node
SlurmctldPort=${ports% *}
SlurmdPort=${ports#* }
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge.socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/backfill
SchedulerParameters=sched_interval=1
MpiDefault=none
ReturnToService=2
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MinJobAge=600
NodeName=$node CPUs=$cpus State=UNKNOWN
PartitionName=kiln Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
  slurmctld -D -i -f "$SLURM_CONF" >"$dir/slurmctld.out" 2>&1 &
  slurm_pids+=($!)
  slurmd -D -f "$SLURM_CONF" >"$dir/slurmd.out" 2>&1 &
  slurm_pids+=($!)
  for _ in $(seq 100); do
    state=$(sinfo -h -n "$node" -o %t 2>/dev/null || true)
    [ "$state" = idle ] && return 0
    sleep 0.2
  done
  echo "slurm-cluster: node $node is '$state', not idle" >&2
  return 1
}

slurm_cluster_stop() {
  [ -n "${SLURM_CONF:-}" ] && scancel --quiet --user=root 2>/dev/null || true
  local i pid
  for ((i = ${#slurm_pids[@]} - 1; i >= 0; i--)); do
    kill "${slurm_pids[i]}" 2>/dev/null || true
  done
  for pid in "${slurm_pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  slurm_pids=()
}

slurm_wait_job() {
  local job=$1 state=""
  for _ in $(seq 3000); do
    state=$(scontrol -o show job "$job" 2>/dev/null | grep -o 'JobState=[A-Z_]*' | sort -u | tr '\n' ' ')
    case $state in
      *PENDING*|*RUNNING*|*CONFIGURING*|*COMPLETING*|"") sleep 0.2 ;;
      *) break ;;
    esac
  done
  echo "job $job: $state"
  [ "$state" = "JobState=COMPLETED " ] || { echo "slurm-cluster: job $job ended $state" >&2; return 1; }
}
