#!/usr/bin/env bash
# The module updater's parts that need no root and touch nothing: the settings
# reader, the version comparison, the manifest lookups, the request checks and the
# usage errors. The script is sourced (its main does not run when sourced); only the
# usage errors run it as a program, and those end before it reads or writes anything.
#
#   updater_test.sh <repository root>
set -uo pipefail

repo=$1
script=$repo/payloads/brenlo-update.sh
# shellcheck source=SCRIPTDIR/../sandbox/assert.sh
source "$repo/tests/sandbox/assert.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/brenlo-updater-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

# shellcheck source=SCRIPTDIR/../../payloads/brenlo-update.sh
source "$script"
set +eE
trap - ERR
trap 'rm -rf "$work"' EXIT

# --- settings file: one table of lines and the value each gives ----------------
conf=$work/brenlo-update.conf
# line | key | expected value ("<missing>": the key is not found)
# shellcheck disable=SC2016 # the expansions are text that must stay text
settings_cases=(
  'UPDATE_PASS="p'"'"'a ss\"x"|UPDATE_PASS|p'"'"'a ss\"x'
  "UPDATE_PASS='two  blanks '|UPDATE_PASS|two  blanks "
  'UPDATE_PASS=plain|UPDATE_PASS|plain'
  'UPDATE_PASS=  padded  |UPDATE_PASS|  padded  '
  'UPDATE_PASS="a=b=c"|UPDATE_PASS|a=b=c'
  'UPDATE_PASS=a=b|UPDATE_PASS|a=b'
  'UPDATE_PASS="mixed'"'"'|UPDATE_PASS|"mixed'"'"''
  'UPDATE_PASS="|UPDATE_PASS|"'
  'UPDATE_PASS=""|UPDATE_PASS|'
  'UPDATE_PASS=""x""|UPDATE_PASS|"x"'
  'UPDATE_PASS=$(id) `id` ${HOME}|UPDATE_PASS|$(id) `id` ${HOME}'
  ' UPDATE_PASS=indented|UPDATE_PASS|<missing>'
  'UPDATE_PASSWORD=other|UPDATE_PASS|<missing>'
  'update_pass=lower|UPDATE_PASS|<missing>'
  '# UPDATE_PASS=comment|UPDATE_PASS|<missing>'
)
for case in "${settings_cases[@]}"; do
  line=${case%%|*}
  rest=${case#*|}
  key=${rest%%|*}
  want=${rest#*|}
  printf '%s\n' "$line" >"$conf"
  if got=$(conf_value "$conf" "$key"); then :; else got='<missing>'; fi
  expect_eq "settings line $(printf '%q' "$line") gives $key $(printf '%q' "$want")" "$want" "$got"
done

# The first line of a key counts; a last line without a newline is read.
printf 'UPDATE_USER=first\nUPDATE_USER=second\nUPDATE_URL=https://r.example/base/' >"$conf"
expect_eq "the first line of a key counts" "first" "$(conf_value "$conf" UPDATE_USER)"
expect_eq "a last line without a line break is read" "https://r.example/base/" "$(conf_value "$conf" UPDATE_URL)"
expect_no_cmd "a missing file gives no value" conf_value "$work/none" UPDATE_URL

# load_settings: only UPDATE_URL -> authentication none; basic needs a user.
load_cases=(
  'UPDATE_URL=https://r.example/x/|https://r.example/x|none||'
  'UPDATE_URL="https://r.example"\nUPDATE_AUTH=basic\nUPDATE_USER=u\nUPDATE_PASS="p w"|https://r.example|basic|u|p w'
  'UPDATE_URL=https://r.example\nUPDATE_AUTH=basic\nUPDATE_PASS=p|https://r.example|none||p'
  'UPDATE_AUTH=none\nUPDATE_USER=u\nUPDATE_PASS=p|https://modules.brenlo.example|none|u|p'
  'UPDATE_AUTH="basic "\nUPDATE_USER=u|https://modules.brenlo.example|none|u|'
  '|https://modules.brenlo.example|none||'
)
for case in "${load_cases[@]}"; do
  IFS='|' read -r text want_url want_auth want_user want_pass <<<"$case"
  printf '%b\n' "$text" >"$conf"
  load_settings "$conf"
  expect_eq "settings $(printf '%q' "$text"): url, auth, user, password" \
    "$want_url|$want_auth|$want_user|$want_pass" "$UPDATE_URL|$UPDATE_AUTH|$UPDATE_USER|$UPDATE_PASS"
done
load_settings "$work/none"
expect_eq "no settings file: the built-in address, no authentication" \
  "https://modules.brenlo.example|none" "$UPDATE_URL|$UPDATE_AUTH"

# --- version comparison ----------------------------------------------------------
version_cases=(
  "1.9 1.26 -1" "1.26 1.9 1" "1.2 1.2.0 0" "1 1.0.0 0" "1.2.3 1.2.4 -1" "2 1.99.99 1"
  "1.2.3.9 1.2.3.1 0" "22.04 24.04 -1" "24.04 22.04 1" "12 12.5 -1" "1.22rc1 1.22 0"
  "1.19.8 1.19 1" "1.0.0-beta 1.0.0 0" "010.1 9.1 1" "0.9 1 -1"
)
for case in "${version_cases[@]}"; do
  read -r a b want <<<"$case"
  expect_eq "version_cmp '${a}' '${b}'" "$want" "$(version_cmp "$a" "$b")"
done
expect_cmd "1.26 is at least 1.9" version_ge 1.26 1.9
expect_no_cmd "1.9 is not at least 1.26" version_ge 1.9 1.26

# --- request checks: refused before anything happens ----------------------------
good=https://repo.example:8443/brenlo
request_cases=(
  "apply|main-admin|1.2.3|$good|"
  "apply|firewall-sync-admin|2.0.0-rc.1|$good|"
  "apply|cluster-agent|1.2.3.4+build.7|$good|"
  "prepare-deps|||$good|"
  "apply|no-such|1.0|$good|FAIL: неизвестный модуль no-such"
  "apply|../../etc|1.0|$good|FAIL: неизвестный модуль ../../etc"
  "apply||1.0|$good|FAIL: неизвестный модуль "
  "apply|main-admin|1.0;reboot|$good|FAIL: некорректная версия"
  "apply|main-admin|../1.0|$good|FAIL: некорректная версия"
  "apply|main-admin|1.0 2|$good|FAIL: некорректная версия"
  "apply|main-admin|v1.0|$good|FAIL: некорректная версия"
  "apply|main-admin|1.2.3.4.5|$good|FAIL: некорректная версия"
  "apply|main-admin|1.0-\$(id)|$good|FAIL: некорректная версия"
  "apply|main-admin|-1|$good|FAIL: некорректная версия"
  "apply|main-admin||$good|FAIL: некорректная версия"
  "apply|main-admin|1.0|http://repo.example|FAIL: источник обновлений должен быть https:// (http://repo.example)"
  "apply|main-admin|1.0|ftp://repo.example|FAIL: некорректный URL источника: ftp://repo.example"
  "apply|main-admin|1.0|https://user:pw@repo.example|FAIL: некорректный URL источника"
  "apply|main-admin|1.0|https://repo.example/a b|FAIL: некорректный URL источника"
  "apply|main-admin|1.0|https://repo.example/{a,b}|FAIL: некорректный URL источника"
  "apply|main-admin|1.0|https://repo.example/x,direct|FAIL: некорректный URL источника"
  "apply|main-admin|1.0|--config=/etc/passwd|FAIL: некорректный URL источника"
  "apply|main-admin|1.0||FAIL: некорректный URL источника"
  "prepare-deps|||http://repo.example|FAIL: источник обновлений должен быть https://"
)
for case in "${request_cases[@]}"; do
  IFS='|' read -r action module version url want <<<"$case"
  got=$(check_request "$action" "$module" "$version" "$url")
  status=$?
  if [[ -z $want ]]; then
    expect_eq "accepted: $case" "0|" "$status|$got"
  else
    expect_eq "refused (status 1): $case" 1 "$status"
    expect_contains "refusal text: $case" "$want" "$got"
  fi
done
got=$(check_request apply $'main-admin\n=== DONE' 1.0 "$good")
expect_eq "a line break in a module name cannot forge a log line" \
  "FAIL: неизвестный модуль main-admin?=== DONE" "$got"
long=$(printf '1.%.0s' {1..30})1
expect_no_cmd "an over-long version is refused" check_request apply main-admin "$long" "$good"

# --- the module table -------------------------------------------------------------
table_cases=(
  "main-admin|/opt/main-admin|/opt/main-admin/main-admin-backend|main-admin/backend|main-admin.service"
  "brenlo-auth|/opt/brenlo-auth|/opt/brenlo-auth/brenlo-auth-backend|brenlo-auth/backend|brenlo-auth.service"
  "web-admin|/opt/web-admin|/opt/web-admin/web-admin-backend|web-admin/backend|web-admin.service"
  "wg-admin|/opt/wg-admin|/opt/wg-admin/wg-admin-backend|wg-admin/backend|wg-admin.service"
  "server-admin|/opt/server-admin|/opt/server-admin/server-admin-backend|server-admin/backend|server-admin.service"
  "firewall-sync-admin|/opt/fwadmin|/opt/fwadmin/fwadmin-backend|firewall-sync-admin/backend|fwadmin.service"
  "cluster-agent|/etc/brenlo-cluster|/usr/local/bin/brenlo-cluster-agent|cluster-agent|brenlo-cluster-agent.service"
)
for case in "${table_cases[@]}"; do
  module_info "${case%%|*}"
  expect_eq "module table: ${case%%|*}" "$case" "${case%%|*}|$MOD_ROOT|$MOD_BIN|$MOD_SRC|$MOD_SVC"
done
expect_eq "the control plane's updatable modules are the table's" \
  "main-admin web-admin wg-admin server-admin firewall-sync-admin brenlo-auth cluster-agent" "${MODULES[*]}"

# --- manifest lookups ----------------------------------------------------------------
sha_a=$(printf 'a%.0s' {1..64})
sha_b=$(printf 'B%.0s' {1..64})
sha_g=$(printf 'c%.0s' {1..64})
manifest=$(
  cat <<EOF
{
  "os_min": { "ubuntu": "22.04", "debian": "12" },
  "toolchains": { "go1.22.5.linux-amd64.tar.gz": "$sha_g" },
  "brenlo-auth": {
    "requires": { "go": "1.19", "apt": ["libpam0g-dev"] },
    "versions": { "1.0.0": { "sha256": "$sha_b" } }
  },
  "main-admin": {
    "versions": {
      "1.1.0": { "sha256": "$sha_a", "requires": { "go": "1.22", "apt": ["sqlite3", "libpam0g-dev"] },
                 "note": "braces } { in a string" },
      "1.0.0": { "sha256": "not-hex" },
      "1.2.0": { "requires": { "go": "1.19" } }
    },
    "requires": { "go": "1.21", "apt": [] }
  }
}
EOF
)
expect_eq "digest of a published version" "$sha_a" "$(package_digest "$manifest" main-admin 1.1.0)"
expect_eq "a digest is lower-cased" "${sha_b,,}" "$(package_digest "$manifest" brenlo-auth 1.0.0)"
expect_no_cmd "no digest for a version the manifest does not list" package_digest "$manifest" main-admin 9.9
expect_no_cmd "no digest for a version without sha256" package_digest "$manifest" main-admin 1.2.0
expect_no_cmd "a digest that is not 64 hexadecimal digits is none" package_digest "$manifest" main-admin 1.0.0
expect_no_cmd "no digest for a module the manifest does not list" package_digest "$manifest" wg-admin 1.1.0
expect_no_cmd "a version of one module is not another's" package_digest "$manifest" brenlo-auth 1.1.0
expect_eq "a version's requirements" "1.22|sqlite3 libpam0g-dev" \
  "$(r=$(requirements "$manifest" main-admin 1.1.0) && echo "$(json_string "$r" go)|$(json_list "$r" apt | xargs)")"
expect_eq "without a version: the module's own requirements, not a version's" "1.21|" \
  "$(r=$(requirements "$manifest" main-admin) && echo "$(json_string "$r" go)|$(json_list "$r" apt | xargs)")"
expect_eq "a version without requirements falls back to the module's" "1.19" \
  "$(json_string "$(requirements "$manifest" brenlo-auth 1.0.0)" go)"
expect_eq "a module the manifest does not list has none" "" "$(requirements "$manifest" wg-admin 1.0)"
expect_eq "minimum distribution version" "22.04" "$(json_string "$(json_object "$manifest" os_min)" ubuntu)"
expect_eq "toolchain digest by archive name" "$sha_g" "$(toolchain_digest "$manifest" go1.22.5.linux-amd64.tar.gz)"
expect_no_cmd "no toolchain digest for another archive" toolchain_digest "$manifest" go1.22.5.linux-arm64.tar.gz

# --- waiting for a stable service ----------------------------------------------------------
# systemctl and sleep are replaced for the call: sleep moves bash's clock on at once, and
# the unit's state and restart count are functions of that clock, per scenario.
# scenario | success wanted | what systemd shows
stable_cases=(
  "steady|0|activating for 2 s, then active, never restarted"
  "no-count|0|active; systemctl show knows no NRestarts"
  "failed|1|failed at once"
  "stuck|1|activating for good"
  "flapping|1|active and activating in turn (Restart=always after a crash)"
  "restarting|1|always active when looked at, but NRestarts grows every 2 s"
  "late-crash|1|active for 2 s, then failed"
)
for case in "${stable_cases[@]}"; do
  IFS='|' read -r scenario want desc <<<"$case"
  # shellcheck disable=SC2329,SC2317 # called by wait_stable
  systemctl() {
    local t=$SECONDS
    case "$1 $scenario" in
      "is-active steady") ((t < 2)) && echo activating || echo active ;;
      "is-active no-count") echo active ;;
      "is-active failed") echo failed ;;
      "is-active stuck") echo activating ;;
      "is-active flapping") ((t % 2)) && echo activating || echo active ;;
      "is-active restarting") echo active ;;
      "is-active late-crash") ((t < 2)) && echo active || echo failed ;;
      "show restarting") echo $((t / 2)) ;;
      "show no-count") echo "" ;;
      show*) echo 0 ;;
    esac
  }
  # shellcheck disable=SC2329,SC2317
  sleep() { SECONDS=$((SECONDS + ${1%.*})); }
  MOD_SVC=test.service
  SECONDS=0
  wait_stable
  status=$?
  elapsed=$SECONDS
  unset -f systemctl sleep
  expect_eq "stable service wait, $desc: status" "$want" "$status"
  if ((elapsed > START_WAIT + STABLE_SECONDS)); then
    not_ok "stable service wait, $desc: gives up within $((START_WAIT + STABLE_SECONDS)) s (took $elapsed s)"
  else
    ok "stable service wait, $desc: gives up in time ($elapsed s)"
  fi
done

# --- curl configuration quoting -----------------------------------------------------
expect_eq "the account is quoted for curl's configuration" '"u:p\"a\\b'"'"' c"' "$(curl_quote "u:p\"a\\b' c")"

# --- usage errors: the script as a program ------------------------------------------
usage_text="usage: $script apply <module> <version> [url]
       $script prepare-deps [url]"
usage_cases=("" "help" "apply" "apply main-admin" "apply a b c d" "prepare-deps a b" "--help" "APPLY main-admin 1.0")
for case in "${usage_cases[@]}"; do
  read -r -a args <<<"$case"
  out=$(bash "$script" ${args[@]+"${args[@]}"} 2>"$work/err")
  status=$?
  expect_eq "usage error for '$case': status 1, usage on standard error only" "1||$usage_text" \
    "$status|$out|$(cat "$work/err")"
done

echo "$pass_count passed, $fail_count failed"
((fail_count == 0))
