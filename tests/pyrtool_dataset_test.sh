#!/bin/sh
# pyrtool dataset on a small dataset written here: the summary, the JSON and
# the exit status for a folder that is not there.
# Usage: pyrtool_dataset_test.sh PATH_TO_PYRTOOL
. "$(dirname "$0")/cli_harness.sh"

# Writes the bytes given as hex pairs.
hex() {
  for b in "$@"; do
    printf "\\$(printf '%03o' "0x$b")"
  done
}

# Header 1..5, objectCount 7, semCount 2, sem2Count 0, -1, ndpsSize 11,
# cellsPerRow 2; then one row: a cell holding 10 and 11, an empty cell.
hex 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05 00 00 00 07 00 00 00 \
    02 00 00 00 00 00 00 00 ff ff ff ff 0b 00 00 00 02 00 00 00 \
    02 00 00 00 0a 00 00 00 0b 00 00 00 00 00 00 00 >"$dir/struct.dat"
hex 05 00 07 00 02 00 2a 00 00 00 03 00 64 00 00 00 c8 00 00 00 \
    2c 01 00 00 90 01 00 00 >"$dir/met.dat"
hex 09 00 00 00 >"$dir/pan_num.dat"
hex 03 0a 00 00 00 14 00 00 00 41 42 43 00 01 00 00 00 02 00 00 00 >"$dir/sem.dat"
# No sem2.dat. The second name is the Cyrillic letter Pe (cp1251 CF), cut
# short by a zero byte.
hex 07 00 02 4f 4b 0c 00 03 cf 00 42 >"$dir/ndps.dat"

expected_summary="folder: $dir
headerValue1: 1
headerValue2: 2
headerValue3: 3
headerValue4: 4
headerValue5: 5
objectCount: 1
semCount: 2
sem2Count: 0
headerValue9: -1
ndpsSize: 11
cellsPerRow: 2
structRowCount: 1
pointTotal: 2
ndps: 2"
summary=$("$pyrtool" dataset "$dir")
status=$?
[ "$status" -eq 0 ] || fail "summary: exit status $status"
[ "$summary" = "$expected_summary" ] || fail "summary:
$summary"

expected_json='{"headerValue1":1,"headerValue2":2,"headerValue3":3,"headerValue4":4,"headerValue5":5,'\
'"objectCount":1,"semCount":2,"sem2Count":0,"headerValue9":-1,"ndpsSize":11,"cellsPerRow":2,'\
'"structRowCount":1,"pointTotal":2,"structTable":[[[10,11],[]]],'\
'"objects":[{"panNum":9,"metValue1":5,"metValue2":7,"pointCount":2,"metValue4":42,"metValue5":3,'\
'"points":[[100,200],[300,400]]}],'\
'"semTable":[{"textLength":3,"value1":10,"value2":20,"text":{"hex":"414243","cp1251":"ABC"}},'\
'{"textLength":0,"value1":1,"value2":2,"text":{"hex":"","cp1251":""}}],"sem2Table":[],'\
'"ndps":[{"code":7,"textLength":2,"name":{"hex":"4f4b","cp1251":"OK"}},'\
'{"code":12,"textLength":3,"name":{"hex":"cf","cp1251":"П"}}]}'
json=$("$pyrtool" dataset --json "$dir/")
status=$?
[ "$status" -eq 0 ] || fail "json: exit status $status"
[ "$json" = "$expected_json" ] || fail "json:
$json"

for bad in "$dir/missing" "$dir/met.dat"; do
  err=$("$pyrtool" dataset "$bad" 2>&1 >/dev/null)
  status=$?
  [ "$status" -eq 1 ] || fail "$bad: exit status $status, expected 1"
  case "$err" in
    "pyrtool: $bad: "*) ;;
    *) fail "$bad: message: $err" ;;
  esac
done
err=$("$pyrtool" dataset "$dir/missing" 2>&1 >/dev/null)
[ "$err" = "pyrtool: $dir/missing: no such folder" ] || fail "missing folder: message: $err"

finish "pyrtool dataset"
