#!/usr/bin/env bash
# steps: openvpn_tcp openvpn_udp
# What the OpenVPN steps promise: each listener's PKI with its modes, its server
# configuration accepted by openvpn, the client's address and credentials, and the
# running unit on its port.
set -uo pipefail
# shellcheck source=SCRIPTDIR/../../sandbox/assert.sh
source /brenlo-tests/sandbox/assert.sh

check_listener() {
  local proto=$1 port=$2 network=$3 pki="/etc/openvpn/server/pki-$1"
  expect_cmd "openvpn-server@server-$proto is active" systemctl is-active "openvpn-server@server-$proto"
  expect_eq "$proto: the PKI folder is 0711" "711" "$(stat -c %a "$pki" 2>/dev/null)"
  local key
  for key in ca.key server.key ta.key; do
    expect_eq "$proto: $key is 0600" "600" "$(stat -c %a "$pki/$key" 2>/dev/null)"
  done
  expect_eq "$proto: users.db is 0640, group nogroup" "640 nogroup" "$(stat -c '%a %G' "$pki/users.db" 2>/dev/null)"
  expect_cmd "$proto: the server certificate chains to the CA" openssl verify -CAfile "$pki/ca.crt" "$pki/server.crt"
  expect_cmd "$proto: alice's certificate chains to the CA" openssl verify -CAfile "$pki/ca.crt" "$pki/clients/alice.crt"
  expect_eq "$proto: alice's key is 0600" "600" "$(stat -c %a "$pki/clients/alice.key" 2>/dev/null)"
  # shellcheck disable=SC2016  # a regular expression, not an expansion
  expect_cmd "$proto: alice has one SHA-512 crypt line" grep -Eqx 'alice:\$6\$[^$]+\$[./A-Za-z0-9]+' "$pki/users.db"
  expect_contains "$proto: the daemon came up with its configuration" "Initialization Sequence Completed" \
    "$(cat "/var/log/openvpn/server-$proto.log" 2>/dev/null)"
  expect_contains "$proto: the server hands out its network" "server $network 255.255.255.0" \
    "$(cat "/etc/openvpn/server/server-$proto.conf")"
  if [[ "$proto" == tcp ]]; then
    expect_contains "tcp: it listens on TCP $port" ":$port " "$(ss -Hltn)"
  else
    expect_contains "udp: it listens on UDP $port" ":$port " "$(ss -Hlun)"
  fi
}

expect_eq "alice keeps her answered address" "ifconfig-push 10.67.0.10 255.255.255.0" \
  "$(cat /etc/openvpn/ccd-tcp/alice 2>/dev/null)"
[[ " $COMPLETED_STEPS " == *" openvpn_tcp "* ]] && check_listener tcp 1194 10.67.0.0
[[ " $COMPLETED_STEPS " == *" openvpn_udp "* ]] && check_listener udp 1194 10.68.0.0

# The credential check refuses a wrong password and an unknown user.
creds=$(mktemp)
printf 'alice\nnot-her-password\n' >"$creds"
expect_no_cmd "a wrong password is refused" /usr/local/sbin/openvpn-auth-local.sh /etc/openvpn/server/pki-tcp/users.db "$creds"
printf 'mallory\nx\n' >"$creds"
expect_no_cmd "an unknown user is refused" /usr/local/sbin/openvpn-auth-local.sh /etc/openvpn/server/pki-tcp/users.db "$creds"
rm -f "$creds"
