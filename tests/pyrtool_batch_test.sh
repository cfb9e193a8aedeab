#!/bin/sh
# pyrtool convert over many sources: the batch, its summary, JSON and exit
# status, resumed runs, busy folders, and the cluster recipes' slicing.
# Usage: pyrtool_batch_test.sh PATH_TO_PYRTOOL
. "$(dirname "$0")/cli_harness.sh"
scripts="$(dirname "$0")/../scripts"

# A dozen sources of mixed formats, one corrupt, one missing.
mkdir "$dir/src" "$dir/src/sub"
for sheet in "b1 120 80 24" "b2 300 200 8" "b3 90 60 24" "b4 250 170 8"; do
  set -- $sheet
  expect 0 "$pyrtool" sample "$dir/src/$1.bmp" --width "$2" --height "$3" --bits "$4"
done
expect 0 "$pyrtool" convert "$dir/src/b2.bmp" --out "$dir/seed" --cell 40 --quiet
for sheet in "p1.png 1" "t1.tif 1" "j1.jpg 1" "p2.png 2" "t2.tif 2"; do
  set -- $sheet
  expect 0 "$pyrtool" extract "$dir/seed" --level "$2" --out "$dir/src/$1"
done
cp "$dir/src/b1.bmp" "$dir/src/sub/b5.bmp"
head -c 300 "$dir/src/p1.png" >"$dir/src/bad.png"
good="b1.bmp b2.bmp b3.bmp b4.bmp p1.png t1.tif j1.jpg p2.png t2.tif sub/b5.bmp"
: >"$dir/list"
for name in $good bad.png gone.bmp; do echo "$dir/src/$name" >>"$dir/list"; done
stem() { basename "${1%.*}"; }
# wait_for COMMAND...: polls until it succeeds, for 20 s at most.
wait_for() {
  tries=0
  until "$@"; do
    tries=$((tries + 1))
    [ "$tries" -ge 2000 ] && fail "never came: $*" && return 1
    sleep 0.01
  done
}

# json_check FILE EXPR: EXPR (python, over `rows`, the parsed lines) holds.
json_check() {
  python3 -c "import json, sys
rows = [json.loads(l) for l in open(sys.argv[1])]
sys.exit(0 if ($2) else 1)" "$1" || fail "JSON: $2: $(cat "$1")"
}
status_of() { python3 -c "import json, sys
print(' '.join(sorted(r['status'] + ':' + r['source'].rsplit('/', 1)[1] for r in map(json.loads, open(sys.argv[1])) if r['status'] != sys.argv[2])))" "$1" "$2"; }

# The batch: each good source converted as alone, both bad ones reported,
# exit 1; with --json one object a line and the summary on stderr.
expect 1 "$pyrtool" convert --from-list "$dir/list" --out-template "$dir/pyr/{stem}" --cell 40 --json
cp "$dir/out" "$dir/batch.json"
json_check "$dir/batch.json" "len(rows) == 12 and sum(r['status'] == 'converted' for r in rows) == 10"
json_check "$dir/batch.json" "all(r['levels'] > 0 and r['bytes'] > 0 and r['error'] is None for r in rows if r['status'] == 'converted')"
json_check "$dir/batch.json" "sorted(r['source'].rsplit('/', 1)[1] for r in rows if r['status'] == 'failed') == ['bad.png', 'gone.bmp']"
json_check "$dir/batch.json" "[r['error'] for r in rows if r['status'] == 'failed'][1] == '$dir/src/gone.bmp: cannot open: No such file or directory'"
grep -qx "12 sources: 10 converted, 0 skipped, 2 failed in [0-9.]* s" "$dir/err" || fail "summary: $(cat "$dir/err")"
grep -q "^pyrtool: $dir/src/bad.png: " "$dir/err" || fail "no error for bad.png: $(cat "$dir/err")"
for name in $good; do
  expect 0 "$pyrtool" convert "$dir/src/$name" --out "$dir/single/$(stem "$name")" --cell 40 --quiet
  diff -r "$dir/single/$(stem "$name")" "$dir/pyr/$(stem "$name")" >/dev/null ||
    fail "$name: the batch wrote other bytes than a single conversion"
done
[ "$(ls "$dir/pyr" | tr '\n' ' ')" = "b1 b2 b3 b4 b5 j1 p1 p2 t1 t2 " ] || fail "batch folders: $(ls "$dir/pyr")"

# Rerun with --skip-existing: nothing converted. Then a touched source, a
# folder missing a level and one without levels are converted again, and
# only they.
expect 1 "$pyrtool" convert --from-list "$dir/list" --out-template "$dir/pyr/{stem}" --cell 40 --skip-existing
grep -qx "12 sources: 0 converted, 10 skipped, 2 failed in [0-9.]* s" "$dir/out" || fail "rerun: $(cat "$dir/out")"
grep -qx "$dir/src/b1.bmp -> $dir/pyr/b1  unchanged, skipped" "$dir/out" || fail "rerun line: $(cat "$dir/out")"
touch -d '2001-02-03 04:05:06' "$dir/src/b3.bmp"
rm "$dir/pyr/b2/2.pyr"
rm "$dir/pyr/t1/"*.pyr
expect 1 "$pyrtool" convert --from-list "$dir/list" --out-template "$dir/pyr/{stem}" --cell 40 --skip-existing --json
[ "$(status_of "$dir/out" skipped)" = "converted:b2.bmp converted:b3.bmp converted:t1.tif failed:bad.png failed:gone.bmp" ] ||
  fail "after touching b3 and damaging b2, t1: $(status_of "$dir/out" skipped)"
diff -r "$dir/single/b2" "$dir/pyr/b2" >/dev/null || fail "b2 was not made whole again"
grep -q "^mtime-ns 981173106000000000$" "$dir/pyr/b3/bmp2pyr-source.txt" || fail "b3's record: $(cat "$dir/pyr/b3/bmp2pyr-source.txt")"

# --fail-fast stops at the first failure; the rest are not tried.
expect 1 "$pyrtool" convert "$dir/src/b1.bmp" "$dir/src/bad.png" "$dir/src/b3.bmp" --out-template "$dir/ff/{stem}" --fail-fast
grep -qx "3 sources: 1 converted, 0 skipped, 1 failed, 1 not tried (--fail-fast) in [0-9.]* s" "$dir/out" ||
  fail "--fail-fast: $(cat "$dir/out")"
[ "$(ls "$dir/ff")" = b1 ] || fail "--fail-fast: $(ls "$dir/ff")"

# Usage errors exit 2 before anything is converted: folders that clash,
# placeholders the template does not know, --out for several sources, lists
# that cannot be read or name nothing.
: >"$dir/empty-list"
for case in "{stem} twice: $dir/src/b1.bmp $dir/src/sub/b1.bmp --out-template $dir/u/{stem}" \
            "one folder: $dir/src/b1.bmp $dir/src/b3.bmp --out-template $dir/u/all" \
            "same source: $dir/src/b1.bmp $dir/src/b1.bmp" \
            "unknown: $dir/src/b1.bmp --out-template $dir/u/{page}" \
            "unclosed: $dir/src/b1.bmp --out-template $dir/u/{stem" \
            "--out: $dir/src/b1.bmp $dir/src/b3.bmp --out $dir/u" \
            "both: $dir/src/b1.bmp --out $dir/u --out-template $dir/u/{stem}" \
            "no list: --from-list $dir/no-such-list --out-template $dir/u/{stem}" \
            "empty list: --from-list $dir/empty-list --out-template $dir/u/{stem}"; do
  cp "$dir/src/b1.bmp" "$dir/src/sub/b1.bmp"
  # shellcheck disable=SC2086
  expect 2 "$pyrtool" convert ${case#*: }
  [ -e "$dir/u" ] && fail "usage error ${case%%:*} made $dir/u"
  [ -s "$dir/err" ] || fail "usage error ${case%%:*} said nothing"
done
expect 2 "$pyrtool" convert "$dir/src/b1.bmp" "$dir/src/sub/b1.bmp" --out-template "$dir/u/{stem}"
grep -qx "pyrtool: $dir/src/sub/b1.bmp: its output folder $dir/u/b1 is also that of $dir/src/b1.bmp; the template needs a placeholder that tells them apart" "$dir/err" ||
  fail "clash message: $(cat "$dir/err")"

# --from-list after the sources given, from a file or standard input;
# {index}, {name} and {dir}; --quiet prints nothing on success.
printf '%s\n\n%s\n' "$dir/src/b3.bmp" "$dir/src/p2.png" >"$dir/list2"
expect 0 "$pyrtool" convert "$dir/src/b1.bmp" --from-list "$dir/list2" --out-template "$dir/l/{index}-{name}" --cell 40 --quiet
[ -s "$dir/out" ] || [ -s "$dir/err" ] && fail "--quiet printed: $(cat "$dir/out" "$dir/err")"
[ "$(ls "$dir/l" | tr '\n' ' ')" = "1-b1.bmp 2-b3.bmp 3-p2.png " ] || fail "list and {index}-{name}: $(ls "$dir/l")"
printf '%s\n' "$dir/src/b4.bmp" "$dir/src/sub/b5.bmp" |
  "$pyrtool" convert --from-list - --out-template "{dir}/pyr-{stem}" --cell 40 >"$dir/out" 2>"$dir/err" ||
  fail "--from-list -: $(cat "$dir/err")"
diff -r "$dir/single/b5" "$dir/src/sub/pyr-b5" >/dev/null || fail "{dir}: $(ls "$dir/src/sub")"
grep -qx "2 sources: 2 converted, 0 skipped, 0 failed in [0-9.]* s" "$dir/out" || fail "list from stdin: $(cat "$dir/out")"

# A killed batch, rerun with --skip-existing, converts only what it had not
# finished: every folder with a record is skipped, every other converted.
mkdir "$dir/kill"
for n in 1 2 3 4 5 6; do
  expect 0 "$pyrtool" sample "$dir/kill/k$n.bmp" --width 1500 --height 1000
done
"$pyrtool" convert "$dir/kill/"k*.bmp --out-template "$dir/kill/{stem}" --jobs 1 >"$dir/out" 2>"$dir/err" &
pid=$!
wait_for [ -e "$dir/kill/k1/bmp2pyr-source.txt" ]
kill -TERM "$pid"
wait "$pid"
if [ $? = 1 ]; then
  grep -q "not tried (interrupted)" "$dir/out" || fail "killed batch: $(cat "$dir/out" "$dir/err")"
fi
done_before=$(ls "$dir/kill/"*/bmp2pyr-source.txt | wc -l)
expect 0 "$pyrtool" convert "$dir/kill/"k*.bmp --out-template "$dir/kill/{stem}" --skip-existing
grep -qx "6 sources: $((6 - done_before)) converted, $done_before skipped, 0 failed in [0-9.]* s" "$dir/out" ||
  fail "rerun after a kill ($done_before done before): $(cat "$dir/out")"
for n in 1 2 3 4 5 6; do
  expect 0 "$pyrtool" info "$dir/kill/k$n"
done

# A folder another conversion is writing: with --no-wait its source fails at
# once and the others convert; without, it waits until the others are done.
if command -v flock >/dev/null 2>&1; then
  mkdir -p "$dir/busy/b2"
  flock "$dir/busy/b2" sh -c ": >'$dir/locked'; until [ -e '$dir/release' ]; do sleep 0.02; done" &
  holder=$!
  wait_for [ -e "$dir/locked" ]
  expect 1 "$pyrtool" convert "$dir/src/b1.bmp" "$dir/src/b2.bmp" "$dir/src/b3.bmp" --out-template "$dir/busy/{stem}" --cell 40 --no-wait --json
  grep -qx "pyrtool: $dir/busy/b2: another conversion is writing into this folder" "$dir/err" ||
    fail "--no-wait: $(cat "$dir/err")"
  [ "$(status_of "$dir/out" converted)" = "failed:b2.bmp" ] || fail "--no-wait: $(cat "$dir/out")"
  "$pyrtool" convert "$dir/src/b1.bmp" "$dir/src/b2.bmp" "$dir/src/b4.bmp" --out-template "$dir/busy/{stem}" \
    --cell 40 --skip-existing >"$dir/out" 2>"$dir/err" &
  pid=$!
  wait_for grep -q "waiting for another conversion into $dir/busy/b2" "$dir/err"
  # The others are done while it waits.
  [ "$(cut -d' ' -f1 "$dir/out" | tr '\n' ' ')" = "$dir/src/b1.bmp $dir/src/b4.bmp " ] ||
    fail "while waiting: $(cat "$dir/out")"
  : >"$dir/release"
  wait "$holder"
  wait "$pid" || fail "waiting batch: exit $?: $(cat "$dir/err")"
  grep -qx "3 sources: 2 converted, 1 skipped, 0 failed in [0-9.]* s" "$dir/out" || fail "waiting batch: $(cat "$dir/out")"
  diff -r "$dir/single/b2" "$dir/busy/b2" >/dev/null || fail "the waiting source's folder"
fi

# On a terminal, the batch's line (sources done, the current one) above the bar.
if command -v script >/dev/null 2>&1; then
  script -qec "'$pyrtool' convert '$dir/src/b1.bmp' '$dir/src/b3.bmp' --out-template '$dir/tty/{stem}' --cell 10" \
    /dev/null >"$dir/tty.txt" 2>&1
  tr '\r' '\n' <"$dir/tty.txt" | grep -q "^1 of 2 done, now b3.bmp  0:00 elapsed, " ||
    fail "no batch line on a terminal: $(cat -v "$dir/tty.txt")"
  tr '\r' '\n' <"$dir/tty.txt" | grep -q "tiles .* elapsed" || fail "no bar under the batch line"
fi

# The cluster recipes: several processes over slices of one list make the
# same folders as one process. GNU parallel where installed, else the same
# split by xargs; the Slurm script's slices as three array tasks would run.
grep -v 'bad.png\|gone.bmp' "$dir/list" >"$dir/good-list"
if command -v parallel >/dev/null 2>&1; then
  parallel -j 2 "'$pyrtool'" convert {} --jobs 1 --out-template "'$dir/par/{stem}'" --cell 40 --quiet \
    :::: "$dir/good-list" || fail "GNU parallel run"
else
  tr '\n' '\0' <"$dir/good-list" |
    xargs -0 -P 2 -n 1 "$pyrtool" convert --jobs 1 --out-template "$dir/par/{stem}" --cell 40 --quiet ||
    fail "xargs -P 2 run"
fi
diff -r "$dir/pyr" "$dir/par" >/dev/null || fail "two processes made other folders than one"
for task in 1 2 3; do
  SLURM_ARRAY_TASK_ID=$task SLURM_ARRAY_TASK_MIN=1 SLURM_ARRAY_TASK_COUNT=3 PYRTOOL=$pyrtool \
    bash "$scripts/convert_series.sbatch" "$dir/good-list" "$dir/slurm/{stem}" --cell 40 --quiet ||
    fail "array task $task"
done
diff -r "$dir/pyr" "$dir/slurm" >/dev/null || fail "the array's slices made other folders than one process"

finish pyrtool_batch
