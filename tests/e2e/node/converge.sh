# Convergence of a second installation on an installed node (sourced).
#
# node_listing prints what must stay put: /etc, /opt, the unit files, with hashes;
# the firewall rules; the state of every service. Paths matched by a pattern of
# tests/e2e/converge.allow (made afresh by design, each with its reason) are left out.
# After the second installation the listing must be the same, no step that worked the
# first time may fail, and no service may be left stopped.

readonly CONVERGE_PATHS=(/etc /opt /usr/local/bin /usr/local/sbin /lib/systemd/system /usr/lib/systemd/system)
# What the sandbox itself and this test write.
readonly CONVERGE_OWN=(/etc/sandbox /etc/hostname /etc/hosts /etc/resolv.conf /var/lib/brenlo-e2e)

# allowed_patterns ALLOW_FILE: the path patterns of the allow-list and the sandbox's own.
allowed_patterns() {
  sed -e 's/#.*//' -e 's/[[:space:]]*$//' "$1" | grep -v '^$'
  printf '%s\n' "${CONVERGE_OWN[@]}"
}

# without_allowed ALLOW_FILE: filters listing lines whose path matches a pattern
# (a pattern names the path itself, or a folder with everything below it).
without_allowed() {
  local -a patterns
  mapfile -t patterns < <(allowed_patterns "$1")
  local line kind second fourth path pattern skip
  while IFS= read -r line; do
    read -r kind second _ fourth _ <<<"$line"
    path="$fourth"
    [[ "$kind" == hash || "$kind" == size ]] && path="$second"
    skip=false
    for pattern in "${patterns[@]}"; do
      # shellcheck disable=SC2053 # the pattern is a glob on purpose
      if [[ "$path" == $pattern || "$path" == $pattern/* ]]; then
        skip=true
        break
      fi
    done
    $skip || printf '%s\n' "$line"
  done
}

node_listing() {
  local allow="$1"
  echo "## files"
  hash_listing "${CONVERGE_PATHS[@]}" | without_allowed "$allow"
  echo "## firewall"
  firewall_rules
  echo "## services"
  systemctl list-units | grep -E ' (active|failed)$'
}

# check_converged BEFORE AFTER FAILED_BEFORE FAILED_AFTER: the second run changed
# nothing that should stay, and broke nothing that worked.
check_converged() {
  local before="$1" after="$2" failed_before="$3" failed_after="$4" id
  if [[ "$before" == "$after" ]]; then
    ok "a second installation changes nothing that should stay (files, rules, services)"
  else
    local -a difference
    mapfile -t difference < <(diff <(printf '%s\n' "$before") <(printf '%s\n' "$after") | head -n 60)
    not_ok "a second installation changes nothing that should stay (files, rules, services)" \
      "${difference[@]}" "(explain a path that is made afresh by design in tests/e2e/converge.allow)"
  fi
  for id in $failed_after; do
    if [[ " $failed_before " != *" $id "* ]]; then
      not_ok "step $id, which worked the first time, works the second time too"
    fi
  done
  local unit state
  while read -r unit state; do
    [[ "$state" == active ]] || continue
    expect_eq "service $unit is still active after the second installation" active "$(systemctl is-active "$unit")"
  done < <(sed -n '/^## services$/,$p' <<<"$before" | tail -n +2)
}
