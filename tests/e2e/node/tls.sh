#!/usr/bin/env bash
# Inside the sandbox node: the certificate and proxy steps, rendered on the host by
# brenlo-tls-scripts into /tls, run for real with stand-in runtimes and a stand-in
# acme.sh (checked against their pinned checksums), then checked with openssl, the
# units and the sockets. Hostile text sits in every free-text field; none may run.
#
#   tls.sh TESTS_DIR RESULTS_DIR
set -uo pipefail

TESTS="$1"
RESULTS="$2"
# shellcheck source=SCRIPTDIR/../../sandbox/assert.sh
source "$TESTS/sandbox/assert.sh"
readonly STEPS=/tls
# shellcheck source=SCRIPTDIR/step_runs.sh
source "$TESTS/e2e/node/step_runs.sh"

export BRENLO_EMBEDDED_RUNTIMES=/tmp/tls-runtimes
cp -r /tls/runtimes "$BRENLO_EMBEDDED_RUNTIMES"
mkdir -p /etc/brenlo-e2e
readonly STORE=/etc/brenlo-installer/certs
readonly LIVE=/etc/letsencrypt/live/tls-e2e.example.test

# check_pair DIR LABEL: the key belongs to the certificate, with the access rules.
check_pair() {
  local dir=$1 label=$2
  expect_eq "$label: the key belongs to the certificate" \
    "$(openssl x509 -in "$dir/fullchain.pem" -noout -pubkey 2>/dev/null)" \
    "$(openssl pkey -in "$dir/privkey.pem" -pubout 2>/dev/null)"
  expect_eq "$label: certificate 0644, key 0640 root:brenlo-tls" "644 640 root:brenlo-tls" \
    "$(stat -c %a "$dir/fullchain.pem" 2>/dev/null) $(stat -L -c '%a %U:%G' "$dir/privkey.pem" 2>/dev/null)"
  expect_eq "$label: its folder is traversable by all" "755" "$(stat -c %a "$dir" 2>/dev/null)"
}

issuer_org() { openssl x509 -in "$1" -noout -subject -nameopt multiline 2>/dev/null | sed -n 's/^ *organizationName *= *//p'; }

echo "# certificates: the provider refuses the DNS-01 order"
echo reject >/etc/brenlo-e2e/acme-mode
if run_step ok certificates reject; then ok "the certificates step succeeds though no ACME request can"; else
  not_ok "the certificates step succeeds though no ACME request can" "$(tail -n 5 "$RESULTS/ok-certificates-reject.log")"
fi
out=$(log_of ok-certificates-reject)
check_pair "$STORE/cert-up" "uploaded"
expect_eq "the uploaded certificate is written as given" "$(jq -r '.certificates[0].cert_pem' /tls/state.json)" \
  "$(cat "$STORE/cert-up/fullchain.pem")"
check_pair "$LIVE" "HTTP-01 fallback"
expect_eq "HTTP-01 without the Internet leaves a self-signed certificate" "Brenlo Admin (self-signed fallback)" \
  "$(issuer_org "$LIVE/fullchain.pem")"
expect_contains "certbot's failure is a clear warning" \
  "WARNING: certbot не смог выпустить сертификат для tls-e2e.example.test — проверьте DNS и порт 80" "$out"
expect_cmd "the renewal hook is installed" test -x /etc/letsencrypt/renewal-hooks/deploy/brenlo-cert-perms.sh
check_pair "$STORE/cert-dns" "DNS-01 fallback"
expect_contains "the DNS-01 fallback names every name" "DNS:tls-e2e.example.test, DNS:www.tls-e2e.example.test" \
  "$(openssl x509 -in "$STORE/cert-dns/fullchain.pem" -noout -ext subjectAltName 2>/dev/null)"
expect_contains "acme.sh was installed from its checked release" "acme.sh 3.1.1: из вшитой копии" "$out"
expect_contains "a refused order is a clear warning" \
  "WARNING: acme.sh не смог выпустить сертификат для tls-e2e.example.test" "$out"
expect_eq "the provider's credentials reach acme.sh unchanged" "$(jq -r '.certificates[2].dns_creds.CF_Token' /tls/state.json)" \
  "$(cat /var/lib/brenlo-e2e/acme-cf-token 2>/dev/null)"
expect_eq "a hostile credential reaches acme.sh unchanged" \
  "$(jq -r '.certificates[2].dns_creds.CF_Account_ID' /tls/state.json)" "$(cat /var/lib/brenlo-e2e/acme-cf-account 2>/dev/null)"
expect_contains "one order for every name" "--issue --dns dns_cf -d tls-e2e.example.test -d www.tls-e2e.example.test" \
  "$(cat /var/lib/brenlo-e2e/acme-calls 2>/dev/null)"

echo "# certificates again: a valid certificate exists (acme.sh answers 2), and Let's Encrypt's"
echo valid >/etc/brenlo-e2e/acme-mode
# What certbot would have left: a certificate of its own in the live folder.
openssl req -x509 -newkey rsa:2048 -nodes -days 90 -subj "/CN=tls-e2e.example.test/O=Let's Encrypt stand-in" \
  -keyout "$LIVE/privkey.pem" -out "$LIVE/fullchain.pem" 2>/dev/null
if run_step ok certificates valid; then ok "a second run succeeds"; else not_ok "a second run succeeds"; fi
expect_contains "status 2 installs the existing certificate" "Сертификат (DNS-01) сохранён: $STORE/cert-dns/fullchain.pem" \
  "$(log_of ok-certificates-valid)"
expect_eq "the store holds acme.sh's certificate" "$(openssl x509 -in /root/.acme.sh/issued/cert.pem -noout -fingerprint)" \
  "$(openssl x509 -in "$STORE/cert-dns/fullchain.pem" -noout -fingerprint 2>/dev/null)"
check_pair "$STORE/cert-dns" "DNS-01 from acme.sh"
expect_eq "renewals run the refresh script" "/usr/local/sbin/brenlo-tls-refresh" "$(cat /root/.acme.sh/reloadcmd 2>/dev/null)"
expect_contains "the existing Let's Encrypt certificate is reused" \
  "Существующий сертификат Let's Encrypt для tls-e2e.example.test — переиспользуем" "$(log_of ok-certificates-valid)"
expect_eq "and left as it was" "Let's Encrypt stand-in" "$(issuer_org "$LIVE/fullchain.pem")"
check_pair "$LIVE" "the reused certificate"

echo "# certificates once more after a fallback: certbot is asked again"
rm -rf "$LIVE"
echo reject >/etc/brenlo-e2e/acme-mode
run_step ok certificates fallback-first >/dev/null
if run_step ok certificates fallback-again; then ok "a run after a fallback succeeds"; else not_ok "a run after a fallback succeeds"; fi
expect_contains "a self-signed fallback is not taken for a certificate to keep" \
  "Выпуск сертификата Let's Encrypt для tls-e2e.example.test (HTTP-01, порт 80)" "$(log_of ok-certificates-fallback-again)"

echo "# a runtime whose checksum does not match is refused"
good="$BRENLO_EMBEDDED_RUNTIMES/hysteria/hysteria-2.9.1-linux-amd64"
cp "$good" /tmp/hysteria.good
printf '\n# changed\n' >>"$good"
if run_step ok hysteria tampered; then not_ok "a tampered runtime fails the step"; else ok "a tampered runtime fails the step"; fi
expect_contains "the refusal says why" "контрольная сумма не совпадает" "$(log_of ok-hysteria-tampered)"
expect_no_cmd "the tampered file is not installed" test -e /opt/brenlo-runtimes/hysteria/versions/hysteria-2.9.1
cp /tmp/hysteria.good "$good"

echo "# the proxies"
for id in hysteria xray stunnel; do
  if run_step ok "$id" first; then ok "$id runs to its end"; else
    not_ok "$id runs to its end" "$(tail -n 8 "$RESULTS/ok-$id-first.log")"
  fi
done
for version in 2.9.1 2.8.2 2.7.0; do
  expect_cmd "hysteria $version is installed" test -x "/opt/brenlo-runtimes/hysteria/versions/hysteria-$version"
done
expect_eq "the first version is the active one" "/opt/brenlo-runtimes/hysteria/versions/hysteria-2.9.1" \
  "$(readlink /usr/local/bin/hysteria)"
for unit in hysteria-server xray@vless xray@trojan sing-box-tuic stunnel4; do
  expect_cmd "$unit is active" systemctl is-active --quiet "$unit"
done
for file in /etc/hysteria/config.yaml /usr/local/etc/xray/vless.json /usr/local/etc/xray/trojan.json \
  /etc/sing-box/config-tuic.json; do
  expect_eq "$file holds credentials: 0600" "600" "$(stat -c %a "$file" 2>/dev/null)"
done
tcp=$(ss -Hltn) udp=$(ss -Hlun)
expect_contains "VLESS listens on 10443/tcp" ":10443 " "$tcp"
expect_contains "Trojan listens on 9444/tcp" ":9444 " "$tcp"
expect_contains "stunnel listens on 4433/tcp" ":4433 " "$tcp"
expect_contains "Hysteria listens on 8443/udp" ":8443 " "$udp"
expect_contains "TUIC listens on 10446/udp" ":10446 " "$udp"
expect_eq "the TUIC credentials are the state's" "$(jq -r '.xray.tuic_password' /tls/state.json)" \
  "$(jq -r '.inbounds[0].users[0].password' /etc/sing-box/config-tuic.json 2>/dev/null)"
expect_eq "a hostile Trojan password arrives as written" "$(jq -r '.trojan.password' /tls/state.json)" \
  "$(jq -r '.inbounds[0].settings.clients[0].password' /usr/local/etc/xray/trojan.json 2>/dev/null)"
expect_contains "stunnel forwards to the OpenVPN TCP port" "connect = 127.0.0.1:3344" \
  "$(cat /etc/stunnel/openvpn-4433.conf 2>/dev/null)"

echo "# the proxies again: every script is re-runnable"
for id in hysteria xray stunnel; do
  if run_step ok "$id" second; then ok "$id runs a second time"; else
    not_ok "$id runs a second time" "$(tail -n 8 "$RESULTS/ok-$id-second.log")"
  fi
done

echo "# a daemon that dies at once fails its step"
if run_step nocert hysteria nocert; then not_ok "hysteria without a certificate fails"; else
  ok "hysteria without a certificate fails"
fi
expect_contains "the failure shows the daemon's own words" "cannot read certificate file" "$(log_of nocert-hysteria-nocert)"

canaries=$(find / -xdev -maxdepth 1 -name 'brenlo-canary-*' 2>/dev/null)
expect_eq "no hostile value ever ran as a command" "" "$canaries"
