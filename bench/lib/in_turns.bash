# shellcheck shell=bash
# Sourced by bench/*.sh, not run on its own (. bench/lib/in_turns.bash).
# Commands measured taking turns, one run of each per round, so that the
# shared machine's drift falls on all alike. Needs $work, and GNU time.
#   add_command NAME CMD...   adds a command
#   run_in_turns ROUNDS       runs them all, ROUNDS times over; before
#                             each, untimed, $turn_before when set (say, to
#                             remove outputs and sync the disk)
#   print_turns [FLOOR]       a line per command: the medians of wall time,
#                             peak RSS, minor faults and voluntary and
#                             involuntary context switches, and the time's
#                             ratio to that of the command named FLOOR
turn_names=()
turn_commands=()

add_command() {
  local name=$1
  shift
  turn_names+=("$name")
  turn_commands+=("$(printf '%q ' "$@")")
}

run_in_turns() {
  local rounds=$1 i
  for i in "${!turn_names[@]}"; do : >"$work/turn-$i"; done
  for _ in $(seq "$rounds"); do
    for i in "${!turn_names[@]}"; do
      [ -z "${turn_before:-}" ] || eval "$turn_before"
      eval "/usr/bin/time -f '%e %M %R %w %c' -a -o '$work/turn-$i' ${turn_commands[$i]}" >/dev/null
    done
  done
}

# The median of column $2 of file $1.
turn_median() {
  sort -n -k "$2,$2" "$1" | awk -v c="$2" '{ v[NR] = $c }
    END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

print_turns() {
  local floor="" i
  for i in "${!turn_names[@]}"; do
    [ "${turn_names[$i]}" = "${1:-}" ] && floor=$(turn_median "$work/turn-$i" 1)
  done
  printf '%-18s %9s %8s %8s %7s %6s %6s\n' "" "median s" "x floor" "RSS MiB" faults vcs ivcs
  for i in "${!turn_names[@]}"; do
    local f="$work/turn-$i"
    awk -v name="${turn_names[$i]}" -v t="$(turn_median "$f" 1)" -v floor="$floor" \
      -v rss="$(turn_median "$f" 2)" -v faults="$(turn_median "$f" 3)" \
      -v vcs="$(turn_median "$f" 4)" -v ivcs="$(turn_median "$f" 5)" 'BEGIN {
        ratio = floor > 0 ? sprintf("%.2f", t / floor) : "-"
        printf "%-18s %9.3f %8s %8.0f %7.0f %6.0f %6.0f\n", name, t, ratio, rss / 1024, faults, vcs, ivcs }'
  done
}
