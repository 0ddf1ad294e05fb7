#!/usr/bin/env bash
# Sourced by the run-*.sh scripts: installs what is missing, configures the build
# folder once and builds one benchmark target.
# Usage: build_bench_target <build-dir> <target>
build_bench_target() {
  local build_dir=$1 target=$2
  local here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  "$here/scripts/install-deps.sh"
  if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build "$build_dir" --target "$target" -j2 >/dev/null
}
