#!/bin/sh
# Runs one phase of `make test` (mk/test.mk) with its output in a log of its own.
# usage: phase.sh <log-folder> <name> <command> [<argument>...]
# Writes <name>.log, and <name>.result: one line with the name, passed or failed, and the time
# the phase took, which is also printed when it ends. A failed phase's log is printed whole.
set -u
logs=$1
name=$2
shift 2

start=$(date +%s)
status=0
"$@" >"$logs/$name.log" 2>&1 </dev/null || status=$?
seconds=$(($(date +%s) - start))

if [ "$status" -eq 0 ]; then
  outcome=passed
else
  outcome="FAILED (exit status $status)"
  echo "======== $name failed; its log, $logs/$name.log:"
  cat "$logs/$name.log"
  echo "======== end of the log of $name"
fi
printf '%-16s %3d min %02d s   %s\n' "$name" $((seconds / 60)) $((seconds % 60)) "$outcome" \
  | tee "$logs/$name.result"
exit "$status"
