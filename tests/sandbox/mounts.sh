# The file systems a node root needs inside its private mount namespace (sourced).
#
# The kernel is shared with the host, so its knobs stay out of reach: /proc/sys is
# read-only except for /proc/sys/net, which belongs to the private network namespace,
# and /sys is read-only. /dev holds only the harmless device nodes and /dev/net/tun.

# bind_device ROOT PATH: makes the host's device node PATH visible at ROOT/PATH.
bind_device() {
  local root="$1" path="$2"
  [[ -e "$path" ]] || return 0
  mkdir -p "$(dirname "$root$path")"
  touch "$root$path"
  mount --bind "$path" "$root$path"
}

# mount_node_filesystems ROOT: /proc, /sys, /dev, /run and /tmp for a chroot into ROOT.
# Call it inside a fresh mount namespace (and a fresh PID namespace for /proc).
mount_node_filesystems() {
  local root="$1" dev
  mount -t proc proc "$root/proc"
  mount --bind "$root/proc/sys" "$root/proc/sys"
  mount -o remount,bind,ro "$root/proc/sys"
  mount --bind "$root/proc/sys/net" "$root/proc/sys/net"
  mount -o remount,bind,rw "$root/proc/sys/net"
  mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$root/sys"
  mount -t tmpfs -o mode=0755,nosuid tmpfs "$root/dev"
  for dev in /dev/null /dev/zero /dev/full /dev/random /dev/urandom /dev/tty /dev/net/tun; do
    bind_device "$root" "$dev"
  done
  mkdir -p "$root/dev/pts" "$root/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
  ln -s pts/ptmx "$root/dev/ptmx"
  mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
  ln -s /proc/self/fd "$root/dev/fd"
  ln -s /proc/self/fd/0 "$root/dev/stdin"
  ln -s /proc/self/fd/1 "$root/dev/stdout"
  ln -s /proc/self/fd/2 "$root/dev/stderr"
  mount -t tmpfs -o mode=0755,nosuid,nodev tmpfs "$root/run"
  mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/tmp"
}

# Capabilities that reach past the namespaces (kernel modules, the clock, reboot, raw
# devices, the kernel log): dropped from everything that runs inside the node.
readonly SANDBOX_DROPPED_CAPS="-sys_module,-sys_time,-sys_boot,-wake_alarm,-syslog,-sys_rawio,-sys_pacct,-audit_control,-mac_admin,-mac_override"

# in_node ROOT CMD...: runs CMD chrooted into ROOT with the dropped capabilities gone
# for good (bounding set) and a clean environment, plus the NAME=VALUE entries of the
# array NODE_ENV when the caller sets one.
in_node() {
  local root="$1"
  shift
  setpriv --bounding-set "$SANDBOX_DROPPED_CAPS" --inh-caps=-all -- \
    env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM="${TERM:-dumb}" DEBIAN_FRONTEND=noninteractive \
    ${NODE_ENV[@]+"${NODE_ENV[@]}"} \
    chroot "$root" "$@"
}
