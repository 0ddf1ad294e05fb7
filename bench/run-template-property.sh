#!/usr/bin/env bash
# Runs the template engine's injection property (random templates with hostile values,
# each rendered script run by bash with a canary command on PATH) for many more
# templates than `make test` does. Prints the count tried and the time it took.
# Usage: bench/run-template-property.sh [build-dir] [templates]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$here/bench/build-target.sh"
build_dir=${1:-$here/build}
count=${2:-20000}
export BRENLO_TEMPLATE_PROPERTY_SEED=${BRENLO_TEMPLATE_PROPERTY_SEED:-$RANDOM}
echo "seed $BRENLO_TEMPLATE_PROPERTY_SEED"
build_bench_target "$build_dir" unit_template
start=$(date +%s)
BRENLO_TEMPLATE_PROPERTY_COUNT=$count "$build_dir/tests/unit_template" \
  --gtest_filter='TemplateInjectionProperty.*' --gtest_brief=1
echo "template property: $count random templates in $(($(date +%s) - start)) s, no canary call"
