#!/usr/bin/env bash
# Installs what is missing, configures once and builds: the given targets, or
# everything (the installer, its tests and the release executable) when none are given.
#   scripts/build.sh BUILD_DIR [TARGET...]
set -euo pipefail
build_dir=${1:-build}
shift || true
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/scripts/install-deps.sh"
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$build_dir" -j"$(nproc)" "${targets[@]}"
