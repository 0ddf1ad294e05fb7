# What a sandboxed run must leave unchanged on the host (sourced by the tests).
#
# host_state prints the host's files that an installation would change (with hashes),
# its firewall, interfaces, routes and kernel knobs as one text; a test takes it before
# and after a run and compares. host_processes_in_namespace checks that no process of
# the run's namespaces outlived it.

# Files and folders an installation writes; a sandboxed run must touch none of them.
readonly HOST_GUARDED_PATHS=(
  /etc/passwd /etc/group /etc/shadow /etc/gshadow /etc/sudoers /etc/sudoers.d
  /etc/ssh /etc/hostname /etc/hosts /etc/resolv.conf /etc/timezone /etc/localtime
  /etc/sysctl.conf /etc/sysctl.d /etc/netplan /etc/network /etc/systemd/system
  /etc/ufw /etc/default/ufw /etc/nginx /etc/wireguard /etc/openvpn /etc/stunnel
  /etc/cron.d /etc/crontab /etc/modules-load.d /etc/brenlo-installer /etc/firewall-sync
  /etc/brenlo-update.conf /opt /usr/local/bin /var/lib/brenlo-installer
  /var/log/brenlo-installer.log /tmp/brenlo-update.sh /tmp/firewall_embedded
  /tmp/wgadmin_embedded /tmp/mainadmin_embedded /tmp/brenloauth_embedded
)

# A listing of PATH...: one line per file, link or folder with its type, mode, owner
# and link target, and one line per file with its content hash (files over 4 MiB: size
# and modification time instead).
hash_listing() {
  local -a paths=()
  local path
  for path in "$@"; do
    [[ -e "$path" || -L "$path" ]] && paths+=("$path")
  done
  ((${#paths[@]})) || return 0
  {
    find "${paths[@]}" -xdev \( -type f -o -type l -o -type d \) -printf '%y %m %u:%g %p %l\n'
    find "${paths[@]}" -xdev -type f -size +4096k -printf 'size %p %s:%T@\n'
    find "${paths[@]}" -xdev -type f -size -4097k -print0 | xargs -0 -r sha256sum |
      awk '{ print "hash", substr($0, 67), substr($1, 1, 16) }'
  } 2>/dev/null | sort
}

firewall_rules() {
  local save
  for save in iptables-save ip6tables-save; do
    command -v "$save" >/dev/null || continue
    "$save" 2>/dev/null | grep -v '^#' | sed 's/\[[0-9]*:[0-9]*\]//'
  done
}

host_state() {
  echo "## files"
  hash_listing "${HOST_GUARDED_PATHS[@]}"
  echo "## firewall"
  firewall_rules
  echo "## links and addresses"
  ip -o link show | sed 's/^[0-9]*: //; s/ state [A-Z]*//; s/ qlen [0-9]*//' | cut -d' ' -f1-3 | sort
  ip -o addr show | awk '{print $2, $3, $4}' | sort
  echo "## routes"
  ip route show table main | sort
  echo "## kernel"
  local key
  for key in net/ipv4/ip_forward net/ipv6/conf/all/disable_ipv6 net/ipv6/conf/default/disable_ipv6 \
    kernel/hostname kernel/domainname; do
    printf '%s=%s\n' "$key" "$(cat "/proc/sys/$key" 2>/dev/null)"
  done
  hostname
}

# host_processes_in_namespace KIND NSID: the host processes that live in that
# namespace (KIND pid or net, NSID as readlink /proc/self/ns/KIND prints it).
host_processes_in_namespace() {
  local kind="$1" id="$2" link
  for link in /proc/[0-9]*/ns/"$kind"; do
    if [[ "$(readlink "$link" 2>/dev/null)" == "$id" ]]; then
      local pid="${link#/proc/}"
      pid="${pid%%/*}"
      printf '%s %s\n' "$pid" "$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
    fi
  done
}

# compare_host_state DESC BEFORE: one assertion (assert.sh) that the host state is
# still BEFORE, with the difference when it is not.
compare_host_state() {
  local desc="$1" before="$2" after
  after="$(host_state)"
  if [[ "$before" == "$after" ]]; then
    ok "$desc"
  else
    local difference
    difference="$(diff <(printf '%s\n' "$before") <(printf '%s\n' "$after") | head -n 40)"
    local -a lines
    mapfile -t lines <<<"$difference"
    not_ok "$desc" "${lines[@]}"
  fi
}
