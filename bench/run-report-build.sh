#!/usr/bin/env bash
# Builds and runs the report benchmark; prints one line per figure.
# Usage: bench/run-report-build.sh [build-dir] [peers] [rounds] [page.html]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$here/bench/build-target.sh"
build_dir=${1:-$here/build}
build_bench_target "$build_dir" bench_report_build
"$build_dir/bench/bench_report_build" "${2:-200}" "${3:-20}" ${4:+"$4"}
