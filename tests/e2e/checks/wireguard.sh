#!/usr/bin/env bash
# steps: wireguard
# What the WireGuard step promises: the interface up with its port, its private
# configuration file, and the NAT of its tunnel network while it is up.
set -uo pipefail
# shellcheck source=SCRIPTDIR/../../sandbox/assert.sh
source /brenlo-tests/sandbox/assert.sh

expect_cmd "wg-quick@wg0 is active" systemctl is-active wg-quick@wg0
expect_eq "the configuration file is private" "600" "$(stat -c %a /etc/wireguard/wg0.conf 2>/dev/null)"
expect_eq "its folder is private" "700" "$(stat -c %a /etc/wireguard 2>/dev/null)"
expect_eq "the interface listens on the answered port" "51820" "$(wg show wg0 listen-port 2>/dev/null)"
expect_contains "the server has a public key" "=" "$(wg show wg0 public-key 2>/dev/null)"
expect_contains "the tunnel network is NATed out of the WAN" "-A POSTROUTING -s 10.66.0.0/24 -o wan0 -j MASQUERADE" \
  "$(iptables-save -t nat 2>/dev/null)"
expect_cmd "wg-quick reads the file" wg-quick strip wg0
expect_eq "both peers of the answers are configured" \
  "$(printf '%s\n' D6ye7RKx5BIyKvZ/ZH0X2Cm6Swq/UNe4l66ad2FvERg= gjC5bHAAyZZafELy9/Ex7ZMAxAvH8BaiuoTDYz7JoFQ= | sort)" \
  "$(wg show wg0 peers 2>/dev/null | sort)"
