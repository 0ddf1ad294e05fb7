#!/usr/bin/env bash
# The TLS node test: stand-in runtimes and their pinned checksums, the step scripts
# rendered on the host with those pins (nothing runs there), then run in a fresh
# sandbox node (e2e/node/tls.sh).
#
#   tls_test.sh GENERATOR RUNTIMES_SCRIPT NODE_TEST_ARGS...
set -euo pipefail
generator=$1
runtimes=$2
shift 2
dir=$(mktemp -d "${TMPDIR:-/tmp}/brenlo-tls.XXXXXX")
trap 'rm -rf "$dir"' EXIT
python3 "$runtimes" "$dir"
BRENLO_RUNTIME_SUMS="$dir/sums.txt" "$generator" "$dir"
status=0
bash "$@" --copy "$dir:/tls" -- e2e/node/tls.sh || status=$?
exit "$status"
