#!/usr/bin/env bash
# Inside the sandbox node: the scripts an installation of two hostile states would
# run (written by brenlo-canary-scripts into /canary), run for real, in plan order.
# Every hostile value holds commands that create /brenlo-canary-N; none may exist
# afterwards. The scripts of the state with hostile text only in accepted fields must
# all run to their end.
#
#   canary.sh TESTS_DIR RESULTS_DIR
set -uo pipefail

TESTS="$1"
RESULTS="$2"
# shellcheck source=SCRIPTDIR/../../sandbox/assert.sh
source "$TESTS/sandbox/assert.sh"

readonly STEPS="users harden system wireguard openvpn_tcp openvpn_udp ufw"

run_set() {
  local set=$1 id status
  while read -r id; do
    [[ " $STEPS " == *" $id "* ]] || continue
    status=0
    bash "/canary/$set/$id.sh" >"$RESULTS/$set-$id.log" 2>&1 </dev/null || status=$?
    echo "# $set/$id ended with status $status"
    if [[ "$set" == accepted ]]; then
      if ((status == 0)); then
        ok "accepted/$id runs to its end with hostile text in its free-text fields"
      else
        not_ok "accepted/$id runs to its end with hostile text in its free-text fields" "$(tail -n 5 "$RESULTS/$set-$id.log")"
      fi
    fi
  done <"/canary/$set/plan.txt"
}

# Each step of the first set renders; in the second, each is refused by name.
for id in $STEPS; do
  expect_cmd "accepted/$id renders" test -s "/canary/accepted/$id.sh"
  expect_contains "all/$id is refused before anything runs" "$id: " "$(cat /canary/all/errors.txt)"
done
cp /canary/accepted/errors.txt "$RESULTS/accepted-errors.txt"
cp /canary/all/errors.txt "$RESULTS/all-errors.txt"

run_set accepted
run_set all

canaries=$(find / -xdev -maxdepth 1 -name 'brenlo-canary-*' 2>/dev/null)
expect_eq "no hostile value ever ran as a command" "" "$canaries"
# The hostile texts themselves did arrive where they are data.
expect_contains "the hostile password is the account's password" '$' "$(getent shadow canary | cut -d: -f2)"
# shellcheck disable=SC2016  # the literal text, not an expansion
expect_contains "the hostile peer name is a comment of the WireGuard file" '# x$(touch /brenlo-canary-' \
  "$(cat /etc/wireguard/wg0.conf 2>/dev/null)"
