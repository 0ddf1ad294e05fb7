#!/usr/bin/env bash
# steps: users harden system ufw
# What the base steps promise, checked with the node's own tools: the operator's
# account, SSH still reachable, the host settings, and the firewall with its NAT.
set -uo pipefail
# shellcheck source=SCRIPTDIR/../../sandbox/assert.sh
source /brenlo-tests/sandbox/assert.sh

has() { [[ " $COMPLETED_STEPS " == *" $1 "* ]]; }

if has users; then
  expect_cmd "the operator account exists" id -u operator
  expect_eq "its shell is bash" "/bin/bash" "$(getent passwd operator | cut -d: -f7)"
  expect_contains "it has a password" '$' "$(getent shadow operator | cut -d: -f2)"
  expect_eq "its sudoers drop-in is 0440" "440" "$(stat -c %a /etc/sudoers.d/operator 2>/dev/null)"
  expect_cmd "sudo's whole configuration passes visudo" visudo -c
  expect_contains "the operator may use sudo" "NOPASSWD: ALL" "$(sudo -l -U operator 2>/dev/null)"
fi

if has harden; then
  # systemd makes sshd's runtime folder when it starts the service; the check needs it.
  install -d -m 0755 /run/sshd
  expect_cmd "the SSH daemon's configuration passes sshd -t" sshd -t
fi

if has system; then
  expect_eq "host name" "vpn-e2e" "$(cat /etc/hostname)"
  expect_eq "IPv4 forwarding is on" "1" "$(cat /proc/sys/net/ipv4/ip_forward)"
  expect_eq "the MTU tuning script is executable" "755" "$(stat -c %a /usr/local/sbin/brenlo-net-tune.sh 2>/dev/null)"
fi

if has ufw; then
  status=$(ufw status verbose 2>&1)
  expect_contains "ufw is active" "Status: active" "$status"
  expect_contains "incoming is denied by default" "deny (incoming)" "$status"
  expect_contains "SSH is allowed from the operator's network" "198.51.100.0/24" "$status"
  nat=$(iptables-save -t nat 2>/dev/null)
  expect_contains "OpenVPN TCP clients are NATed out of the WAN" "-A BRENLO-OPENVPN-NAT -s 10.67.0.0/24 -o wan0 -j MASQUERADE" "$nat"
  expect_contains "OpenVPN UDP clients are NATed out of the WAN" "-A BRENLO-OPENVPN-NAT -s 10.68.0.0/24 -o wan0 -j MASQUERADE" "$nat"
  expect_eq "the NAT chain is entered once" "1" "$(grep -c -- '-A POSTROUTING -j BRENLO-OPENVPN-NAT' <<<"$nat")"
  expect_contains "forwarded TCP is clamped to the path MTU" "BRENLO-MSS-CLAMP" "$(iptables-save -t mangle 2>/dev/null)"
fi
