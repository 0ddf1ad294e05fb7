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
API_BODY=""

# start_installer [NAME=VALUE...]: starts the installer with these extra variables and
# waits until its API answers. It leads a process group of its own, which its step
# scripts join, like the control group of its service unit. Its standard output (the
# access banner and the install lines) goes to installer.out, its diagnostics to
# installer.err.
start_installer() {
  mkdir -p "$E2E_WORK"
  setsid env "$@" "$INSTALLER_BIN" --no-detach --ip 127.0.0.1 --port "$API_PORT" --password "$API_PASSWORD" \
    >>"$E2E_WORK/installer.out" 2>>"$E2E_WORK/installer.err" &
  INSTALLER_PID=$!
  local tries=0
  until curl -s -o /dev/null --cacert "$TLS_CA" "https://127.0.0.1:$API_PORT/ca.crt" 2>/dev/null; do
    if ((tries++ > 300)) || ! kill -0 "$INSTALLER_PID" 2>/dev/null; then
      echo "the installer did not come up; its output:" >&2
      tail -n 20 "$E2E_WORK/installer.out" "$E2E_WORK/installer.err" >&2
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

# api METHOD PATH [JSON]: one request; API_STATUS and API_BODY hold the answer.
api() {
  local method="$1" path="$2" body="${3:-}" out
  local -a args=(-s --cacert "$TLS_CA" -X "$method" -w '\n%{http_code}')
  [[ -n "$API_TOKEN" ]] && args+=(-H "Authorization: Bearer $API_TOKEN")
  [[ -n "$body" ]] && args+=(-H 'Content-Type: application/json' --data-binary "$body")
  out="$(curl "${args[@]}" "https://127.0.0.1:$API_PORT$path")"
  API_STATUS="${out##*$'\n'}"
  API_BODY="${out%$'\n'*}"
}

# api_to FILE METHOD PATH [JSON]: the same, with the body also written to FILE.
api_to() {
  local file="$1"
  shift
  api "$@"
  printf '%s\n' "$API_BODY" >"$file"
}

api_login() {
  api POST /api/auth/login "$(jq -cn --arg l "$API_LOGIN" --arg p "$API_PASSWORD" '{login: $l, password: $p}')"
  API_TOKEN="$(jq -r '.token // empty' <<<"$API_BODY")"
  [[ -n "$API_TOKEN" ]]
}

# post_profile FILE: sends the requests of the profile in order. Fails at the first
# answer that is not the expected status (200 unless the request says otherwise).
post_profile() {
  local file="$1" method path want body
  while read -r method && read -r path && read -r want && read -r body; do
    api "$method" "$path" "$body"
    if [[ "$API_STATUS" != "$want" ]]; then
      echo "profile request $method $path answered $API_STATUS (want $want): ${API_BODY:0:300}" >&2
      return 1
    fi
  done < <(jq -r '.requests[] | (.method // "POST"), .path, (.status // 200), (.body | if . == null then "" else tojson end)' "$file")
}

# install_and_wait [SECONDS]: starts the installation and waits until it no longer
# runs; the last status answer is in $E2E_WORK/status.json.
install_and_wait() {
  local limit="${1:-1800}" started=$SECONDS
  api POST /api/install/start
  [[ "$API_STATUS" == 200 ]] || { echo "install start answered $API_STATUS" >&2; return 1; }
  while :; do
    api_to "$E2E_WORK/status.json" GET /api/install/status
    [[ "$(jq -r .installing "$E2E_WORK/status.json")" == false ]] && return 0
    ((SECONDS - started < limit)) || { echo "the installation did not end within $limit s" >&2; return 1; }
    sleep 0.5
  done
}
