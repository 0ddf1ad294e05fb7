#!/usr/bin/env bash
# steps: wgadmin webadmin serveradmin firewall
# What the panels and the firewall promise: each panel that was installed runs and
# answers behind the front door to the operator's session only; the firewall tool is
# active, UFW is on and lets in the ports of the installed services and SSH.
set -uo pipefail
# shellcheck source=SCRIPTDIR/../../sandbox/assert.sh
source /brenlo-tests/sandbox/assert.sh

# shellcheck source=SCRIPTDIR/lib/front_door.sh
source /brenlo-tests/e2e/checks/lib/front_door.sh

completed() { [[ " ${COMPLETED_STEPS:-} " == *" $1 "* ]]; }

operator_login >/dev/null
for pair in wgadmin:wg-admin webadmin:web-admin serveradmin:server-admin firewall:firewall; do
  completed "${pair%%:*}" || continue
  path=${pair#*:}
  unit=$path
  [[ $unit == firewall ]] && unit=fwadmin
  expect_cmd "$unit is active" systemctl is-active --quiet "$unit"
  expect_eq "/$path/ answers the operator's session" "200" "$(status GET "/$path/api/session" -b "$jar")"
  expect_eq "/$path/ refuses a request without it" "401" "$(status GET "/$path/api/session")"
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
