#!/usr/bin/env bash
# The client files read by the client programs: writes sample files on the host
# (nothing runs there), then reads them with wg-quick, wg and openvpn inside a fresh
# sandbox node (report/node/client_tools.sh).
#
#   client_tools_test.sh TOOL NODE_TEST_ARGS...
set -euo pipefail
tool=$1
shift
dir=$(mktemp -d "${TMPDIR:-/tmp}/brenlo-client-files.XXXXXX")
trap 'rm -rf "$dir"' EXIT
"$tool" --samples "$dir"
status=0
bash "$@" --copy "$dir:/client-files" -- report/node/client_tools.sh || status=$?
exit "$status"
