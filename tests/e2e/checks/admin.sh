#!/usr/bin/env bash
# steps: admin_services auth main
# What the front door, the login service and the control plane promise: nginx takes
# its configuration and runs, both modules run, and the operator (the answers' user
# marked for the panels) logs in through PAM and reaches the control plane.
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
  curl -sS -o /dev/null -w '%{http_code} %{redirect_url}' -X "$method" --resolve "$host:443:127.0.0.1" \
    --cacert /etc/ssl/brenlo-admin/ca.crt "$@" "https://$host$path" 2>&1
}

expect_cmd "nginx takes its configuration" nginx -t
for unit in nginx brenlo-auth main-admin; do
  expect_cmd "$unit is active" systemctl is-active --quiet "$unit"
done
expect_eq "/ leads to the login" "302 https://$host/auth/" "$(request GET /)"
expect_eq "the operator logs in" "200" "$(request POST /auth/api/login -H 'Content-Type: application/json' \
  --data '{"username":"operator","password":"Op-e2e-Secret-41"}' -c "$jar" | cut -d' ' -f1)"
expect_eq "the control plane answers with the session" "200" \
  "$(request GET /main/api/components -b "$jar" | cut -d' ' -f1)"
expect_eq "and refuses without it" "401" "$(request GET /main/api/components | cut -d' ' -f1)"
