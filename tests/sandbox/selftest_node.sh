#!/usr/bin/env bash
# Inside the sandbox node: the tools and stand-ins that step checks rely on work as
# documented (prints ok / not ok lines).
#
#   selftest_node.sh TESTS_DIR RESULTS_DIR   (through node_test.sh)
set -uo pipefail

# shellcheck source=SCRIPTDIR/assert.sh
source "$1/sandbox/assert.sh"

uplink() {
  nsenter --net="/proc/$(cat /run/sandbox/uplink.pid)/ns/net" -- "$@"
}

http_code() {
  curl -s -m 5 -o /dev/null -w '%{http_code}' "$@"
}

check_kernel_knobs() {
  local before
  before="$(cat /proc/sys/kernel/panic)"
  expect_no_cmd "the kernel's own knobs are read-only" sh -c 'echo 7 >/proc/sys/kernel/panic'
  sysctl -w kernel.panic=7 net.ipv4.ip_forward=1 >/dev/null
  expect_eq "sysctl leaves kernel.* alone" "$before" "$(cat /proc/sys/kernel/panic)"
  expect_eq "sysctl sets the namespace's net.* keys" 1 "$(cat /proc/sys/net/ipv4/ip_forward)"
  expect_contains "sysctl records the skipped key" "skipped kernel.panic=7" "$(cat /var/log/sandbox/sysctl.log)"
  printf 'net.ipv4.conf.all.rp_filter = 2\nvm.swappiness = 3\n-net.core.rmem_max = 4096\n' \
    >/etc/sysctl.d/90-selftest.conf
  local out
  out="$(sysctl --system 2>&1)"
  expect_contains "sysctl --system applies the drop-in folders" "Applying /etc/sysctl.d/90-selftest.conf" "$out"
  expect_eq "sysctl --system sets net.* keys of the files" 2 "$(cat /proc/sys/net/ipv4/conf/all/rp_filter)"
  expect_contains "global keys are recorded as skipped" "skipped vm.swappiness=3" "$(cat /var/log/sandbox/sysctl.log)"
  modprobe wireguard
  expect_contains "modprobe is recorded, not run" "modprobe wireguard" "$(cat /var/log/sandbox/modprobe.log)"
}

check_identity_tools() {
  hostnamectl set-hostname vpn-1
  expect_eq "hostnamectl writes /etc/hostname" vpn-1 "$(cat /etc/hostname)"
  expect_eq "hostnamectl names the UTS namespace" vpn-1 "$(hostname)"
  expect_cmd "timedatectl sets a zone" timedatectl set-timezone Europe/Moscow
  expect_eq "the zone is /etc/localtime" /usr/share/zoneinfo/Europe/Moscow "$(readlink /etc/localtime)"
  expect_no_cmd "timedatectl refuses an unknown zone" timedatectl set-timezone Mars/Olympus
  expect_no_cmd "timedatectl never sets the host's clock" timedatectl set-time "2020-01-01 00:00:00"
  mkdir -p /etc/netplan
  cat >/etc/netplan/60-selftest.yaml <<'EOF'
network:
  version: 2
  ethernets:
    wan:
      match: {macaddress: "02:b7:e0:00:00:0a"}
      set-name: wan0
      addresses: [203.0.113.10/24]
EOF
  chmod 0600 /etc/netplan/60-selftest.yaml
  expect_cmd "netplan apply generates the back-end files" netplan apply
  expect_cmd "the generated file is there" sh -c 'ls /run/systemd/network/*wan* >/dev/null'
}

check_services() {
  expect_cmd "nginx -t accepts Debian's configuration" nginx -t
  systemctl start nginx
  expect_eq "nginx started through systemctl answers on loopback" 200 "$(http_code http://127.0.0.1/)"
  expect_eq "the far side of the WAN reaches it" 200 "$(uplink curl -s -m 5 -o /dev/null -w '%{http_code}' http://203.0.113.10/)"
  expect_cmd "systemctl reload runs ExecReload" systemctl reload nginx
  systemctl stop nginx
  expect_eq "a stopped nginx is inactive" inactive "$(systemctl is-active nginx)"
  expect_eq "and no longer answers" 000 "$(http_code http://127.0.0.1/)"

  cat >/etc/systemd/system/demo.service <<'EOF'
[Unit]
Description=Sandbox self-test service

[Service]
Environment=PORT=18099
ExecStart=/usr/bin/python3 -m http.server --bind 127.0.0.1 ${PORT}
WorkingDirectory=/etc

[Install]
WantedBy=multi-user.target
EOF
  expect_cmd "systemd-analyze verify accepts the unit" systemd-analyze verify --man=no /etc/systemd/system/demo.service
  expect_cmd "enable --now starts a simple unit" systemctl enable --now demo
  expect_cmd "its wants link is made" test -L /etc/systemd/system/multi-user.target.wants/demo.service
  local tries=0
  while [[ "$(http_code http://127.0.0.1:18099/hostname)" != 200 ]] && ((tries++ < 50)); do sleep 0.1; done
  expect_eq "the unit's process serves" 200 "$(http_code http://127.0.0.1:18099/hostname)"
  expect_eq "is-active" active "$(systemctl is-active demo.service)"
  local pid
  pid="$(systemctl show -p MainPID --value demo)"
  systemctl restart demo
  expect_cmd "restart runs a new main process" test "$(systemctl show -p MainPID --value demo)" != "$pid"
  expect_no_cmd "and ends the old one" kill -0 "$pid"
  systemctl disable --now demo
  expect_eq "disable --now stops it" inactive "$(systemctl is-active demo)"
  expect_no_cmd "and removes the link" test -e /etc/systemd/system/multi-user.target.wants/demo.service

  printf '[Service]\nType=oneshot\nExecStart=/bin/false\n' >/etc/systemd/system/broken.service
  expect_no_cmd "a failing unit fails its start" systemctl start broken
  expect_eq "and is failed" failed "$(systemctl is-active broken)"
  local status=0
  systemctl start no-such-unit 2>/dev/null || status=$?
  expect_eq "an unknown unit is status 5" 5 "$status"
  expect_no_cmd "an unknown verb fails loudly" systemctl isolate rescue.target
  expect_contains "every call is recorded" "systemctl enable --now demo -> 0" "$(cat /var/log/sandbox/systemctl.log)"
}

# WireGuard between the node and a peer on the far side of the WAN, both through
# wireguard-go.
check_wireguard() {
  local node_key peer_key
  node_key="$(wg genkey)"
  peer_key="$(wg genkey)"
  umask 077
  mkdir -p /etc/wireguard /run/peer
  printf '[Interface]\nPrivateKey = %s\nAddress = 10.66.0.1/24\nListenPort = 51820\n\n[Peer]\nPublicKey = %s\nAllowedIPs = 10.66.0.2/32\n' \
    "$node_key" "$(wg pubkey <<<"$peer_key")" >/etc/wireguard/wg0.conf
  printf '[Interface]\nPrivateKey = %s\nAddress = 10.66.0.2/24\n\n[Peer]\nPublicKey = %s\nEndpoint = 203.0.113.10:51820\nAllowedIPs = 10.66.0.1/32\n' \
    "$peer_key" "$(wg pubkey <<<"$node_key")" >/run/peer/wg1.conf
  umask 022
  expect_cmd "wg-quick@wg0 starts through systemctl" systemctl start wg-quick@wg0
  expect_contains "wg show lists the peer" "allowed ips: 10.66.0.2/32" "$(wg show wg0)"
  expect_cmd "a peer on the far side brings its tunnel up" uplink env WG_QUICK_USERSPACE_IMPLEMENTATION=wireguard-go wg-quick up /run/peer/wg1.conf
  expect_cmd "traffic flows through the tunnel" uplink ping -c 1 -W 3 10.66.0.1
  expect_contains "the handshake is seen" "latest handshake" "$(wg show wg0)"
  uplink wg-quick down /run/peer/wg1.conf >/dev/null 2>&1
  systemctl stop wg-quick@wg0
  expect_no_cmd "stop takes the interface down" ip link show wg0
}

# OpenVPN over UDP with a throw-away EC certificate authority.
check_openvpn() {
  local dir=/etc/openvpn/server
  mkdir -p "$dir"
  (
    cd "$dir" || exit 1
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=ca \
      -keyout ca.key -out ca.crt
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=server -keyout server.key -out server.csr
    printf 'extendedKeyUsage=serverAuth\nkeyUsage=digitalSignature\n' >ext
    openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile ext -out server.crt
  ) >/dev/null 2>&1
  cat >"$dir/selftest.conf" <<'EOF'
port 1194
proto udp
dev tun
topology subnet
server 10.67.0.0 255.255.255.0
ca ca.crt
cert server.crt
key server.key
dh none
EOF
  expect_cmd "openvpn-server@selftest starts through systemctl" systemctl start openvpn-server@selftest
  local tries=0
  while ! ip link show tun0 >/dev/null 2>&1 && ((tries++ < 50)); do sleep 0.1; done
  expect_cmd "its tun device is up" ip link show tun0
  expect_contains "it listens on UDP 1194" ":1194" "$(ss -lun)"
  systemctl stop openvpn-server@selftest
  expect_no_cmd "stop ends it" pgrep -x openvpn
}

check_firewall_and_ssh() {
  expect_cmd "ufw enables on the private network stack" ufw --force enable
  expect_contains "ufw status verbose reports it" "Status: active" "$(ufw status verbose)"
  expect_contains "iptables-save shows ufw's chains" ":ufw-user-input" "$(iptables-save)"
  mkdir -p /run/sshd
  expect_cmd "sshd -t accepts Debian's configuration" sshd -t
}

check_no_internet() {
  local started=$SECONDS
  expect_no_cmd "names of the Internet do not resolve" curl -s -m 10 http://deb.debian.org/
  expect_no_cmd "addresses of the Internet are unreachable" curl -s -m 10 http://198.51.100.7/
  if ((SECONDS - started <= 4)); then ok "and both fail at once"; else not_ok "and both fail at once" "took $((SECONDS - started)) s"; fi
}

check_kernel_knobs
check_identity_tools
check_services
check_wireguard
check_openvpn
check_firewall_and_ssh
check_no_internet
echo "node: $pass_count passed, $fail_count failed"
((fail_count == 0))
