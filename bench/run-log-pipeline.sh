#!/usr/bin/env bash
# Builds and runs the log pipeline benchmark; prints one line per figure.
# Usage: bench/run-log-pipeline.sh [build-dir] [lines] [rounds]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$here/bench/build-target.sh"
build_dir=${1:-$here/build}
build_bench_target "$build_dir" bench_log_pipeline
"$build_dir/bench/bench_log_pipeline" "${2:-200000}" "${3:-3}"
