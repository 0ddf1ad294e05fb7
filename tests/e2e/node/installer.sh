# The installer inside the sandbox node, and its API (sourced by the node scripts).
#
# The installer runs in the foreground mode on the node's loopback with its default
# folders (TLS, journal, progress file, payloads): inside the throw-away node they
# are the real places. The API is spoken with curl, trusting only the installer's CA.

readonly INSTALLER_BIN="${INSTALLER_BIN:-/usr/local/sbin/brenlo-installer}"
readonly API_PORT=8088
readonly API_LOGIN=admin
# A password for this throw-away node only; the journal check looks for it.
readonly API_PASSWORD='E2e-Sandbox-Pass-7'
readonly TLS_CA=/etc/brenlo-installer/ca.crt
readonly PROGRESS_FILE=/var/lib/brenlo-installer/progress.json
readonly JOURNAL_FILE=/var/log/brenlo-installer.log
readonly E2E_WORK=/var/lib/brenlo-e2e

INSTALLER_PID=""
API_TOKEN=""
API_STATUS=""

# start_installer [NAME=VALUE...]: starts the installer with these extra variables and
# waits until its API answers. It leads a process group of its own, which its step
# scripts join, like the control group of its service unit.
start_installer() {
  mkdir -p "$E2E_WORK"
  setsid env "$@" "$INSTALLER_BIN" --no-detach --ip 127.0.0.1 --port "$API_PORT" --password "$API_PASSWORD" \
    >>"$E2E_WORK/installer.out" 2>&1 &
  INSTALLER_PID=$!
  local tries=0
  until curl -s -o /dev/null --cacert "$TLS_CA" "https://127.0.0.1:$API_PORT/ca.crt" 2>/dev/null; do
    if ((tries++ > 300)) || ! kill -0 "$INSTALLER_PID" 2>/dev/null; then
      echo "the installer did not come up; its output:" >&2
      tail -n 20 "$E2E_WORK/installer.out" >&2
      return 1
    fi
    sleep 0.1
  done
  API_TOKEN=""
}

# kill_installer_hard: SIGKILL for the installer and the scripts it runs, at once, as
# when its service is killed or the machine loses power.
kill_installer_hard() {
  kill -KILL -- "-$INSTALLER_PID" 2>/dev/null
  wait "$INSTALLER_PID" 2>/dev/null
  INSTALLER_PID=""
}

stop_installer() {
  [[ -n "$INSTALLER_PID" ]] || return 0
  kill -TERM "$INSTALLER_PID" 2>/dev/null
  wait "$INSTALLER_PID" 2>/dev/null
  INSTALLER_PID=""
}

# api METHOD PATH [JSON]: prints the answer's body; API_STATUS holds its status.
api() {
  local method="$1" path="$2" body="${3:-}" out
  local -a args=(-s --cacert "$TLS_CA" -X "$method" -w '\n%{http_code}')
  [[ -n "$API_TOKEN" ]] && args+=(-H "Authorization: Bearer $API_TOKEN")
  [[ -n "$body" ]] && args+=(-H 'Content-Type: application/json' --data-binary "$body")
  out="$(curl "${args[@]}" "https://127.0.0.1:$API_PORT$path")"
  API_STATUS="${out##*$'\n'}"
  printf '%s\n' "${out%$'\n'*}"
}

api_login() {
  local answer
  answer="$(api POST /api/auth/login "$(jq -cn --arg l "$API_LOGIN" --arg p "$API_PASSWORD" \
    '{login: $l, password: $p}')")"
  API_TOKEN="$(jq -r '.token // empty' <<<"$answer")"
  [[ -n "$API_TOKEN" ]]
}

# post_profile FILE: sends the requests of the profile in order. Fails at the first
# answer that is not the expected status (200 unless the request says otherwise).
post_profile() {
  local file="$1" request method path body want answer
  while IFS= read -r request; do
    method="$(jq -r '.method // "POST"' <<<"$request")"
    path="$(jq -r '.path' <<<"$request")"
    body="$(jq -c '.body // empty' <<<"$request")"
    want="$(jq -r '.status // 200' <<<"$request")"
    answer="$(api "$method" "$path" "$body")"
    if [[ "$API_STATUS" != "$want" ]]; then
      echo "profile request $method $path answered $API_STATUS (want $want): ${answer:0:300}" >&2
      return 1
    fi
  done < <(jq -c '.requests[]' "$file")
}

# install_and_wait [SECONDS]: starts the installation and waits until it no longer
# runs; the last status answer is in $E2E_WORK/status.json.
install_and_wait() {
  local limit="${1:-1800}" started=$SECONDS
  api POST /api/install/start >/dev/null
  [[ "$API_STATUS" == 200 ]] || { echo "install start answered $API_STATUS" >&2; return 1; }
  while :; do
    api GET /api/install/status >"$E2E_WORK/status.json"
    [[ "$(jq -r .installing "$E2E_WORK/status.json")" == false ]] && return 0
    ((SECONDS - started < limit)) || { echo "the installation did not end within $limit s" >&2; return 1; }
    sleep 0.5
  done
}
