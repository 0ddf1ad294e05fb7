# Sandbox and assertions for the firewall-sync tests (sourced, not run).
#
# A case runs in its own network and mount namespace. /etc, /usr and /var/lib
# become overlays whose writable layer lives on a tmpfs of the namespace, /run
# is a fresh tmpfs, and Debian's ufw (unpacked from its .deb, never installed
# on the host) is copied into those overlays. iptables, ufw and the tool then
# work for real on a private network stack and a private file tree.

# shellcheck source=SCRIPTDIR/../sandbox/assert.sh
source "$(dirname "${BASH_SOURCE[0]}")/../sandbox/assert.sh"

# run_tool ARGS...: runs the tool, leaving rc, out and err.
run_tool() {
  local errf="$SANDBOX/err.txt"
  rc=0
  out="$("$TOOL" "$@" 2>"$errf")" || rc=$?
  err="$(cat "$errf")"
}

# overlay DIR: makes DIR writable inside this namespace only.
overlay() {
  local dir="$1" name="${1//\//_}"
  mkdir -p "$SANDBOX/ovl/$name.up" "$SANDBOX/ovl/$name.work"
  mount -t overlay overlay \
    -o "lowerdir=$dir,upperdir=$SANDBOX/ovl/$name.up,workdir=$SANDBOX/ovl/$name.work" "$dir"
}

fstype_of() {
  findmnt -n -o FSTYPE --mountpoint "$1" | tail -n 1
}

# The tests must never reach the host: refuse to go on unless every place the
# tool or ufw writes is private to this namespace.
assert_isolated() {
  local host_netns="$1" d
  [[ "$(readlink /proc/self/ns/net)" != "$host_netns" ]] || return 1
  for d in /etc /usr /var/lib; do
    [[ "$(fstype_of "$d")" == "overlay" ]] || return 1
  done
  [[ "$(fstype_of /run)" == "tmpfs" ]] || return 1
  [[ "$(readlink -f /lib)" == /usr/* || "$(fstype_of /lib)" == "overlay" ]] || return 1
}

# setup_sandbox DIR UFW_ROOT HOST_NETNS: prepares the namespace; runs as the
# first thing of every case.
setup_sandbox() {
  SANDBOX="$1"
  local ufw_root="$2" host_netns="$3"
  mount --make-rprivate /
  mount -t tmpfs -o mode=0755 tmpfs "$SANDBOX"
  overlay /etc
  overlay /usr
  overlay /var/lib
  [[ -L /lib ]] || overlay /lib
  mount -t tmpfs -o mode=0755 tmpfs /run
  if ! assert_isolated "$host_netns"; then
    echo "sandbox is not isolated from the host; refusing to run" >&2
    exit 1
  fi
  ip link set lo up

  cp -a "$ufw_root/etc/." /etc/
  cp -a "$ufw_root/usr/." /usr/
  cp -a "$ufw_root/lib/." /lib/
  local f
  for f in before.rules before6.rules after.rules after6.rules user.rules user6.rules; do
    install -m 0640 "/usr/share/ufw/iptables/$f" "/etc/ufw/$f"
  done
  install -m 0640 /usr/share/ufw/before.init /usr/share/ufw/after.init /etc/ufw/
  install -m 0644 /usr/share/ufw/ufw.conf /etc/ufw/ufw.conf
  # Kernel-wide knobs stay untouched: no sysctl file, no module loading.
  : >/etc/ufw/sysctl.conf
  sed -i 's/^IPT_MODULES=.*/IPT_MODULES=""/' /etc/default/ufw
  export PYTHONDONTWRITEBYTECODE=1
  export PATH="/usr/sbin:/usr/bin:/sbin:/bin"
  mkdir -p /etc/firewall-sync
}

# Everything a command may change in the sandbox, as one text.
snapshot() {
  iptables-save | grep -v '^#' | sed 's/\[[0-9]*:[0-9]*\]//'
  ip6tables-save | grep -v '^#' | sed 's/\[[0-9]*:[0-9]*\]//'
  cat /etc/ufw/ufw.conf /etc/ufw/user.rules /etc/ufw/user6.rules
  stat -c '%a' "$BEFORE_RULES"
  cat "$BEFORE_RULES"
  cat /proc/sys/net/ipv4/ip_forward
  cat /run/firewall-sync/ip_forward.prev 2>/dev/null || echo "no saved forwarding value"
}

nat_rule_count() {
  iptables -t nat -S "$1" 2>/dev/null | grep -c '^-A' || true
}

# jump_count PARENT CHAIN: the number of plain jumps from PARENT to CHAIN.
jump_count() {
  iptables -t nat -S "$1" | grep -cx -- "-A $1 -j $2" || true
}

managed_ufw_count() {
  ufw status numbered | grep -c 'firewall-sync' || true
}

first_rule() {
  iptables -t nat -S "$1" | grep '^-A' | head -n 1
}

last_rule() {
  iptables -t nat -S "$1" | grep '^-A' | tail -n 1
}
