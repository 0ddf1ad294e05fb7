# Puts the stand-in commands into a node root copy (sourced by run).
#
# systemd does not run in the sandbox and the kernel is the host's: systemctl,
# journalctl, hostnamectl, timedatectl, netplan, sysctl and modprobe are replaced by
# the scripts of standins/, which record every call under /var/log/sandbox/. Where a
# stand-in hands work to the real tool, that one stays as NAME.sandbox-real.

readonly STANDINS=(
  "systemctl /usr/bin/systemctl"
  "journalctl /usr/bin/journalctl"
  "hostnamectl /usr/bin/hostnamectl"
  "timedatectl /usr/bin/timedatectl"
  "netplan /usr/sbin/netplan keep-real"
  "sysctl /usr/sbin/sysctl keep-real"
  "modprobe /usr/sbin/modprobe"
)

# install_standins ROOT: the stand-ins, their Python modules and settings into ROOT.
install_standins() {
  local root="$1" from="$SANDBOX_DIR/standins" entry name target keep
  for entry in "${STANDINS[@]}"; do
    read -r name target keep <<<"$entry"
    if [[ "$keep" == keep-real && -e "$root$target" && ! -e "$root$target.sandbox-real" ]]; then
      mv "$root$target" "$root$target.sandbox-real"
    fi
    rm -f "$root$target"
    install -D -m 0755 "$from/$name" "$root$target"
  done
  install -d -m 0755 "$root/usr/local/lib/sandbox-standins" "$root/etc/sandbox" "$root/var/log/sandbox"
  install -m 0644 "$from"/*.py "$from/standin_log.sh" "$root/usr/local/lib/sandbox-standins/"
  install -m 0644 "$from/record-only.units" "$from/service.env" "$root/etc/sandbox/"
}
