#!/usr/bin/env bash
# The services node test: stand-ins for telemt, docker and dnscrypt-proxy with their
# pins, the step scripts rendered on the host with those pins (nothing runs there),
# then run in a fresh sandbox node (e2e/node/services.sh).
#
#   services_test.sh GENERATOR STANDINS_SCRIPT NODE_TEST_ARGS...
set -euo pipefail
generator=$1
standins=$2
shift 2
dir=$(mktemp -d "${TMPDIR:-/tmp}/brenlo-services.XXXXXX")
trap 'rm -rf "$dir"' EXIT
python3 "$standins" "$dir"
BRENLO_RUNTIME_SUMS="$dir/sums.txt" "$generator" "$dir"
status=0
bash "$@" --copy "$dir:/svc" -- e2e/node/services.sh || status=$?
exit "$status"
