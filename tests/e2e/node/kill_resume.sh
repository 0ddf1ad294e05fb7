#!/usr/bin/env bash
# Inside the sandbox node: an installation killed with SIGKILL at several points
# resumes where it stopped. Each round starts the installer, sends the profile, starts
# the installation and kills the installer with everything it started at one point:
# during a step's script, right after a step was recorded as done, and while the
# progress file is being written. After each kill the progress file is valid; the next
# round must skip every step recorded as done and run none of them again. A last
# round runs to the end and completes the whole plan.
#
#   kill_resume.sh TESTS_DIR RESULTS_DIR
#
# Run with the stand-in-steps build of the installer (INSTALLER_BIN), whose steps
# without work of their own in this build are bash scripts that take a second.
# shellcheck disable=SC2119 # start_installer and install_and_wait take optional arguments
set -uo pipefail

TESTS="$1"
RESULTS="$2"
# shellcheck source=SCRIPTDIR/../../sandbox/assert.sh
source "$TESTS/sandbox/assert.sh"
# shellcheck source=SCRIPTDIR/installer.sh
source "$TESTS/e2e/node/installer.sh"
# shellcheck source=SCRIPTDIR/generic_checks.sh
source "$TESTS/e2e/node/generic_checks.sh"

readonly PROFILE="$TESTS/e2e/profile.json"
readonly STEP_RECORD="$E2E_WORK/steps.log"
readonly KILL_POINTS=(during-script after-step-done during-progress-write during-script after-step-done)

completed_ids() {
  jq -r '(.completed // [])[]' "$PROGRESS_FILE" 2>/dev/null | sort
}

completed_count() {
  jq -r '(.completed // []) | length' "$PROGRESS_FILE" 2>/dev/null || echo 0
}

# grep -c prints 0 and fails when nothing matches: take its count, not its status.
begun_count() {
  local count
  count="$(grep -c '^begin ' "$STEP_RECORD" 2>/dev/null)" || true
  echo "${count:-0}"
}

# wait_for_kill_point POINT: returns when the installation has reached it.
wait_for_kill_point() {
  local point="$1" tries=0
  case "$point" in
    during-script)
      local begun
      begun="$(begun_count)"
      # The steps before the first stand-in do their real work first (a minute or two).
      until (($(begun_count) > begun)); do
        ((tries++ < 4800)) || return 1
        sleep 0.05
      done
      sleep 0.3
      ;;
    after-step-done)
      local done_before
      done_before="$(completed_count)"
      until (($(completed_count) > done_before)); do
        ((tries++ < 12000)) || return 1
        sleep 0.01
      done
      ;;
    during-progress-write)
      # The kill comes from the watcher itself, the moment the file appears.
      inotifywait -q -q -t 60 -e create --include 'progress\.json\.tmp$' "$(dirname "$PROGRESS_FILE")" &&
        kill -KILL -- "-$INSTALLER_PID"
      ;;
  esac
}

# save_status_once_running: keeps the status answer in status.json once the run has
# passed over the steps done before (its first step has started).
save_status_once_running() {
  local tries=0
  until api_to "$E2E_WORK/status.json" GET /api/install/status &&
    jq -e '[.log_buf[] | select(.text | startswith("▶ "))] | length > 0' "$E2E_WORK/status.json" >/dev/null; do
    ((tries++ < 200)) || return 1
    sleep 0.05
  done
}

start_round() {
  local round="$1"
  echo "round $round" >>"$STEP_RECORD"
  # The panels and the firewall run stand-ins: steps that take a known time, whose
  # scripts record when they begin and end.
  start_installer BRENLO_E2E_STEP_RECORD="$STEP_RECORD" BRENLO_E2E_STEP_SECONDS=1 \
    BRENLO_E2E_STANDIN_STEPS="wgadmin webadmin serveradmin firewall" || return 1
  api_login && post_profile "$PROFILE"
}

# steps_begun_in ROUND: the steps whose script began in that round.
steps_begun_in() {
  awk -v round="round $1" '$0 == round { on = 1; next } /^round / { on = 0 } on && $1 == "begin" { print $2 }' \
    "$STEP_RECORD" | sort -u
}

# check_resumed ROUND DONE_BEFORE: the round ran none of the steps done before it and
# logged each of them as skipped (in the status answer kept in status.json).
check_resumed() {
  local round="$1" done_before="$2" id
  local repeated
  repeated="$(comm -12 <(printf '%s\n' "$done_before") <(steps_begun_in "$round") | tr '\n' ' ')"
  expect_eq "round $round runs no step completed before" "" "${repeated% }"
  for id in $done_before; do
    expect_eq "round $round logs $id as done before" 1 "$(jq --arg id "$id" \
      '[.log_buf[] | select(.step == $id and (.text | startswith("↷ ")))] | length' "$E2E_WORK/status.json")"
  done
}

kill_round() {
  local round="$1" point="$2" done_before="$3"
  start_round "$round" || { not_ok "round $round: the installer starts and takes the profile"; return 1; }
  mkdir -p "$(dirname "$PROGRESS_FILE")"
  if [[ "$point" == during-progress-write ]]; then
    # The watch must stand before the installation starts writing.
    wait_for_kill_point "$point" &
    local watcher=$!
    sleep 0.5
    api POST /api/install/start
    save_status_once_running
    wait "$watcher" 2>/dev/null || { not_ok "round $round: the progress file is written"; return 1; }
  else
    api POST /api/install/start
    save_status_once_running
    wait_for_kill_point "$point" || { not_ok "round $round: the installation reaches $point"; return 1; }
  fi
  kill_installer_hard
  check_resumed "$round" "$done_before"
  local leftover=""
  [[ -e "$PROGRESS_FILE.tmp" ]] && leftover=" (a half-written progress.json.tmp was left behind)"
  echo "# round $round: killed $point after $(completed_count) completed steps$leftover"
  if [[ -e "$PROGRESS_FILE" ]]; then
    expect_cmd "round $round: after a kill $point the progress file is valid" progress_json_valid
  else
    ok "round $round: after a kill $point there is no progress file yet"
  fi
}

main() {
  mkdir -p "$E2E_WORK"
  local round=0 point done_before=""
  for point in "${KILL_POINTS[@]}"; do
    round=$((round + 1))
    kill_round "$round" "$point" "$done_before" || return 1
    done_before="$(completed_ids)"
  done

  round=$((round + 1))
  start_round "$round" || { not_ok "last round: the installer starts"; return 1; }
  install_and_wait 600 || { not_ok "last round: the installation ends"; return 1; }
  check_resumed "$round" "$done_before"
  expect_eq "the resumed installation finishes" true "$(jq -r .done "$E2E_WORK/status.json")"
  expect_eq "it completes the plan of the profile, in order" "$(jq -c .expect.plan "$PROFILE")" \
    "$(jq -c '.completed' "$PROGRESS_FILE")"
  expect_eq "and no step is left failed" 0 "$(jq '(.failed // []) | length' "$PROGRESS_FILE")"
  local id
  # Stand-in scripts record their begin and end; the steps with real work do not, and
  # the progress file above speaks for them.
  for id in $(jq -r '.expect.plan[]' "$PROFILE"); do
    grep -qx "begin $id" "$STEP_RECORD" || continue
    expect_cmd "step $id ran its script to the end" grep -qx "end $id" "$STEP_RECORD"
  done
  stop_installer
  cp "$STEP_RECORD" "$PROGRESS_FILE" "$JOURNAL_FILE" "$E2E_WORK/installer.out" "$E2E_WORK/installer.err" "$RESULTS/" 2>/dev/null
  return 0
}

main
status=$?
echo "node: $pass_count passed, $fail_count failed"
exit "$status"
