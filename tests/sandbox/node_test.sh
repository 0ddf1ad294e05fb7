#!/usr/bin/env bash
# A test that runs a script inside a fresh sandbox node and checks that the host is
# the same afterwards.
#
#   node_test.sh [--cache DEFAULT_CACHE] [--copy SRC:DEST]... [--] SCRIPT [ARGS...]
#
# SCRIPT is a path below the repository's tests/ folder. It runs in the node as
# "bash /brenlo-tests/SCRIPT /brenlo-tests /results ARGS...", with tests/ visible
# read-only at /brenlo-tests and a results folder writable at /results, and prints
# ok / not ok lines (assert.sh). This script adds its checks of the host, prints the
# "N passed, N failed" summary and fails when anything failed. Exit status 77
# (skipped) when the sandbox cannot be prepared on this machine.
set -uo pipefail

HERE="$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")"
readonly TESTS="$HERE/.."
# shellcheck source=SCRIPTDIR/assert.sh
source "$HERE/assert.sh"
# shellcheck source=SCRIPTDIR/host_guard.sh
source "$HERE/host_guard.sh"

default_cache=""
copies=()
while (($#)); do
  case "$1" in
    --cache) default_cache="$2"; shift ;;
    --copy) copies+=(--copy "$2"); shift ;;
    --) shift; break ;;
    *) break ;;
  esac
  shift
done
script="$1"
shift

root_status=0
ROOT="$("$HERE/prepare" "$default_cache")" || root_status=$?
((root_status == 0)) || exit "$root_status"

results="$(mktemp -d "${TMPDIR:-/tmp}/brenlo-node-test.XXXXXX")"
output="$results/node.out"
host_before="$(host_state)"
started=$SECONDS
node_status=0
# shellcheck disable=SC2016 # expanded in the node
"$HERE/run" --root "$ROOT" ${copies[@]+"${copies[@]}"} \
  --bind "$(readlink -f "$TESTS"):/brenlo-tests" --bind-rw "$results:/results" \
  -- bash -c 'readlink /proc/self/ns/pid >/results/pid-ns && readlink /proc/self/ns/net >/results/net-ns &&
    exec bash "$@"' node "/brenlo-tests/$script" /brenlo-tests /results "$@" >"$output" 2>&1 || node_status=$?
cat "$output"
echo "# the node's part took $((SECONDS - started)) s"

passed=$(grep -c '^ok - ' "$output")
failed=$(grep -c '^not ok - ' "$output")
if ((node_status != 0)) && ((failed == 0)); then
  echo "not ok - the node's part ended with status $node_status"
  failed=1
fi

# The host after the run: the same files, firewall, links, routes and knobs; no process
# of the node's namespaces left; the cached root untouched.
compare_host_state "the host is unchanged (files, firewall, links, routes, kernel knobs)" "$host_before"
for kind in pid net; do
  if [[ -s "$results/$kind-ns" ]]; then
    expect_eq "no process of the node's $kind namespace is left" "" \
      "$(host_processes_in_namespace "$kind" "$(cat "$results/$kind-ns")")"
  else
    not_ok "the node reported its $kind namespace"
  fi
done
expect_eq "the cached root is untouched" "" "$(find "$ROOT/results" "$ROOT/brenlo-tests" "$ROOT/var/log/sandbox" \
  "$ROOT/run/sandbox" "$ROOT/var/lib/brenlo-installer" -maxdepth 0 2>/dev/null)"

passed=$((passed + pass_count))
failed=$((failed + fail_count))
if ((failed == 0)); then
  rm -rf "$results"
else
  echo "# the node's artefacts are kept in $results"
fi
echo "$passed passed, $failed failed"
((failed == 0))
