#!/usr/bin/env bash
# Inside the sandbox node: the sample client files written by brenlo-client-files
# (into /client-files) read by the client programs themselves.
#   - every WireGuard file passes `wg-quick strip`; the real ones load into an interface
#     with `wg setconf` and `wg showconf` prints their values back; with the first one a
#     peer on the far side of the WAN completes a handshake with a server in the node.
#   - every OpenVPN profile passes OpenVPN's option parsing and loads its inline keys
#     (it gets as far as contacting the server); then a client on the far side of the
#     WAN connects with each profile to a real server in the node (TCP and UDP), so the
#     tls-auth direction, the ciphers and auth-user-pass are checked as well.
#
#   client_tools.sh TESTS_DIR RESULTS_DIR
set -uo pipefail

TESTS="$1"
RESULTS="$2"
# shellcheck source=SCRIPTDIR/../../sandbox/assert.sh
source "$TESTS/sandbox/assert.sh"

readonly FILES=/client-files
readonly WORK=/run/client-files

uplink() {
  nsenter --net="/proc/$(cat /run/sandbox/uplink.pid)/ns/net" -- "$@"
}

# wait_for TEXT FILE SECONDS: until FILE holds TEXT.
wait_for() {
  local text=$1 file=$2 tries=$(($3 * 10))
  while ((tries-- > 0)); do
    grep -qF -- "$text" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

check_wireguard_files() {
  local conf name stripped line missing
  install -d -m 0700 "$WORK"
  for conf in "$FILES"/wg*.conf; do
    name=$(basename "$conf" .conf)
    [[ "$name" == wg-server ]] && continue
    # wg-quick takes the interface name from the file name.
    cp "$conf" "$WORK/$name.conf"
    if ! stripped=$(wg-quick strip "$WORK/$name.conf" 2>"$RESULTS/$name.strip.err"); then
      not_ok "wg-quick strip reads $name.conf" "$(cat "$RESULTS/$name.strip.err")"
      continue
    fi
    ok "wg-quick strip reads $name.conf"
    printf '%s\n' "$stripped" >"$WORK/$name.stripped"
    expect_not_contains "$name: wg-quick took Address and DNS for itself" "Address" "$stripped"
    [[ -f "$FILES/$name.expect" ]] || continue
    ip link del "$name" 2>/dev/null
    wireguard-go "$name" >"$RESULTS/$name.wireguard-go.log" 2>&1
    if ! wg setconf "$name" "$WORK/$name.stripped" 2>"$RESULTS/$name.setconf.err"; then
      not_ok "wg setconf loads $name.conf" "$(cat "$RESULTS/$name.setconf.err")"
      ip link del "$name" 2>/dev/null
      continue
    fi
    ok "wg setconf loads $name.conf"
    wg showconf "$name" >"$RESULTS/$name.showconf"
    missing=""
    while IFS= read -r line; do
      grep -qxF -- "$line" "$RESULTS/$name.showconf" || missing+="$line; "
    done <"$FILES/$name.expect"
    expect_eq "wg showconf prints the values of $name.conf" "" "$missing"
    ip link del "$name" 2>/dev/null
  done
}

# A server in the node (wgs0, the other end of wg1.conf) and the peer on the far side
# of the WAN, set up from the client file as wg-quick would: the stripped file, the
# file's Address on the interface, a route to the server's tunnel address.
check_wireguard_handshake() {
  local address
  address=$(sed -n 's/^Address = //p' "$FILES/wg1.conf")
  wireguard-go wgs0 >"$RESULTS/wgs0.log" 2>&1 &&
    wg setconf wgs0 "$FILES/wg-server.conf" &&
    ip addr add 10.66.67.1/24 dev wgs0 && ip link set wgs0 up
  expect_cmd "the WireGuard server of the test is up" ip link show wgs0
  uplink wireguard-go wgc0 >"$RESULTS/wgc0.log" 2>&1 &&
    uplink wg setconf wgc0 "$WORK/wg1.stripped" &&
    uplink ip addr add "$address" dev wgc0 && uplink ip link set wgc0 up &&
    uplink ip route add 10.66.67.1/32 dev wgc0
  expect_cmd "the peer on the far side is set up from wg1.conf" uplink ip link show wgc0
  expect_cmd "traffic flows through the tunnel of wg1.conf" uplink ping -c 1 -W 5 10.66.67.1
  expect_contains "the server sees the handshake" "latest handshake" "$(wg show wgs0)"
  uplink ip link del wgc0 2>/dev/null
  ip link del wgs0 2>/dev/null
}

# OpenVPN's option parsing and key loading: with nothing listening, the client gets as
# far as contacting the server (TCP refused, UDP unanswered) and gives up.
check_openvpn_parsing() {
  local profile name out
  for profile in "$FILES"/*.ovpn; do
    name=$(basename "$profile")
    out="$RESULTS/$name.parse.log"
    timeout 20 openvpn --config "$profile" --auth-user-pass "$FILES/creds.txt" --connect-retry-max 1 \
      --connect-timeout 3 --hand-window 3 --verb 3 >"$out" 2>&1
    expect_not_contains "$name: no option error" "Options error" "$(cat "$out")"
    expect_not_contains "$name: its inline keys load" "Cannot load" "$(cat "$out")"
    expect_contains "$name: the client gets as far as contacting the server" "203.0.113.10:3344" "$(cat "$out")"
  done
}

start_openvpn_server() {
  local proto=$1 dir="$WORK/server-$1"
  mkdir -p "$dir"
  cp "$FILES/ca.crt" "$FILES/server.crt" "$FILES/server.key" "$FILES/ta.key" "$dir/"
  cat >"$dir/verify.sh" <<'EOF'
#!/bin/sh
[ "$(sed -n 1p "$1")" = alice ] && [ "$(sed -n 2p "$1")" = pw ]
EOF
  chmod 0755 "$dir/verify.sh"
  cat >"$dir/server.conf" <<EOF
port 3344
proto $proto
dev tun
topology subnet
server 10.67.$([[ $proto == tcp ]] && echo 0 || echo 1).0 255.255.255.0
ca $dir/ca.crt
cert $dir/server.crt
key $dir/server.key
dh none
tls-auth $dir/ta.key 0
data-ciphers AES-256-GCM:AES-128-GCM:CHACHA20-POLY1305
cipher AES-256-GCM
auth SHA256
script-security 2
auth-user-pass-verify $dir/verify.sh via-file
verb 3
EOF
  openvpn --config "$dir/server.conf" --writepid "$dir/pid" >"$RESULTS/server-$proto.log" 2>&1 &
  if wait_for "Initialization Sequence Completed" "$RESULTS/server-$proto.log" 15; then
    ok "the OpenVPN $proto server of the test is up"
  else
    not_ok "the OpenVPN $proto server of the test is up" "$(tail -n 5 "$RESULTS/server-$proto.log")"
  fi
}

stop_pid_file() {
  [[ -s "$1" ]] && kill "$(cat "$1")" 2>/dev/null
  sleep 0.5
}

check_openvpn_connections() {
  local proto profile name log
  for proto in tcp udp; do
    start_openvpn_server "$proto"
    for profile in "$FILES"/*-"$proto".ovpn; do
      name=$(basename "$profile")
      log="$RESULTS/$name.connect.log"
      uplink openvpn --config "$profile" --auth-user-pass "$FILES/creds.txt" --writepid "$WORK/client.pid" \
        --route-noexec >"$log" 2>&1 &
      if wait_for "Initialization Sequence Completed" "$log" 30; then
        ok "a client on the far side connects with $name"
      else
        not_ok "a client on the far side connects with $name" "$(tail -n 8 "$log")"
      fi
      stop_pid_file "$WORK/client.pid"
      rm -f "$WORK/client.pid"
    done
    stop_pid_file "$WORK/server-$proto/pid"
  done
}

check_wireguard_files
check_wireguard_handshake
check_openvpn_parsing
check_openvpn_connections
echo "node: $pass_count passed, $fail_count failed"
((fail_count == 0))
