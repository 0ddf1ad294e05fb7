# The sandbox node's network (sourced by run, inside the node's network namespace).
#
# Loopback is up. A veth pair links the node's "WAN" interface to an uplink that lives
# in a network namespace of its own, so that address detection, NAT rules and
# two-node tests have a real interface and a real peer. The uplink answers for the
# node's default gateway and its resolver address, forwards nothing and refuses the
# rest at once (no route), so that anything wanting the Internet fails fast instead of
# waiting. No packet leaves the two namespaces.

readonly SANDBOX_WAN_IF=wan0
readonly SANDBOX_WAN_MAC=02:b7:e0:00:00:0a
readonly SANDBOX_WAN_ADDR=203.0.113.10/24
readonly SANDBOX_UPLINK_IF=uplink0
readonly SANDBOX_UPLINK_ADDR=203.0.113.1

# setup_network NODE: configures the node side and starts the uplink namespace; the
# uplink process lives as long as the node's PID namespace. Its PID is written to
# NODE/run/sandbox/uplink.pid, so that a command in the node can act from the far side
# of the WAN: nsenter --net=/proc/$(cat /run/sandbox/uplink.pid)/ns/net CMD.
setup_network() {
  local node="$1"
  ip link set lo up
  ip link add "$SANDBOX_WAN_IF" address "$SANDBOX_WAN_MAC" type veth peer name "$SANDBOX_UPLINK_IF"
  unshare --net -- sleep infinity &
  local uplink=$!
  local tries=0
  # PIDs are those of the node's PID namespace, whose /proc is the node's.
  UPLINK_NETNS="$node/proc/$uplink/ns/net"
  while [[ "$(readlink "$UPLINK_NETNS")" == "$(readlink "$node/proc/self/ns/net")" ]]; do
    ((tries++ < 100)) || return 1
    sleep 0.02
  done
  ip link set "$SANDBOX_UPLINK_IF" netns "$uplink"
  ip addr add "$SANDBOX_WAN_ADDR" dev "$SANDBOX_WAN_IF"
  ip link set "$SANDBOX_WAN_IF" up
  ip route add default via "$SANDBOX_UPLINK_ADDR"
  in_uplink ip link set lo up
  in_uplink ip addr add "$SANDBOX_UPLINK_ADDR/24" dev "$SANDBOX_UPLINK_IF"
  in_uplink ip link set "$SANDBOX_UPLINK_IF" up
  in_uplink ip route add unreachable default
  # Forwarding on in the uplink's own namespace only, so that it answers "no route".
  in_uplink sh -c 'echo 1 >/proc/sys/net/ipv4/ip_forward'
  mkdir -p "$node/run/sandbox"
  echo "$uplink" >"$node/run/sandbox/uplink.pid"
}

in_uplink() {
  nsenter --net="$UPLINK_NETNS" -- "$@"
}
