#!/usr/bin/env bash
# Inside the sandbox node: a whole installation driven over the wizard API with the
# profile, the generic checks, the checks of every step family that completed, and a
# second installation that must converge. Prints ok / not ok lines.
#
#   install.sh TESTS_DIR RESULTS_DIR [NAME=VALUE...]
#
# The NAME=VALUE arguments go into the installer's environment.
# shellcheck disable=SC2119 # start_installer and install_and_wait take optional arguments
set -uo pipefail

TESTS="$1"
RESULTS="$2"
INSTALLER_ENV=("${@:3}")
# shellcheck source=SCRIPTDIR/../../sandbox/assert.sh
source "$TESTS/sandbox/assert.sh"
# shellcheck source=SCRIPTDIR/../../sandbox/host_guard.sh
source "$TESTS/sandbox/host_guard.sh"
# shellcheck source=SCRIPTDIR/installer.sh
source "$TESTS/e2e/node/installer.sh"
# shellcheck source=SCRIPTDIR/generic_checks.sh
source "$TESTS/e2e/node/generic_checks.sh"
# shellcheck source=SCRIPTDIR/family_checks.sh
source "$TESTS/e2e/node/family_checks.sh"
# shellcheck source=SCRIPTDIR/converge.sh
source "$TESTS/e2e/node/converge.sh"

readonly PROFILE="$TESTS/e2e/profile.json"
readonly ALLOW="$TESTS/e2e/converge.allow"

keep_artefacts() {
  local name
  for name in "$E2E_WORK/status.json" "$E2E_WORK/state.json" "$E2E_WORK/installer.out" "$E2E_WORK/installer.err" "$PROGRESS_FILE" \
    "$JOURNAL_FILE" /var/log/sandbox/*.log; do
    [[ -e "$name" ]] && cp "$name" "$RESULTS/" 2>/dev/null
  done
}

# install_once TITLE: starts the installer, sends the profile, installs and checks.
install_once() {
  local title="$1" started=$SECONDS
  echo "# $title"
  if ! start_installer ${INSTALLER_ENV[@]+"${INSTALLER_ENV[@]}"}; then
    not_ok "$title: the installer starts and serves its API on the node's loopback"
    return 1
  fi
  expect_cmd "$title: login over the API" api_login
  expect_cmd "$title: the profile is accepted step by step" post_profile "$PROFILE"
  if ! install_and_wait; then
    not_ok "$title: the installation ends"
    return 1
  fi
  ok "$title: the installation ran to its end in $((SECONDS - started)) s"
  run_generic_checks "$PROFILE"
}

failed_steps() {
  jq -r '(.failed // [])[].id' "$PROGRESS_FILE" 2>/dev/null | tr '\n' ' '
}

main() {
  local units_before
  units_before="$(unit_file_hashes)"
  if ! install_once "first installation"; then
    keep_artefacts
    return 1
  fi
  check_written_units "$units_before"
  run_family_checks "$TESTS/e2e/checks"
  local before failed_before
  before="$(node_listing "$ALLOW")"
  failed_before="$(failed_steps)"
  stop_installer
  keep_artefacts

  # The same answers once more. Without its progress file the installer runs every
  # step again instead of skipping the completed ones, as a repair run would.
  rm -f "$PROGRESS_FILE"
  install_once "second installation" || return 1
  check_converged "$before" "$(node_listing "$ALLOW")" "$failed_before" "$(failed_steps)"
  stop_installer
  return 0
}

main
status=$?
echo "node: $pass_count passed, $fail_count failed"
exit "$status"
