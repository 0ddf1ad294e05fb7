#!/usr/bin/env bash
# The injection canary: renders the scripts of two hostile states on the host (nothing
# runs there), then runs them inside a fresh sandbox node (e2e/node/canary.sh).
#
#   canary_test.sh GENERATOR NODE_TEST_ARGS...
set -euo pipefail
generator=$1
shift
dir=$(mktemp -d "${TMPDIR:-/tmp}/brenlo-canary.XXXXXX")
trap 'rm -rf "$dir"' EXIT
"$generator" "$dir"
status=0
bash "$@" --copy "$dir:/canary" -- e2e/node/canary.sh || status=$?
exit "$status"
