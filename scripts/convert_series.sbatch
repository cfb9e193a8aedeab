#!/bin/bash
# Converts a series of sheets as a Slurm job array: each array task takes
# every Nth line of the list (N tasks in the array, task k the lines k+1,
# k+1+N, ...), so large and small sheets spread evenly over the tasks.
#
#   sbatch --array=0-49 --cpus-per-task=4 scripts/convert_series.sbatch \
#       sheets.txt 'pyramids/{stem}' [more pyrtool convert options]
#
# sheets.txt names one source a line (absolute paths, or relative to the
# folder sbatch runs in). The output folder lock keeps two tasks that meet
# on one sheet (an overlapping rerun) from mixing their files, and
# --skip-existing makes a rerun convert only what is missing or stale: after
# a node fails, submit the same command again. A task exits 1 when any of
# its sheets failed, so sacct shows which tasks to look at.
#SBATCH --job-name=pyr-series
#SBATCH --output=pyr-series-%A_%a.log
set -eu

list=${1:?usage: convert_series.sbatch LIST TEMPLATE [pyrtool convert options]}
template=${2:?usage: convert_series.sbatch LIST TEMPLATE [pyrtool convert options]}
shift 2
task=${SLURM_ARRAY_TASK_ID:?not an array task: submit with sbatch --array}
tasks=${SLURM_ARRAY_TASK_COUNT:?not an array task: submit with sbatch --array}
# Arrays may start at another number than 0 (--array=1-50).
slice=$((task - ${SLURM_ARRAY_TASK_MIN:-0}))

awk -v n="$tasks" -v k="$slice" '(NR - 1) % n == k' "$list" |
  "${PYRTOOL:-pyrtool}" convert --from-list - --out-template "$template" \
    --jobs "${SLURM_CPUS_PER_TASK:-1}" --skip-existing "$@"
