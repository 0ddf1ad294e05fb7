# Checks that hold for every installation run, whatever its steps (sourced).
#
# They read the last status answer ($E2E_WORK/status.json), the progress file, the
# journal and the report. A step that this build does not carry yet fails as "not
# available": such steps are listed, not counted as faults. Any other failure of a step
# is a fault, except the clean failure of a step that needs the Internet.

readonly NOT_IN_BUILD="not available in this installer build yet"

log_lines() { jq -c '.log_buf[]' "$E2E_WORK/status.json"; }

# step_ids_of LEVEL PREFIX: the steps of the log lines of that level whose text starts
# with PREFIX, in order.
step_ids_of() {
  jq -r --arg level "$1" --arg prefix "$2" \
    '.log_buf[] | select(.level == $level and (.text | startswith($prefix))) | .step' "$E2E_WORK/status.json"
}

progress_json_valid() {
  local file="${1:-$PROGRESS_FILE}"
  jq -e '
    type == "object"
    and (.config_hash | type == "string" and test("^[0-9a-f]{16}$"))
    and ((.completed // []) | type == "array" and all(type == "string"))
    and ((.failed // []) | type == "array" and all(type == "object" and (.id | type == "string")))
    and (.updated_at | type == "number")' "$file" >/dev/null 2>&1
}

check_run_ended() {
  local status="$E2E_WORK/status.json" finished error last
  finished="$(jq -r .done "$status")"
  error="$(jq -r .error "$status")"
  expect_eq "the status answers its four keys" '["done","error","installing","log_buf"]' \
    "$(jq -c 'keys' "$status")"
  expect_eq "the log starts the installation" "━━━ Начало установки ━━━" \
    "$(jq -r '[.log_buf[] | select(.step == "start")][0].text' "$status")"
  last="$(jq -r '[.log_buf[] | select(.step == "done" and (.text | startswith("━━━")))] | last | .text // ""' "$status")"
  if [[ "$finished" == true ]]; then
    expect_contains "a finished run says so last" "━━━ Установка завершена за" "$last"
  else
    local critical
    critical="$(jq -r '[.log_buf[] | select(.level == "error" and (.text | startswith("✗ Ошибка: ")))] | last | .step // ""' "$status")"
    expect_contains "a stopped run names its critical step" "Step $critical failed: " "$error"
    expect_contains "and says so last" "━━━ Установка прервана на критическом шаге" "$last"
  fi
}

check_progress_file() {
  expect_cmd "the progress file is valid JSON of the expected shape" progress_json_valid
  expect_eq "the progress file is private" 600 "$(stat -c %a "$PROGRESS_FILE" 2>/dev/null)"
  expect_no_cmd "no half-written progress file is left" test -e "$PROGRESS_FILE.tmp"
  local id
  for id in $(step_ids_of success "✓ "); do
    expect_eq "completed step $id is in the progress file" true \
      "$(jq --arg id "$id" '(.completed // []) | index($id) != null' "$PROGRESS_FILE")"
  done
}

# check_failures PROFILE: every failed step has its record; a failure is a fault
# unless the step is not in this build or fails cleanly for want of the Internet.
check_failures() {
  local profile="$1" id record error critical repair
  for id in $(jq -r '(.failed // [])[].id' "$PROGRESS_FILE"); do
    record="$(jq -c --arg id "$id" '.failed[] | select(.id == $id)' "$PROGRESS_FILE")"
    error="$(jq -r '.error // ""' <<<"$record")"
    critical="$(jq -r '.critical' <<<"$record")"
    repair="$(jq -r '.repair // ""' <<<"$record")"
    if [[ "$critical" == true ]]; then
      expect_eq "critical step $id has no repair command" "" "$repair"
    else
      expect_eq "step $id names its repair command" "brenlo-installer component install $id" "$repair"
    fi
    expect_eq "step $id failed in the state too" true \
      "$(jq --arg id "$id" '[.step_failures[]? | .id] | index($id) != null' "$E2E_WORK/state.json")"
    if [[ "$error" == *"$NOT_IN_BUILD"* ]]; then
      echo "# step $id: $NOT_IN_BUILD"
    elif jq -e --arg id "$id" '.expect.needs_internet | index($id) != null' "$profile" >/dev/null; then
      check_internet_failure "$id" "$critical" "$error"
    else
      not_ok "step $id works" "$error" "$(jq -r --arg id "$id" \
        '[.log_buf[] | select(.step == $id) | .text] | .[-8:][]' "$E2E_WORK/status.json")"
    fi
  done
}

# A step that needs the Internet fails the way an operator wants: one clear error
# line, a repair command, and the installation goes on.
check_internet_failure() {
  local id="$1" critical="$2" error="$3"
  expect_eq "step $id (needs the Internet) is not critical" false "$critical"
  expect_cmd "step $id says why in its error" test -n "$error"
  expect_eq "the installation went on after $id" true "$(jq -r .done "$E2E_WORK/status.json")"
  expect_contains "its repair line is in the log" "починить вручную: brenlo-installer component install $id" \
    "$(jq -r --arg id "$id" '.log_buf[] | select(.step == $id) | .text' "$E2E_WORK/status.json")"
}

# check_journal PROFILE: the journal was written and holds no secret.
check_journal() {
  local profile="$1" journal secret
  journal="$(cat "$JOURNAL_FILE" 2>/dev/null)"
  expect_contains "the journal is written" "Начало установки" "$journal"
  expect_not_contains "the journal holds no installer password" "$API_PASSWORD" "$journal"
  expect_not_contains "nor the session token" "$API_TOKEN" "$journal"
  while IFS= read -r secret; do
    expect_not_contains "nor a secret of the profile" "$secret" "$journal"
  done < <(jq -r '.expect.secrets[]' "$profile")
  expect_not_contains "the installer's diagnostics hold no password" "$API_PASSWORD" \
    "$(cat "$E2E_WORK/installer.err")"
}

# The report's service row of a completed step, for the steps that have one.
report_service() {
  case "$1" in
    wireguard) echo "WireGuard" ;;
    openvpn_tcp) echo "OpenVPN TCP" ;;
    openvpn_udp) echo "OpenVPN UDP" ;;
    hysteria) echo "Hysteria2" ;;
    mtproxy) echo "MTProxy" ;;
    admin_services) echo "Main Admin (платформа)" ;;
  esac
}

# check_report: the page names every installed service and user, the archive holds the
# page and every client file, and the state keeps the report with the failed steps.
check_report() {
  local id service name code
  api GET /api/report
  if [[ "$API_STATUS" != 200 ]]; then
    not_ok "the report answers" "status $API_STATUS: ${API_BODY:0:200}"
    return
  fi
  local page="$API_BODY"
  for id in $(jq -r '.completed // [] | .[]' "$PROGRESS_FILE"); do
    service="$(report_service "$id")"
    [[ -z "$service" ]] || expect_contains "the report lists the service of $id" "<td>$service</td>" "$page"
  done
  while IFS= read -r name; do
    expect_contains "the report lists the user $name" "<td>$name</td>" "$page"
  done < <(jq -r '.users[]?.username' "$E2E_WORK/state.json")

  code="$(curl -s --cacert "$TLS_CA" -H "Authorization: Bearer $API_TOKEN" -o "$E2E_WORK/report.zip" \
    -w '%{http_code}' "https://127.0.0.1:$API_PORT/api/report/zip")"
  expect_eq "the report archive answers" "200" "$code"
  expect_cmd "the report archive is sound" unzip -tq "$E2E_WORK/report.zip"
  local listing
  listing="$(unzip -Z1 "$E2E_WORK/report.zip" 2>&1)"
  expect_contains "the archive holds the page" "report.html" "$listing"
  if jq -e '.completed // [] | index("wireguard")' "$PROGRESS_FILE" >/dev/null; then
    while IFS= read -r name; do
      expect_contains "the archive holds the WireGuard file of $name" "configs/wg-peer-${name//[^A-Za-z0-9_-]/_}.conf" "$listing"
      # The system step installs libqrencode4, so the installer draws the file's QR code.
      expect_contains "and its QR code" "configs/wg-peer-${name//[^A-Za-z0-9_-]/_}.svg" "$listing"
    done < <(jq -r '.wireguard.peers[]?.name' "$E2E_WORK/state.json")
  fi

  api GET /api/wizard/state
  local failed kept
  failed="$(jq -r '[(.failed // [])[].id] | sort | join(" ")' "$PROGRESS_FILE")"
  kept="$(jq -r '[.report.not_installed // [] | .[].id] | sort | join(" ")' <<<"$API_BODY")"
  expect_eq "the stored report lists the failed steps" "$failed" "$kept"
}

# unit_file_hashes: "PATH HASH" of every unit file and drop-in of the node.
unit_file_hashes() {
  hash_listing /etc/systemd/system /lib/systemd/system /usr/lib/systemd/system |
    awk '$1 == "hash" && $2 ~ /\.(service|socket|timer|path|target|mount|conf)$/ { print $2, $3 }'
}

# unit_file_of UNIT: the file of a unit (or of its template).
unit_file_of() {
  local unit="$1" dir name
  for name in "$unit" "${unit%%@*}@.${unit##*.}"; do
    for dir in /etc/systemd/system /lib/systemd/system /usr/lib/systemd/system; do
      [[ -f "$dir/$name" ]] && { echo "$dir/$name"; return 0; }
    done
  done
  return 1
}

# check_written_units BEFORE: every unit file the installation wrote or changed
# (BEFORE is unit_file_hashes from before it) passes systemd-analyze verify.
check_written_units() {
  local before="$1" path hash count=0
  while read -r path hash; do
    if [[ "$path" == *.d/*.conf ]]; then
      # A drop-in: its unit is checked with it.
      path="$(unit_file_of "$(basename "$(dirname "$path")" .d)")" || continue
    fi
    expect_cmd "systemd-analyze verify accepts $path" systemd-analyze verify --man=no "$path"
    count=$((count + 1))
  done < <(comm -13 <(printf '%s\n' "$before" | sort) <(unit_file_hashes | sort))
  ((count > 0)) || echo "# the installation wrote no unit file"
}

# run_generic_checks PROFILE: all of the above for the last run.
run_generic_checks() {
  local profile="$1"
  api_to "$E2E_WORK/state.json" GET /api/wizard/state
  check_run_ended
  check_progress_file
  check_failures "$profile"
  check_journal "$profile"
  check_report
}
