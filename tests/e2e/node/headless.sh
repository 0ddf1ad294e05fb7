#!/usr/bin/env bash
# Inside the sandbox node: the profile answered over the wizard API and exported as an
# encrypted answers file (the wizard is then stopped, nothing installed), then the
# installation from that file alone, headless: its exit status and console, the
# report files it leaves, the journal, and the checks of every step family that
# completed. Wrong passwords and damaged files first: they must install nothing.
#
#   headless.sh TESTS_DIR RESULTS_DIR
# shellcheck disable=SC2119 # start_installer takes optional arguments
set -uo pipefail

TESTS="$1"
RESULTS="$2"
# shellcheck source=SCRIPTDIR/../../sandbox/assert.sh
source "$TESTS/sandbox/assert.sh"
# shellcheck source=SCRIPTDIR/installer.sh
source "$TESTS/e2e/node/installer.sh"
# shellcheck source=SCRIPTDIR/family_checks.sh
source "$TESTS/e2e/node/family_checks.sh"

readonly PROFILE="$TESTS/e2e/profile.json"
readonly ANSWERS=/root/node.brenlocfg
readonly ANSWERS_PASSWORD='Answers-e2e-Pass-3'
readonly HEADLESS_LOG=/var/log/brenlo-headless.log
readonly REPORTS=/var/lib/brenlo-installer/reports

# headless NAME PASSWORD [ARGS...]: one headless run; its console is RESULTS/NAME.out,
# its exit status HEADLESS_STATUS.
HEADLESS_STATUS=0
headless() {
  local name=$1 password=$2
  shift 2
  HEADLESS_STATUS=0
  BRENLO_INSTALLER_ANSWERS_PASSWORD="$password" "$INSTALLER_BIN" "$@" >"$RESULTS/$name.out" 2>&1 </dev/null ||
    HEADLESS_STATUS=$?
}

echo "# the answers, from the wizard"
start_installer || { not_ok "the installer starts"; exit 1; }
expect_cmd "login over the API" api_login
expect_cmd "the profile is accepted step by step" post_profile "$PROFILE"
curl -s --cacert "$TLS_CA" -H "Authorization: Bearer $API_TOKEN" -H 'Content-Type: application/json' \
  --data-binary "{\"password\":\"$ANSWERS_PASSWORD\"}" -o "$ANSWERS" "https://127.0.0.1:$API_PORT/api/config/export"
stop_installer
expect_contains "the answers file is encrypted" '"encrypted": true' "$(head -c 400 "$ANSWERS")"

echo "# files that cannot be used install nothing"
head -c 300 "$ANSWERS" >/root/damaged.brenlocfg
headless wrong 'not-the-password' --answers "$ANSWERS"
expect_eq "a wrong password: status 1" 1 "$HEADLESS_STATUS"
expect_contains "and the import's own words" "✗ Установка завершилась с ошибкой: неверный пароль или файл повреждён" \
  "$(cat "$RESULTS/wrong.out")"
headless damaged "$ANSWERS_PASSWORD" --answers /root/damaged.brenlocfg
expect_eq "a damaged file: status 1" 1 "$HEADLESS_STATUS"
expect_contains "and it says so" "✗ Установка завершилась с ошибкой: " "$(cat "$RESULTS/damaged.out")"
expect_cmd "nothing ran: no progress file" test ! -e "$PROGRESS_FILE"
expect_cmd "nothing ran: no report" test ! -e "$REPORTS"

echo "# the installation from the file"
started=$SECONDS
headless install "$ANSWERS_PASSWORD" --answers "$ANSWERS" --log-file "$HEADLESS_LOG"
console="$(cat "$RESULTS/install.out")"
ok "the headless installation ran to its end in $((SECONDS - started)) s"
expect_contains "the banner names the file" "  Файл:   $ANSWERS" "$console"
expect_contains "and the journal" "  Журнал: $HEADLESS_LOG" "$console"
expect_contains "the run is on the console" "▶ WireGuard сервер" "$console"
# The run ends as the same answers end over the API: every step of the plan done, or a
# failure that is either a step this build does not carry yet or one that needs the
# Internet; the exit status and the last line say which.
failed=$(jq -r '[(.failed // [])[].id] | join(" ")' "$PROGRESS_FILE")
if [[ -z "$failed" ]]; then
  expect_eq "a complete run: status 0" 0 "$HEADLESS_STATUS"
  expect_contains "and it says so" "✓ Установка завершена успешно" "$console"
else
  expect_eq "a run with failures: status 1" 1 "$HEADLESS_STATUS"
  expect_contains "the ending names the failure" "✗ Установка завершилась с ошибкой: " "$(tail -n 1 "$RESULTS/install.out")"
  for id in $failed; do
    error=$(jq -r --arg id "$id" '.failed[] | select(.id == $id) | .error' "$PROGRESS_FILE")
    if [[ "$error" == *"not available in this installer build yet"* ]] ||
      jq -e --arg id "$id" '.expect.needs_internet | index($id)' "$PROFILE" >/dev/null; then
      ok "step $id failed for a known reason: $error"
    else
      not_ok "step $id failed for a known reason" "$error"
    fi
  done
fi
expect_eq "the steps ran in the plan's order" \
  "$(jq -r --slurpfile p "$PROGRESS_FILE" '[.expect.plan[] | select(. as $id | ($p[0].completed // []) | index($id))] | join(" ")' "$PROFILE")" \
  "$(jq -r '(.completed // []) | join(" ")' "$PROGRESS_FILE")"
expect_eq "the report folder is root's alone" 700 "$(stat -c %a "$REPORTS" 2>/dev/null)"
page=$(find "$REPORTS" -name '*.html' | head -n 1)
archive=$(find "$REPORTS" -name '*.zip' | head -n 1)
expect_contains "the page's path is printed" "Отчёт (HTML): $page" "$console"
expect_contains "the archive's path is printed" "Отчёт (ZIP):  $archive" "$console"
expect_eq "both are 0600" "600 600" "$(stat -c %a "$page" "$archive" 2>/dev/null | tr '\n' ' ' | sed 's/ $//')"
expect_contains "the page lists the user with the password" "<td class='val'>Op-e2e-Secret-41</td>" "$(cat "$page")"
expect_cmd "the archive is sound" unzip -tq "$archive"
journal="$(cat "$HEADLESS_LOG" 2>/dev/null)"
expect_contains "the journal is written" "Начало установки" "$journal"
while IFS= read -r secret; do
  expect_not_contains "the journal holds no secret of the profile" "$secret" "$journal"
done < <(jq -r '.expect.secrets[]' "$PROFILE")
run_family_checks "$TESTS/e2e/checks"
cp "$PROGRESS_FILE" "$HEADLESS_LOG" "$page" "$RESULTS/" 2>/dev/null
