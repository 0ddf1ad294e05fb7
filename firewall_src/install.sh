#!/usr/bin/env bash
# Installs firewall-sync by hand: the tool, its systemd unit and, when absent,
# the sample firewall.conf and forward.rules. Existing configuration files are
# never overwritten.
#
#   ./install.sh           install and enable the unit (does not start it)
#   ./install.sh --now     install, enable and start it
#
# DESTDIR, when set, is put in front of every path and systemctl is not run
# (for staging into another root).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
destdir="${DESTDIR:-}"
start_now=0

log() {
  printf '[firewall-sync-install] %s\n' "$*"
}

die() {
  printf '[firewall-sync-install] ERROR: %s\n' "$*" >&2
  exit 1
}

case "${1:-}" in
"") ;;
--now) start_now=1 ;;
*)
  printf 'Usage: %s [--now]\n' "$0" >&2
  exit 2
  ;;
esac

if [[ -z "$destdir" && "$(id -u)" -ne 0 ]]; then
  die "run as root"
fi

for f in firewall-sync.sh firewall-sync.service firewall.conf forward.rules; do
  [[ -f "${here}/${f}" ]] || die "missing ${here}/${f}"
done

install -d -m 0755 "${destdir}/usr/local/sbin" "${destdir}/etc/systemd/system" \
  "${destdir}/etc/firewall-sync"
install -m 0755 "${here}/firewall-sync.sh" "${destdir}/usr/local/sbin/firewall-sync.sh"
install -m 0644 "${here}/firewall-sync.service" \
  "${destdir}/etc/systemd/system/firewall-sync.service"
log "installed /usr/local/sbin/firewall-sync.sh and firewall-sync.service"

for f in firewall.conf forward.rules; do
  if [[ -e "${destdir}/etc/firewall-sync/${f}" ]]; then
    log "kept existing /etc/firewall-sync/${f}"
  else
    install -m 0644 "${here}/${f}" "${destdir}/etc/firewall-sync/${f}"
    log "installed sample /etc/firewall-sync/${f}: edit it before starting"
  fi
done

if [[ -n "$destdir" ]]; then
  log "DESTDIR set, systemctl not run"
  exit 0
fi

systemctl daemon-reload
systemctl enable firewall-sync.service
if ((start_now)); then
  systemctl start firewall-sync.service
  log "firewall-sync started"
else
  log "enabled; start with: systemctl start firewall-sync"
fi
