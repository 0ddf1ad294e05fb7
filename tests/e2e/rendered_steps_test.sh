#!/usr/bin/env bash
# A node test of step scripts rendered on the host: stand-ins for what the steps
# download, with their pins; the scripts rendered with those pins (nothing runs on the
# host); then a fresh sandbox node runs them with NODE_SCRIPT, the folder copied to
# /MOUNT.
#
#   rendered_steps_test.sh GENERATOR STANDINS_SCRIPT MOUNT NODE_SCRIPT NODE_TEST_ARGS...
set -euo pipefail
generator=$1
standins=$2
mount=$3
node_script=$4
shift 4
dir=$(mktemp -d "${TMPDIR:-/tmp}/brenlo-steps.XXXXXX")
trap 'rm -rf "$dir"' EXIT
python3 "$standins" "$dir"
BRENLO_RUNTIME_SUMS="$dir/sums.txt" "$generator" "$dir"
status=0
bash "$@" --copy "$dir:/$mount" -- "$node_script" || status=$?
exit "$status"
