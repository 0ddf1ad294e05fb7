#!/usr/bin/env bash
# Builds and runs the live install log benchmark: a step printing many lines while
# 50 WebSocket viewers follow (10 of them never read), against nobody watching.
# Prints one line per figure.
# Usage: bench/run-install-log-stream.sh [build-dir] [lines] [rounds]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$here/bench/build-target.sh"
build_dir=${1:-$here/build}
build_bench_target "$build_dir" bench_install_log_stream
# The installer echoes its step lines to the console; only the figures are shown.
"$build_dir/bench/bench_install_log_stream" "${2:-100000}" "${3:-3}" 2>/dev/null | grep -E "^[a-z].*: "
