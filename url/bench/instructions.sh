#!/bin/sh
# Instructions per URL under callgrind, this library against ada-url, on the app and WPT inputs.
#   url/bench/instructions.sh <directory holding url_instructions>
# Each count is (instructions of 2N passes - those of N passes) / (N x inputs), which leaves out
# reading the data and the first use of ICU's and ada's tables. Callgrind counts the same on
# every run, so one run of each is enough.
set -eu
bin="$1/url_instructions"
count() {  # set parser passes
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$bin" "$1" "$2" "$3" 2>&1 |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
for set in app wpt; do
  n=$("$bin" "$set" none 1 | cut -d' ' -f1)
  passes=10
  [ "$set" = app ] && passes=100
  line="$set ($n URLs):"
  for parser in ours ada; do
    once=$(count "$set" "$parser" "$passes")
    twice=$(count "$set" "$parser" $((2 * passes)))
    line="$line $parser $(( (twice - once) / (passes * n) ))"
  done
  echo "$line instructions per URL"
done
