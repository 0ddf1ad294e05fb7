#!/usr/bin/env bash
# Runs one libFuzzer target for a while (or a number of executions) from the kept
# corpus, in a build folder of its own compiled by clang with the sanitizers.
#   fuzz/run.sh TARGET [SECONDS] [MAX_RUNS]
# TARGET: state_merge, template, tar_extract, answers_import or request_path.
# SECONDS defaults to 60; MAX_RUNS to 10000000 (the run stops at whichever comes first).
# The corpus grows in a work folder ($BRENLO_FUZZ_WORK, default
# /tmp/brenlo-fuzz-work/TARGET); the kept corpus in fuzz/corpus/TARGET is only read.
# Crashes, hangs and leaks are written there as crash-*, timeout-*, leak-*, oom-*.
# One process, at low priority: the machine is shared. Run as root, the target runs
# as "nobody" so that no bug can write anywhere but its own temporary folders.
set -euo pipefail

target=${1:?usage: fuzz/run.sh TARGET [SECONDS] [MAX_RUNS]}
seconds=${2:-60}
max_runs=${3:-10000000}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BRENLO_FUZZ_BUILD:-$root/build-fuzz}
work=${BRENLO_FUZZ_WORK:-/tmp/brenlo-fuzz-work/$target}

if [[ ! -d $root/fuzz/corpus/$target ]]; then
  echo "no such target: $target" >&2
  exit 2
fi
# clang and its libFuzzer runtime come from Debian like every other dependency.
"$root/scripts/install-deps.sh" clang libclang-rt-14-dev ninja-build
if [[ ! -f $build/build.ninja ]]; then
  launcher=()
  if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "${launcher[@]}" -DBRENLO_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
fi
# BRENLO_FUZZ_SKIP_BUILD=1 runs the executable as it is (built a moment ago).
if [[ ${BRENLO_FUZZ_SKIP_BUILD:-} != 1 ]]; then
  flock /tmp/brenlo-build.lock nice -n 10 cmake --build "$build" -j2 --target "fuzz_$target"
fi

case $target in
  tar_extract) max_len=65536 ;;
  template) max_len=16384 ;;
  *) max_len=8192 ;;
esac

mkdir -p "$work/corpus" "$work/artifacts" "$work/tmp"
run_as=()
if [[ $(id -u) == 0 ]]; then
  chown -R nobody:nogroup "$work"
  run_as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
export TMPDIR=$work/tmp
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
nice -n 10 "${run_as[@]}" "$build/fuzz/fuzz_$target" "$work/corpus" "$root/fuzz/corpus/$target" \
  -max_total_time="$seconds" -runs="$max_runs" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$work/artifacts/" -print_final_stats=1 || status=$?
# Whatever the target left in its temporary folder (a crash skips its clean-up).
leftover=$(find "$work/tmp" -mindepth 1 -maxdepth 1 | wc -l)
rm -rf "${work:?}/tmp"
echo "work folder: $work (corpus $(find "$work/corpus" -type f | wc -l) files, temporary entries left: $leftover)"
exit "$status"
