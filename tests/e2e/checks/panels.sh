#!/usr/bin/env bash
# steps: wgadmin webadmin serveradmin firewall
# What the panels and the firewall promise: each panel that was installed runs and
# answers behind the front door to the operator's session only; the firewall tool is
# active, UFW is on and lets in the ports of the installed services and SSH.
set -uo pipefail
# shellcheck source=SCRIPTDIR/../../sandbox/assert.sh
source /brenlo-tests/sandbox/assert.sh

host=vpn-e2e.example.test
jar=$(mktemp)
trap 'rm -f "$jar"' EXIT

# request METHOD PATH [CURL ARGS...]: the status of a request to the site on loopback.
request() {
  local method=$1 path=$2
  shift 2
  curl -sS -o /dev/null -w '%{http_code}' -X "$method" --resolve "$host:443:127.0.0.1" \
    --cacert /etc/ssl/brenlo-admin/ca.crt "$@" "https://$host$path" 2>&1
}

completed() { [[ " ${COMPLETED_STEPS:-} " == *" $1 "* ]]; }

request POST /auth/api/login -H 'Content-Type: application/json' \
  --data '{"username":"operator","password":"Op-e2e-Secret-41"}' -c "$jar" >/dev/null
for pair in wgadmin:wg-admin webadmin:web-admin serveradmin:server-admin firewall:firewall; do
  completed "${pair%%:*}" || continue
  path=${pair#*:}
  unit=$path
  [[ $unit == firewall ]] && unit=fwadmin
  expect_cmd "$unit is active" systemctl is-active --quiet "$unit"
  expect_eq "/$path/ answers the operator's session" "200" "$(request GET "/$path/api/session" -b "$jar")"
  expect_eq "/$path/ refuses a request without it" "401" "$(request GET "/$path/api/session")"
done

if completed firewall; then
  expect_cmd "the firewall tool's service is active" systemctl is-active --quiet firewall-sync
  rules=$(ufw status 2>&1)
  expect_contains "ufw is on" "Status: active" "$rules"
  for port in 22/tcp 443/tcp; do
    expect_contains "ufw lets $port in" "$port" "$rules"
  done
  expect_contains "the front door's port is the installer's entry" \
    "443/tcp@any|admin-panels|installer|Shared HTTPS entrypoint for admin panels|true" \
    "$(cat /etc/firewall-sync/firewall.conf)"
fi
