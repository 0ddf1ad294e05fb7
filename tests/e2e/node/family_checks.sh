# The checks of each step family, run on the node after an installation (sourced).
#
# tests/e2e/checks/FAMILY.sh checks what the steps of one family promise, with the
# node's own tools. Its first lines name the step ids it covers:
#
#   # steps: openvpn_tcp openvpn_udp
#
# It runs when at least one of them completed; COMPLETED_STEPS holds the completed
# ids, blank-separated. It sources assert.sh and prints ok / not ok lines.

# run_family_checks CHECKS_DIR: runs each family's checks whose steps completed.
run_family_checks() {
  local dir="$1" check steps id ran=0
  local completed
  completed="$(jq -r '(.completed // []) | join(" ")' "$PROGRESS_FILE")"
  for check in "$dir"/*.sh; do
    [[ -e "$check" ]] || continue
    steps="$(sed -n 's/^# steps: *//p' "$check" | head -n 1)"
    for id in $steps; do
      if [[ " $completed " == *" $id "* ]]; then
        echo "# family checks: $(basename "$check" .sh)"
        COMPLETED_STEPS="$completed" bash "$check" || not_ok "$(basename "$check") ended with an error"
        ran=$((ran + 1))
        break
      fi
    done
  done
  ((ran > 0)) || echo "# no family check ran: no check script covers a completed step"
}
