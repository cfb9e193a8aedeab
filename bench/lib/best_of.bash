# shellcheck shell=bash
# Sourced by bench/*.sh, not run on its own (. bench/lib/best_of.bash).
# best_of N CMD...: the least wall time in seconds of N runs of CMD, and the
# peak RSS (KiB) of that run, from GNU time. With EVICT set, the file $src
# leaves the page cache before each run. Needs $work, a folder for time's
# output.
best_of() {
  local n=$1 best="" rss=""
  shift
  for _ in $(seq "$n"); do
    [ -n "${EVICT:-}" ] && dd if="$src" iflag=nocache count=0 status=none
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null
    read -r t m <"$work/time"
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$t
      rss=$m
    fi
  done
  echo "$best $rss"
}
