#!/usr/bin/env bash
# Inside the sandbox node: the admin front door, the login service and the control
# plane, rendered on the host by brenlo-admin-scripts into /admin, run for real with the
# modules built from this tree's sources (/brenlo-modules). Checked with nginx -t,
# openssl, ss, the units' states and HTTPS requests over loopback and from the far side
# of the WAN: the login page, PAM logins, the session cookie, the guarded paths, and
# port 443 shared with MTProxy by TLS server name. Then the installer's component
# command (components.sh) removes and installs single panels and the cluster agent.
# Hostile text sits in the DNS credentials, a panel user's password and the modules'
# settings; none may run, what is data must arrive exactly.
#
#   admin.sh TESTS_DIR RESULTS_DIR
set -uo pipefail

TESTS="$1"
RESULTS="$2"
# shellcheck source=SCRIPTDIR/../../sandbox/assert.sh
source "$TESTS/sandbox/assert.sh"
readonly STEPS=/admin
# shellcheck source=SCRIPTDIR/step_runs.sh
source "$TESTS/e2e/node/step_runs.sh"

readonly CERTS=/etc/ssl/brenlo-admin
readonly SITE=/etc/nginx/sites-available/brenlo-services.conf
readonly KNOWN_PASSWORD='Op-Known-1 "kept"'

expect_step() {
  if run_step "$@"; then ok "$1/$2 ($3) succeeds"; else not_ok "$1/$2 ($3) succeeds" "$(tail -n 15 "$RESULTS/$1-$2-$3.log")"; fi
}

# listening ADDRESS:PORT: a TCP socket of the node listens there (up to 5 s).
listening() {
  for _ in $(seq 1 10); do
    ss -Hlnt | awk '{ print $4 }' | grep -qx "$1" && return 0
    sleep 0.5
  done
  return 1
}

# site METHOD PATH [CURL ARGS...]: "STATUS LOCATION" of a request to the site on
# loopback, the certificate checked against CA.
site() {
  local method=$1 path=$2
  shift 2
  curl -sS -o "$RESULTS/body" -D "$RESULTS/headers" -w '%{http_code} %{redirect_url}' -X "$method" \
    --resolve admin.example.test:443:127.0.0.1 --cacert "$CA" "$@" "https://admin.example.test$path" 2>&1
}

# outside PATH: the status of a request from the far side of the WAN.
outside() {
  nsenter --net="/proc/$(cat /run/sandbox/uplink.pid)/ns/net" \
    curl -sk -o /dev/null -w '%{http_code}' --resolve "admin.example.test:443:203.0.113.10" \
    "https://admin.example.test$1" 2>&1
}

header() { tr -d '\r' <"$RESULTS/headers" | awk -v name="$1" 'tolower($1) == tolower(name) ":" { sub(/^[^:]*: /, ""); print }'; }

# login USER PASSWORD: the status of a JSON login; the cookie lands in RESULTS/cookies.
login() {
  jq -n --arg u "$1" --arg p "$2" '{username: $u, password: $p}' >"$RESULTS/login.json"
  rm -f "$RESULTS/cookies"
  site POST /auth/api/login -H 'Content-Type: application/json' --data-binary "@$RESULTS/login.json" \
    -c "$RESULTS/cookies" | cut -d' ' -f1
}

# The module sources and the firewall tool as the installer unpacks them: root's own, 0700.
for pair in brenlo-auth:brenloauth_embedded main-admin:mainadmin_embedded brenlo-common:common_embedded \
    wg-admin:wgadmin_embedded web-admin:webadmin_embedded server-admin:serveradmin_embedded \
    firewall-sync-admin:fwadmin_embedded cluster-agent:clusteragent_embedded; do
  target="/tmp/${pair#*:}"
  install -d -m 0700 "$target"
  cp -a "/brenlo-modules/${pair%%:*}/." "$target/"
  chown -R root:root "$target"
done
install -d -m 0700 /tmp/firewall_embedded
cp -a /brenlo-firewall/. /tmp/firewall_embedded/
chown -R root:root /tmp/firewall_embedded
install -m 0755 "$STEPS/brenlo-update.sh" /tmp/brenlo-update.sh
install -d -m 0700 /root/.acme.sh
install -m 0755 "$STEPS/acme.sh" /root/.acme.sh/acme.sh

echo "# The front door with DNS-01, which cannot issue offline: the fallback certificate"
expect_step dns01 admin_services first
out=$(log_of dns01-admin_services-first)
expect_contains "acme.sh's failure is reported" "acme.sh DNS-01 не смог выпустить сертификат для admin.example.test" "$out"
expect_contains "the fallback is announced" "WARNING: сертификат не получен ($CERTS/le.crt)" "$out"
expect_eq "the cluster agent is told the fallback's files" \
  "CERT_FILE=$CERTS/fallback.crt KEY_FILE=$CERTS/fallback.key" "$(tr '\n' ' ' </etc/brenlo-cluster/cert-source | sed 's/ $//')"
expect_eq "the DNS credential reached the hook exactly" "$(jq -j .token "$STEPS/hostile.json")" "$(cat /root/acme-token)"
expect_cmd "nginx takes the configuration" nginx -t
expect_cmd "nginx runs" systemctl is-active --quiet nginx
expect_cmd "the site listens on 443" listening 0.0.0.0:443
expect_eq "certificate folder and key modes" "750 640" "$(stat -c %a "$CERTS") $(stat -c %a "$CERTS/fallback.key")"
# shellcheck disable=SC2016 # nginx's variable, not the shell's
expect_eq "the rate limit zone" 'limit_req_zone $binary_remote_addr zone=brenlologin:10m rate=30r/m;' \
  "$(grep -v '^#' /etc/nginx/conf.d/brenlo-ratelimit.conf)"
expect_cmd "the stock site is gone" test ! -e /etc/nginx/sites-enabled/default
expect_eq "ours is linked" "$SITE" "$(readlink /etc/nginx/sites-enabled/brenlo-services.conf)"
expect_eq "the updater is installed" "755 brenlo-update stand-in" \
  "$(stat -c %a /opt/brenlo-update/brenlo-update.sh) $(/opt/brenlo-update/brenlo-update.sh)"
expect_eq "its settings: private, no account" "600 UPDATE_AUTH=\"none\"" \
  "$(stat -c %a /etc/brenlo-update.conf) $(grep UPDATE_AUTH /etc/brenlo-update.conf)"

echo "# A second run keeps the site and its certificate"
before=$(sha256sum "$SITE" "$CERTS/fallback.crt")
expect_step again admin_services second
expect_contains "it says so" "add-on/update mode" "$(log_of again-admin_services-second)"
expect_eq "site and certificate unchanged" "$before" "$(sha256sum "$SITE" "$CERTS/fallback.crt")"
expect_cmd "no self-signed CA was made" test ! -e "$CERTS/ca.key"

echo "# The login service and the control plane"
useradd --create-home --shell /bin/bash keeper
printf 'keeper:%s\n' "$KNOWN_PASSWORD" | chpasswd
expect_step panels auth first
expect_step panels main first
out=$(log_of panels-auth-first)
expect_contains "a fresh secret" "Generating shared session secret" "$out"
expect_cmd "brenlo-auth runs" systemctl is-active --quiet brenlo-auth
expect_cmd "main-admin runs" systemctl is-active --quiet main-admin
expect_cmd "they listen on their loopback ports" bash -c 'ss -Hlnt | grep -q "127.0.0.1:18060 " && ss -Hlnt | grep -q "127.0.0.1:18065 "'
expect_eq "the session secret: 64 hex, root:web-admin 0640" "yes root web-admin 640" \
  "$(grep -qxE '[0-9a-f]{64}' /etc/brenlo-session.secret && echo yes) $(stat -c '%U %G %a' /etc/brenlo-session.secret)"
for env in /etc/brenlo-auth/brenlo-auth.env /etc/main-admin/main-admin.env; do
  expect_eq "$env: root:web-admin 0600" "root web-admin 600" "$(stat -c '%U %G %a' "$env")"
  expect_contains "$env names the firewall panel (wg-admin brings it)" \
    "FW_ADMIN_URL=https://admin.example.test:443/firewall/" "$(cat "$env")"
  expect_eq "$env carries the secret" "$(cat /etc/brenlo-session.secret)" \
    "$(sed -n 's/^BRENLO_SESSION_SECRET=//p' "$env")"
done
expect_eq "the binaries and versions are in place" "755 755 $(cat /brenlo-modules/brenlo-auth/VERSION)" \
  "$(stat -c %a /opt/brenlo-auth/brenlo-auth-backend /opt/main-admin/main-admin-backend | tr '\n' ' ')$(cat /opt/brenlo-auth/VERSION)"
for u in keeper operator panelist; do
  expect_contains "$u is in web-admin" "web-admin" "$(id -nG "$u")"
done
expect_eq "a new user whose name is a group's does not join that group" "users web-admin" "$(id -nG operator)"
expect_eq "the host name is the node's" "admin-e2e" "$(hostname)"

echo "# Over HTTPS"
CA=$CERTS/fallback.crt
expect_eq "/ sends the browser to the login, relatively" "302 " "$(site GET / | cut -d' ' -f1) "
expect_eq "... Location is /auth/" "/auth/" "$(header Location)"
expect_eq "the login page" "200" "$(site GET /auth/ | cut -d' ' -f1)"
expect_contains "... of brenlo-auth" "Вход в панели управления" "$(cat "$RESULTS/body")"
expect_eq "every answer carries the guard headers" "DENY nosniff no-referrer" \
  "$(header X-Frame-Options) $(header X-Content-Type-Options) $(header Referrer-Policy)"
expect_contains "... and the content policy" "frame-ancestors 'none'" "$(header Content-Security-Policy)"
expect_eq "a wrong password is refused" "401" "$(login keeper wrong-password)"
expect_cmd "... without a cookie" bash -c "! grep -q brenlo_session '$RESULTS/cookies'"
expect_eq "an existing user keeps the password it had" "200" "$(login keeper "$KNOWN_PASSWORD")"
expect_cmd "... and gets the session cookie" grep -q brenlo_session "$RESULTS/cookies"
expect_eq "the control plane opens with it" "200" "$(site GET /main/ -b "$RESULTS/cookies" | cut -d' ' -f1)"
expect_eq "its API answers with it" "200" "$(site GET /main/api/components -b "$RESULTS/cookies" | cut -d' ' -f1)"
expect_eq "its API refuses without it" "401" "$(site GET /main/api/components | cut -d' ' -f1)"
expect_eq "the hostile password arrived exactly (PAM login)" "200" \
  "$(login panelist "$(jq -j .password "$STEPS/hostile.json")")"
expect_eq "a user the step created logs in with the given password" "200" "$(login operator Operator-New-1)"
expect_eq "an old address of the control plane moves" "301 /main/api/components" \
  "$(site GET /firewall/api/components | cut -d' ' -f1) $(header Location)"
for path in /main/api/internal/sync/state /auth/api/internal/sync/x /wg-admin/api/internal/sync/ \
    /web-admin/api/auth/login /firewall/api/login /nothing; do
  expect_eq "from outside, $path answers 404" "404" "$(outside "$path")"
done

echo "# A second run of the login service keeps the secret and the passwords"
secret=$(sha256sum /etc/brenlo-session.secret)
expect_step panels auth second
expect_contains "it rebuilds" "Update mode detected — rebuilding brenlo-auth binary" "$(log_of panels-auth-second)"
expect_eq "secret unchanged" "$secret" "$(sha256sum /etc/brenlo-session.secret)"
expect_cmd "brenlo-auth runs again" systemctl is-active --quiet brenlo-auth
expect_eq "the existing user still logs in" "200" "$(login keeper "$KNOWN_PASSWORD")"

echo "# The panels behind the front door"
expect_step panels wgadmin first
expect_step panels webadmin first
expect_step panels serveradmin first
login keeper "$KNOWN_PASSWORD" >/dev/null
for panel in wg-admin:18090 web-admin:18080 server-admin:18100; do
  name=${panel%%:*}
  expect_cmd "$name runs" systemctl is-active --quiet "$name"
  expect_cmd "$name listens on loopback ${panel#*:}" listening "127.0.0.1:${panel#*:}"
  expect_eq "$name answers behind the front door with the cookie" "200" \
    "$(site GET "/$name/api/session" -b "$RESULTS/cookies" | cut -d' ' -f1)"
  expect_eq "... and refuses without it" "401" "$(site GET "/$name/api/session" | cut -d' ' -f1)"
  expect_eq "... its page" "200" "$(site GET "/$name/" -b "$RESULTS/cookies" | cut -d' ' -f1)"
  expect_eq "its settings: root:web-admin 0600" "root web-admin 600" "$(stat -c '%U %G %a' "/etc/$name/$name.env")"
done
expect_contains "wg-admin was seeded" "Seeding 1 WireGuard peer(s) for wg-admin" "$(log_of panels-wgadmin-first)"
expect_eq "the seed: web-admin's own, 0600" "web-admin web-admin 600" \
  "$(stat -c '%U %G %a' /var/lib/wg-admin/seed-peers.json)"
site GET /wg-admin/api/peers -b "$RESULTS/cookies" >/dev/null
expect_eq "wg-admin imported the peer, its hostile name exactly" "$(jq -j .peer_name "$STEPS/hostile.json")" \
  "$(jq -j '(.peers // .)[0].name' "$RESULTS/body" 2>/dev/null)"
expect_contains "server-admin is told its own address" "SERVER_ADMIN_URL=https://admin.example.test:443/server-admin/" \
  "$(cat /etc/server-admin/server-admin.env)"
seed=$(sha256sum /var/lib/wg-admin/seed-peers.json)
expect_step panels wgadmin second
expect_contains "a second run keeps the database" "Update mode: database preserved at /var/lib/wg-admin/wg-admin.db" \
  "$(log_of panels-wgadmin-second)"
expect_eq "... and does not seed again" "$seed" "$(sha256sum /var/lib/wg-admin/seed-peers.json)"
expect_cmd "wg-admin runs again" systemctl is-active --quiet wg-admin

echo "# The firewall: the tool with the catalog's ports, and its panel"
expect_step panels firewall first
expect_cmd "the tool's service is active" systemctl is-active --quiet firewall-sync
expect_cmd "ufw is on" bash -c "ufw status | grep -q '^Status: active'"
rules=$(ufw status 2>&1)
for port in 22/tcp 443/tcp 8080/tcp 5353/udp; do
  expect_contains "ufw lets $port in" "$port" "$rules"
done
expect_contains "the front door's port came from the catalog" \
  "443/tcp@any|admin-panels|installer|Shared HTTPS entrypoint for admin panels|true" \
  "$(cat /etc/firewall-sync/firewall.conf)"
expect_contains "the operator's entry is kept as manual" "5353/udp@any|manual|manual" "$(cat /etc/firewall-sync/firewall.conf)"
expect_contains "the forward rule is written" "WAN_IP:2222:tcp:10.0.0.7:22:office" "$(cat /etc/firewall-sync/forward.rules)"
expect_cmd "the firewall panel runs" systemctl is-active --quiet fwadmin
expect_contains "its location waits for a reload as long as the tool may take" "proxy_read_timeout 240s;" \
  "$(cat /etc/nginx/brenlo-services.d/firewall.conf)"
expect_cmd "nginx takes it" nginx -t
expect_eq "the firewall panel answers with the cookie" "200" \
  "$(site GET /firewall/api/rules -b "$RESULTS/cookies" | cut -d' ' -f1)"
expect_eq "... and refuses without it" "401" "$(site GET /firewall/api/rules | cut -d' ' -f1)"
expect_step panels firewall second
expect_cmd "a second run reloads the tool" systemctl is-active --quiet firewall-sync
expect_step fwhostile firewall hostile
expect_cmd "the hostile port entry was written as data" grep -qF "$(jq -j .port "$STEPS/hostile.json" | sed 's/[\\"$`]/\\&/g')" \
  /etc/firewall-sync/firewall.conf
expect_contains "the tool skips it as no port" "invalid port" "$(journalctl -u firewall-sync.service 2>&1)"

echo "# Every other text of firewall.conf hostile: written as data, then refused by the tool"
if run_step fwfields firewall hostile; then
  not_ok "the step fails on a hostile WAN interface" "$(tail -n 15 "$RESULTS/fwfields-firewall-hostile.log")"
else
  ok "the step fails on a hostile WAN interface"
fi
expect_contains "... because the tool refuses it" "is not a valid interface name" "$(journalctl -u firewall-sync.service 2>&1)"
fw_hostile=$(jq -j .firewall_fields "$STEPS/hostile.json")
# firewall.conf is bash syntax: sourced, every value must be the text itself.
conf_value() { bash -c 'source /etc/firewall-sync/firewall.conf && printf %s "${!1}"' _ "$1"; }
for name in WAN_IF WAN_IP office 'ALLOWED_IPS[0]'; do
  expect_eq "sourced, $name is the hostile text exactly" "$fw_hostile" "$(conf_value "$name")"
done
expect_eq "the alias with a hostile name is left out" "0" "$(grep -c '"192.0.2.1"' /etc/firewall-sync/firewall.conf)"
expect_step panels firewall restored
expect_cmd "the tool runs again on the operator's configuration" systemctl is-active --quiet firewall-sync
expect_contains "... and reads its interface again" "WAN_IF=\"wan0\"" "$(cat /etc/firewall-sync/firewall.conf)"

echo "# The cluster agent: this node becomes a primary"
expect_step panels cluster first
expect_cmd "the agent runs" systemctl is-active --quiet brenlo-cluster-agent
expect_cmd "the node has its identity" test -s /etc/brenlo-cluster/cluster.json
expect_eq "the bundle for replicas is private" "600" "$(stat -c %a /etc/brenlo-cluster/bundle.txt)"
expect_cmd "the agent reports the node" /usr/local/bin/brenlo-cluster-agent status
for unit in main-admin wg-admin web-admin fwadmin server-admin; do
  expect_eq "$unit reads the agent's settings from the private file" "EnvironmentFile=/etc/brenlo-cluster/panel.env" \
    "$(grep EnvironmentFile "/etc/systemd/system/$unit.service.d/cluster.conf" 2>&1)"
done
expect_eq "that file is root's own, 0600" "root 600" "$(stat -c '%U %a' /etc/brenlo-cluster/panel.env)"
expect_contains "it carries the cluster's token" \
  "BRENLO_CLUSTER_TOKEN=$(sed -n 's/^  "sync_token": "\(.*\)",$/\1/p' /etc/brenlo-cluster/cluster.json)" \
  "$(cat /etc/brenlo-cluster/panel.env)"
expect_contains "7443 is open to the peer only" "7443/tcp" "$(ufw status | grep 198.51.100.20)"
expect_step panels cluster second
expect_contains "a second run keeps the identity" "Cluster already configured — keeping existing identity" \
  "$(log_of panels-cluster-second)"

echo "# A second node on a veth pair joins as a replica with the exported bundle"
replica_dir=/tmp/replica-cluster
ip netns add replica
ip link add rep0 type veth peer name rep1
ip link set rep1 netns replica
ip addr add 10.77.0.1/24 dev rep0
ip link set rep0 up
ip -n replica addr add 10.77.0.2/24 dev rep1
ip -n replica link set rep1 up
ip -n replica link set lo up
ip -n replica route add default via 10.77.0.1
# replica_agent ARGS...: the agent of the second node, with its own folder and network.
replica_agent() {
  ip netns exec replica env BRENLO_CLUSTER_DIR="$replica_dir" BRENLO_CLUSTER_SOCK="$replica_dir/agent.sock" \
    /usr/local/bin/brenlo-cluster-agent "$@"
}
install -d -m 0700 "$replica_dir"
expect_cmd "the replica joins over the pair" replica_agent join --bundle /etc/brenlo-cluster/bundle.txt \
  --name node-b --advertise 10.77.0.2:7443 --services wg-admin=http://127.0.0.1:18090 --priority 20 --public-ip 10.77.0.2
expect_contains "the replica knows its primary and both members" "members:    2" "$(replica_agent status 2>&1)"
expect_contains "the primary lists the replica" "node-b" "$(/usr/local/bin/brenlo-cluster-agent status 2>&1)"
expect_eq "both share the cluster's token" "$(sed -n 's/^  "sync_token": "\(.*\)",$/\1/p' /etc/brenlo-cluster/cluster.json)" \
  "$(sed -n 's/^  "sync_token": "\(.*\)",$/\1/p' "$replica_dir/cluster.json")"

echo "# A replica step whose join fails: a failure, and no identity left behind"
# In a mount namespace of its own, the node has no cluster yet; what the step leaves in
# the cluster folder is listed at the end.
# shellcheck disable=SC2016 # expanded by the inner shell
if unshare --mount bash -c 'mount -t tmpfs tmpfs /etc/brenlo-cluster || exit 9
    bash "$1"; rc=$?; echo "left: $(ls -A /etc/brenlo-cluster | tr "\n" " ")"; exit "$rc"' _ "$STEPS/replica/cluster.sh" \
  >"$RESULTS/replica-cluster.log" 2>&1; then
  not_ok "a failed join fails the step" "$(tail -n 15 "$RESULTS/replica-cluster.log")"
else
  ok "a failed join fails the step"
fi
expect_contains "it says what to check" "ОШИБКА: join к основной ноде не удался" "$(cat "$RESULTS/replica-cluster.log")"
expect_contains "the hostile bundle reached the agent as a file" "Joining cluster as REPLICA (node-c" \
  "$(cat "$RESULTS/replica-cluster.log")"
expect_eq "no identity is left" "left: " "$(grep '^left:' "$RESULTS/replica-cluster.log")"

# shellcheck source=SCRIPTDIR/components.sh
source "$TESTS/e2e/node/components.sh"

echo "# Port 443 shared with telemt by TLS server name, the site self-signed"
rm -f "$SITE" /etc/nginx/sites-enabled/brenlo-services.conf
expect_step shared admin_services shared
expect_cmd "nginx takes the configuration" nginx -t
expect_cmd "the site listens on loopback 18443" listening 127.0.0.1:18443
expect_cmd "the stream server listens on 443" listening 0.0.0.0:443
expect_cmd "the server certificate is signed by the node's CA" openssl verify -CAfile "$CERTS/ca.crt" "$CERTS/server.crt"
expect_contains "its names: the domain and the node's address" "DNS:admin.example.test, IP Address:203.0.113.10" \
  "$(openssl x509 -in "$CERTS/server.crt" -noout -ext subjectAltName)"
python3 -c '
import socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 9443)); s.listen(1); s.settimeout(20)
c, _ = s.accept(); c.settimeout(5)
data = b""
while b"\r\n" not in data:
    chunk = c.recv(256)
    if not chunk: break
    data += chunk
open(sys.argv[1], "wb").write(data.split(b"\r\n")[0])
' "$RESULTS/telemt-first-line" &
listener=$!
listening 127.0.0.1:9443 >/dev/null
curl -sk -m 5 -o /dev/null --resolve www.example.org:443:127.0.0.1 https://www.example.org/ 2>/dev/null
wait "$listener"
expect_contains "the MTProxy domain reaches telemt with the PROXY header" "PROXY TCP4 127.0.0.1 127.0.0.1" \
  "$(cat "$RESULTS/telemt-first-line" 2>/dev/null)"
CA=$CERTS/ca.crt
expect_eq "every other name reaches the site" "302" "$(site GET / | cut -d' ' -f1)"
expect_contains "ufw has the shared port's rule" "panels + mtproxy (nginx SNI)" "$(ufw show added 2>&1)"

echo "# No hostile value ran"
expect_eq "no canary file" "" "$(find / -maxdepth 1 -name 'brenlo-canary-*' 2>/dev/null)"
