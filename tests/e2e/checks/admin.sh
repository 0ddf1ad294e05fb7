#!/usr/bin/env bash
# steps: admin_services auth main
# What the front door, the login service and the control plane promise: nginx takes
# its configuration and runs, both modules run, and the operator (the answers' user
# marked for the panels) logs in through PAM and reaches the control plane.
set -uo pipefail
# shellcheck source=SCRIPTDIR/../../sandbox/assert.sh
source /brenlo-tests/sandbox/assert.sh

# shellcheck source=SCRIPTDIR/lib/front_door.sh
source /brenlo-tests/e2e/checks/lib/front_door.sh

expect_cmd "nginx takes its configuration" nginx -t
for unit in nginx brenlo-auth main-admin; do
  expect_cmd "$unit is active" systemctl is-active --quiet "$unit"
done
expect_eq "/ leads to the login" "302 https://$host/auth/" "$(request GET /)"
expect_eq "the operator logs in" "200" "$(operator_login)"
expect_eq "the control plane answers with the session" "200" \
  "$(status GET /main/api/components -b "$jar")"
expect_eq "and refuses without it" "401" "$(status GET /main/api/components)"
