# Running rendered step scripts in the node (sourced by the node scripts that check
# steps one by one). STEPS is the folder the scripts were copied to, RESULTS the
# results folder.

# run_step SET ID LABEL: runs STEPS/SET/ID.sh; its output is kept in the results.
run_step() {
  local set=$1 id=$2 label=$3 log status=0
  log="$RESULTS/$set-$id-$label.log"
  bash "$STEPS/$set/$id.sh" >"$log" 2>&1 </dev/null || status=$?
  echo "# $set/$id ($label) ended with status $status"
  return "$status"
}

# log_of SET-ID-LABEL: what that run printed.
log_of() { cat "$RESULTS/$1.log" 2>/dev/null; }
