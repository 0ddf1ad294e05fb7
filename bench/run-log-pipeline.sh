#!/usr/bin/env bash
# Builds and runs the log pipeline benchmark; prints one line per figure.
# Usage: bench/run-log-pipeline.sh [build-dir] [lines] [rounds]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-$here/build}
lines=${2:-200000}
rounds=${3:-3}
"$here/scripts/install-deps.sh"
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build_dir" --target bench_log_pipeline -j2 >/dev/null
"$build_dir/bench/bench_log_pipeline" "$lines" "$rounds"
