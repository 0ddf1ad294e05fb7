#!/usr/bin/env bash
# Inside the sandbox node: the MTProxy, DNS and Zabbix steps, rendered on the host by
# brenlo-service-scripts into /svc, run for real: telemt, docker and dnscrypt-proxy as
# stand-ins (checked against their pins), the Zabbix agents and proxy as Debian ships
# them. Checked with ss, dig, ufw, iptables-save, sqlite3 and the agents' own test
# mode. Hostile text sits in every free-text field of the Zabbix steps; none may run.
#
#   services.sh TESTS_DIR RESULTS_DIR
set -uo pipefail

TESTS="$1"
RESULTS="$2"
# shellcheck source=SCRIPTDIR/../../sandbox/assert.sh
source "$TESTS/sandbox/assert.sh"
readonly STEPS=/svc
# shellcheck source=SCRIPTDIR/step_runs.sh
source "$TESTS/e2e/node/step_runs.sh"

export BRENLO_EMBEDDED_RUNTIMES=/tmp/svc-runtimes
cp -r /svc/runtimes "$BRENLO_EMBEDDED_RUNTIMES"
readonly SECRET=c0ffee00c0ffee00c0ffee00c0ffee00
readonly PSK=4f6c8a2e9b1d3f5a7c9e0b2d4f6a8c1e3b5d7f9a2c4e6b8d0f1a3c5e7b9d2f4a
ufw --force enable >/dev/null

expect_step() {
  if run_step "$@"; then ok "$1/$2 ($3) succeeds"; else not_ok "$1/$2 ($3) succeeds" "$(tail -n 12 "$RESULTS/$1-$2-$3.log")"; fi
}

expect_step_fails() {
  if run_step "$@"; then not_ok "$1/$2 ($3) fails"; else ok "$1/$2 ($3) fails"; fi
}

# listening PROTO ADDRESS:PORT: a socket of the node listens there (up to 5 s).
listening() {
  for _ in $(seq 1 10); do
    ss -Hln"$1" | awk '{ print $4 }' | grep -qx "$2" && return 0
    sleep 0.5
  done
  return 1
}

toml() { python3 -c 'import json,sys,tomllib; print(json.dumps(tomllib.load(open(sys.argv[1], "rb"))))' "$1"; }

echo "# MTProxy: telemt on 443 behind the admin front door"
expect_step telemt-shared mtproxy shared
out=$(log_of telemt-shared-mtproxy-shared)
expect_cmd "telemt runs" systemctl is-active --quiet telemt
expect_cmd "it listens on loopback 9443 only" listening t 127.0.0.1:9443
expect_eq "the configuration: loopback, PROXY protocol, Fake-TLS only" "127.0.0.1 9443 true false true" \
  "$(toml /etc/telemt/telemt.toml | jq -r '[.server.listeners[0].ip, .server.port, .server.proxy_protocol,
    .general.modes.classic, .general.modes.tls] | map(tostring) | join(" ")' 2>/dev/null)"
expect_eq "the configuration is telemt's own: 0640 telemt" "640 telemt" "$(stat -c '%a %U' /etc/telemt/telemt.toml)"
expect_eq "its folders are 0750 telemt" "750 telemt 750 telemt" \
  "$(stat -c '%a %U' /opt/telemt /etc/telemt | tr '\n' ' ' | sed 's/ $//')"
expect_contains "no firewall rule of its own" "no extra firewall rule" "$out"
expect_not_contains "ufw has no MTProxy rule" "mtproxy" "$(ufw status)"
expect_contains "telemt came from its checked archive" "telemt 3.1.3: из вшитой копии" "$out"
expect_not_contains "the secret is not in the log" "$SECRET" "$out"
expect_cmd "the unit file passes systemd's check" systemd-analyze verify --man=no /etc/systemd/system/telemt.service

echo "# MTProxy: telemt on 8443 beside the front door"
expect_step telemt-open mtproxy open
expect_contains "ufw opens 8443/tcp for it" "8443/tcp" "$(ufw status | grep 'mtproxy (telemt)')"
expect_cmd "a running telemt keeps its configuration until restarted" listening t 127.0.0.1:9443
systemctl restart telemt
expect_cmd "restarted, it listens on every address at 8443" listening t 0.0.0.0:8443

echo "# MTProxy: the official container"
install -m 0755 /svc/docker /usr/local/bin/docker
expect_step official mtproxy pinned
compose=$(cat /opt/mtproxy/docker-compose.yml 2>/dev/null)
expect_contains "the image is pinned by its digest" 'image: "telegrammessenger/proxy@sha256:' "$compose"
expect_contains "the statistics port is on loopback only" '"127.0.0.1:8888:8888"' "$compose"
expect_contains "the public port maps to the container's 443" '"8443:443"' "$compose"
expect_eq "the compose file holds the secret: 0600" "600" "$(stat -c %a /opt/mtproxy/docker-compose.yml)"
expect_contains "compose brought it up" "docker compose -f /opt/mtproxy/docker-compose.yml up -d" \
  "$(cat /var/log/sandbox/docker.log 2>/dev/null)"
expect_not_contains "the secret is not in the log" "$SECRET" "$(log_of official-mtproxy-pinned)"
expect_step_fails official-unpinned mtproxy unpinned
expect_contains "an image without a pinned digest is refused, saying what to do" \
  'Add the line "telegrammessenger/proxy latest any SHA256"' "$(log_of official-unpinned-mtproxy-unpinned)"
rm -f /usr/local/bin/docker
expect_step_fails official mtproxy offline
expect_contains "without docker and the Internet it fails while installing Docker" "Installing Docker for MTProxy" \
  "$(log_of official-mtproxy-offline)"
expect_not_contains "and never reaches compose" "Starting MTProxy" "$(log_of official-mtproxy-offline)"

echo "# plans that must not render"
expect_contains "the official container and the front door on one port" \
  "mtproxy.port: port 443 is the admin front door's" "$(sed -n 1p /svc/refused.txt)"
expect_eq "a Zabbix setting with a line break" "zabbix.hostname: holds a line break or control character" \
  "$(sed -n 2p /svc/refused.txt)"

echo "# DNS: a resolver that never answers leaves the host's resolver as it was"
pkg=/tmp/dnscrypt-proxy.deb
dpkg-deb --root-owner-group --build /svc/dnscrypt-proxy "$pkg" >/dev/null && dpkg -i "$pkg" >/dev/null
printf '[Resolve]\n#DNSStubListener=yes\n' >/etc/systemd/resolved.conf
resolv_before=$(cat /etc/resolv.conf)
touch /etc/dnscrypt-proxy/standin-silent
expect_step_fails dns dns silent
expect_contains "it says so, and what stays" "dnscrypt-proxy does not answer on 127.0.0.1:53; /etc/resolv.conf is left as it was" \
  "$(log_of dns-dns-silent)"
expect_eq "/etc/resolv.conf is untouched" "$resolv_before" "$(cat /etc/resolv.conf)"
expect_eq "the stub listener setting is restored" "$(printf '[Resolve]\n#DNSStubListener=yes')" "$(cat /etc/systemd/resolved.conf)"
expect_cmd "the silent resolver is stopped again" bash -c '! systemctl is-active --quiet dnscrypt-proxy'

echo "# DNS: a resolver that answers"
rm -f /etc/dnscrypt-proxy/standin-silent
expect_step dns dns answers
expect_eq "/etc/resolv.conf points at it" "$(printf 'nameserver 127.0.0.1\noptions edns0')" "$(cat /etc/resolv.conf)"
expect_cmd "it listens on every address at 53/udp" listening u 0.0.0.0:53
expect_contains "it answers the host" "status: NOERROR" "$(dig +time=2 +tries=1 @127.0.0.1 . NS 2>&1)"
expect_eq "the stub listener is off" "$(printf '[Resolve]\nDNSStubListener=no')" "$(cat /etc/systemd/resolved.conf)"
expect_eq "the resolvconf helper is masked" "/dev/null" \
  "$(readlink /etc/systemd/system/dnscrypt-proxy-resolvconf.service)"
expect_contains "the gateway range is local" "local 172.31.200.0/22 dev lo" "$(ip route show table local)"
expect_cmd "the route comes back at boot" systemctl is-enabled --quiet vpndns-loopback.service
rules=$(iptables-save)
for iface in wg+ tun+ hy+ vl+ tr+; do
  expect_contains "DNS from $iface is allowed" "-A ufw-before-input -i $iface -p udp -m udp --dport 53 -j ACCEPT" "$rules"
done
expect_step dns dns again
expect_eq "a second run leaves one DNS block" "1" "$(grep -c 'BEGIN BRENLO-VPN-DNS' /etc/ufw/before.rules)"

echo "# Zabbix proxy (passive, PSK) with the distribution's packages"
conf=/etc/zabbix/zabbix_proxy.conf
expect_step proxy zabbix_proxy first
out=$(log_of proxy-zabbix_proxy-first)
expect_contains "the Zabbix repository cannot be reached: the distribution's packages" \
  "the Zabbix repository cannot be reached" "$out"
expect_contains "the schema is seeded from the package" "Seeding proxy schema from /usr/share/zabbix-proxy-sqlite3/schema.sql.gz" "$out"
expect_contains "the database holds the proxy's tables" "proxy_history" "$(sqlite3 /var/lib/zabbix/zabbix_proxy.db .tables 2>&1)"
expect_contains "the proxy runs" "zabbix-proxy active" "$out"
expect_step proxy zabbix_proxy second
for line in Server=zbx.example.test Hostname=zabbix-proxy ProxyMode=1 DBName=/var/lib/zabbix/zabbix_proxy.db \
    TLSAccept=psk TLSPSKIdentity=proxy-e2e-psk TLSPSKFile=/etc/zabbix/proxy.psk; do
  expect_eq "after two runs, one line $line" "$line" "$(grep -E "^[#[:space:]]*${line%%=*}=" "$conf")"
done
expect_eq "the key file: 0640 zabbix, the key without a line end" "640 zabbix $PSK" \
  "$(stat -c '%a %U' /etc/zabbix/proxy.psk) $(cat /etc/zabbix/proxy.psk)"
expect_eq "the key file has no line end" "64" "$(stat -c %s /etc/zabbix/proxy.psk)"
expect_cmd "the proxy still runs after the second run" systemctl is-active --quiet zabbix-proxy

echo "# Zabbix agents, pointed at the local proxy"
for variant in agent agent2; do
  if [ "$variant" = agent ]; then conf=/etc/zabbix/zabbix_agentd.conf agentd=zabbix_agentd service=zabbix-agent
  else conf=/etc/zabbix/zabbix_agent2.conf agentd=zabbix_agent2 service=zabbix-agent2; fi
  expect_step "$variant" zabbix first
  expect_step "$variant" zabbix second
  out=$(log_of "$variant-zabbix-second")
  expect_contains "$variant: told it points at the local proxy" "агент направлен на 127.0.0.1" "$out"
  for line in ServerActive=127.0.0.1 Server=127.0.0.1 Hostname=node-e2e TLSConnect=psk TLSAccept=psk \
      TLSPSKIdentity=node-e2e-psk TLSPSKFile=/etc/zabbix/agent.psk; do
    expect_eq "$variant: after two runs, one line $line" "$line" "$(grep -E "^[#[:space:]]*${line%%=*}=" "$conf")"
  done
  expect_contains "$variant: its own test mode reads the configuration" "node-e2e" \
    "$(runuser -u zabbix -- "$agentd" -c "$conf" -t agent.hostname 2>&1)"
  expect_cmd "$variant: it runs" systemctl is-active --quiet "$service"
  expect_not_contains "$variant: the key is not in the log" "$PSK" "$out"
  systemctl stop "$service"
done

echo "# Zabbix with hostile text in every field"
run_step hostile zabbix_proxy hostile >/dev/null
run_step hostile zabbix hostile >/dev/null
state=/svc/hostile/state.json
expect_eq "a hostile host name is one value of the agent" "Hostname=$(jq -r .zabbix.hostname "$state")" \
  "$(grep '^Hostname=' /etc/zabbix/zabbix_agentd.conf)"
expect_eq "a hostile server is one value of the agent" "ServerActive=$(jq -r .zabbix.server_active "$state")" \
  "$(grep '^ServerActive=' /etc/zabbix/zabbix_agentd.conf)"
expect_eq "a hostile identity is one value of the agent" "TLSPSKIdentity=$(jq -r .zabbix.psk_identity "$state")" \
  "$(grep '^TLSPSKIdentity=' /etc/zabbix/zabbix_agentd.conf)"
expect_eq "a hostile proxy name is one value of the proxy" "Hostname=$(jq -r .zabbix_proxy.hostname "$state")" \
  "$(grep '^Hostname=' /etc/zabbix/zabbix_proxy.conf)"
expect_eq "a hostile mode is an active proxy" "ProxyMode=0" "$(grep '^ProxyMode=' /etc/zabbix/zabbix_proxy.conf)"

canaries=$(find / -xdev -maxdepth 1 -name 'brenlo-canary-*' 2>/dev/null)
expect_eq "no hostile value ever ran as a command" "" "$canaries"
