#!/usr/bin/env bash
# The module updater for real in a sandbox node: a local HTTPS module repository with
# basic authentication holds main-admin packages built from the repository's own
# modules/; main-admin 1.0.0 is installed the way the install step does it; then the
# updater applies, refuses, rolls back and serialises runs.
#
# Runs in the node as "bash node_update.sh /brenlo-tests /results" with the module
# sources at /src/modules and the updater at /opt/brenlo-update/brenlo-update.sh.
set -uo pipefail

tests=$1
results=$2
# shellcheck source=SCRIPTDIR/../sandbox/assert.sh
source "$tests/sandbox/assert.sh"

readonly UPDATER=/opt/brenlo-update/brenlo-update.sh
readonly MODULES=/src/modules
readonly REPO=/srv/repo
readonly PORT=8443
readonly URL=https://127.0.0.1:$PORT
readonly LOG=/var/log/brenlo-update.log
readonly BIN=/opt/main-admin/main-admin-backend
readonly SVC=main-admin.service
readonly UNIT_LOG=/var/log/sandbox/units/$SVC.log
readonly DB=/var/lib/brenlo-admin/panel.db
# The account's password holds every character the settings file must keep as it is.
# shellcheck disable=SC2016 # text, never expanded
readonly PASSWORD='p'"'"'a ss"x\y=z$(id)`id`'
readonly WORK=/var/tmp/update-test

export HOME=/root GOTOOLCHAIN=local GOFLAGS=-mod=readonly GOPROXY=off GOSUMDB=off CGO_ENABLED=1
mkdir -p "$WORK"

if ! command -v go >/dev/null || ! command -v sqlite3 >/dev/null; then
  not_ok "the node has go and sqlite3"
  exit 1
fi

# --- the repository: CA trusted by the node, server certificate for 127.0.0.1 -----
pki=$WORK/pki
mkdir -p "$pki"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=update test CA" \
  -keyout "$pki/ca.key" -out "$pki/ca.crt" >/dev/null 2>&1
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout "$pki/server.key" \
  -out "$pki/server.csr" >/dev/null 2>&1
printf 'subjectAltName=IP:127.0.0.1\n' >"$pki/san.ext"
openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.crt" -CAkey "$pki/ca.key" -CAcreateserial \
  -days 2 -extfile "$pki/san.ext" -out "$pki/server.crt" >/dev/null 2>&1
cp "$pki/ca.crt" /usr/local/share/ca-certificates/brenlo-update-test.crt
update-ca-certificates >/dev/null 2>&1
expect_cmd "the node trusts the repository's CA" openssl verify -CApath /etc/ssl/certs "$pki/server.crt"

printf '%s' "$PASSWORD" >"$WORK/password"
mkdir -p "$REPO/updates/main-admin"
python3 "$tests/updater/repo_server.py" "$REPO" "$pki/server.crt" "$pki/server.key" "$PORT" updater \
  "$WORK/password" "$results/requests.log" &
for _ in $(seq 50); do
  curl -s -o /dev/null "$URL/" && break
  sleep 0.1
done

# --- packages ------------------------------------------------------------------------
# make_package VERSION KIND: main-admin with the shared library beside it (common/ at
# the top, so that backend/go.mod's "../../common" resolves inside the package) and
# the frontend at the top. KIND "marker" adds a start-up line naming the version;
# "crash-now" a main that exits 1 at once, "crash-later" one that first runs a second
# (the service is active for a moment, as a crash-looping unit is).
make_package() {
  local version=$1 kind=$2 tree=$WORK/pkg-$1
  rm -rf "$tree"
  mkdir -p "$tree"
  cp -R "$MODULES/brenlo-common" "$tree/common"
  cp -R "$MODULES/main-admin" "$tree/main-admin"
  mv "$tree/main-admin/frontend" "$tree/frontend"
  printf '%s\n' "$version" >"$tree/main-admin/VERSION"
  printf '%s\n' "$version" >"$tree/frontend/release.txt"
  case $kind in
    marker)
      printf 'package main\n\nimport "log"\n\nfunc init() { log.Print("package build %s") }\n' "$version" \
        >"$tree/main-admin/backend/zz_release.go"
      ;;
    crash-now)
      printf 'package main\n\nimport "os"\n\nfunc init() { os.Exit(1) }\n' >"$tree/main-admin/backend/zz_release.go"
      ;;
    crash-later)
      printf 'package main\n\nimport (\n\t"os"\n\t"time"\n)\n\nfunc init() {\n\ttime.Sleep(time.Second)\n\tos.Exit(1)\n}\n' \
        >"$tree/main-admin/backend/zz_release.go"
      ;;
  esac
  tar -C "$tree" -czf "$REPO/updates/main-admin/main-admin-$version.tar.gz" common main-admin frontend
  sha256sum "$REPO/updates/main-admin/main-admin-$version.tar.gz" | cut -d' ' -f1
}
sha_200=$(make_package 2.0.0 marker)
make_package 2.0.1 marker >/dev/null # published with a digest the manifest does not match
make_package 2.0.3 marker >/dev/null # published without a digest in the manifest
sha_210=$(make_package 2.1.0 crash-now)
sha_211=$(make_package 2.1.1 crash-later)
sha_220=$(make_package 2.2.0 marker)
sha_221=$(make_package 2.2.1 marker)
sha_222=$(make_package 2.2.2 marker)
zeros=$(printf '0%.0s' {1..64})

# Toolchain archives: a stand-in Go 99.x that says it is newer and builds with the
# node's own Go (the node has no other toolchain).
real_go=$(readlink -f "$(command -v go)")
arch=$(dpkg --print-architecture)
make_toolchain() {
  local version=$1 tree=$WORK/toolchain-$1
  mkdir -p "$tree/go/bin" "$REPO/runtimes/go"
  # shellcheck disable=SC2016 # the stand-in's own expansions
  printf '#!/bin/sh\nif [ "$1 $2" = "env GOVERSION" ]; then echo go%s; exit 0; fi\nexec %s "$@"\n' \
    "$version" "$real_go" >"$tree/go/bin/go"
  chmod 0755 "$tree/go/bin/go"
  tar -C "$tree" -czf "$REPO/runtimes/go/go$version.linux-$arch.tar.gz" go
  sha256sum "$REPO/runtimes/go/go$version.linux-$arch.tar.gz" | cut -d' ' -f1
}
sha_go990=$(make_toolchain 99.0)
make_toolchain 99.1 >/dev/null
make_toolchain 99.2 >/dev/null
cat >"$REPO/updates/manifest.json" <<EOF
{
  "os_min": { "ubuntu": "20.04", "debian": "11" },
  "main-admin": {
    "requires": { "go": "1.19", "apt": ["sqlite3"] },
    "versions": {
      "2.0.0": { "sha256": "$sha_200", "requires": { "go": "1.19", "apt": ["sqlite3", "gcc"] } },
      "2.0.1": { "sha256": "$zeros" },
      "2.1.0": { "sha256": "$sha_210" },
      "2.1.1": { "sha256": "$sha_211" },
      "2.2.0": { "sha256": "$sha_220", "requires": { "go": "99.0" } },
      "2.2.1": { "sha256": "$sha_221", "requires": { "go": "99.1" } },
      "2.2.2": { "sha256": "$sha_222", "requires": { "go": "99.2" } }
    }
  },
  "toolchains": {
    "go99.0.linux-$arch.tar.gz": "$sha_go990",
    "go99.1.linux-$arch.tar.gz": "$zeros"
  }
}
EOF

# --- main-admin 1.0.0 as the install step leaves it --------------------------------------
build=$WORK/build-1.0.0
mkdir -p "$build" /opt/main-admin
cp -R "$MODULES/brenlo-common" "$build/common"
cp -R "$MODULES/main-admin" "$build/m"
if (cd "$build/m/backend" && go build -buildvcs=false -o "$BIN" .); then
  ok "main-admin 1.0.0 builds in the node from the module sources"
else
  not_ok "main-admin 1.0.0 builds in the node from the module sources"
  exit 1
fi
cp -R "$build/m/frontend" /opt/main-admin/frontend
printf '1.0.0\n' >"$build/m/frontend/release.txt"
cp "$build/m/frontend/release.txt" /opt/main-admin/frontend/
echo 1.0.0 >/opt/main-admin/VERSION
openssl rand -hex 32 >/etc/brenlo-session.secret
cat >/etc/systemd/system/$SVC <<'EOF'
[Unit]
Description=Brenlo control plane
After=network.target

[Service]
Type=simple
ExecStart=/opt/main-admin/main-admin-backend
Restart=always
RestartSec=1

[Install]
WantedBy=multi-user.target
EOF
systemctl start "$SVC"
health() { curl -sf --max-time 3 http://127.0.0.1:18065/api/health; }
wait_health() {
  for _ in $(seq 50); do
    health >/dev/null && return 0
    sleep 0.1
  done
  return 1
}
expect_cmd "main-admin 1.0.0 answers" wait_health

{
  echo 'UPDATE_URL="https://127.0.0.1:8443/"'
  echo 'UPDATE_AUTH="basic"'
  echo 'UPDATE_USER="updater"'
  printf 'UPDATE_PASS="%s"\n' "$PASSWORD"
} >/etc/brenlo-update.conf
chmod 0600 /etc/brenlo-update.conf
cp /etc/brenlo-update.conf "$WORK/good.conf"

# A live database: rows in its write-ahead log that a plain file copy would miss.
mkdir -p /var/lib/brenlo-admin
python3 - "$DB" "$WORK/db-ready" "$WORK/db-stop" <<'EOF' &
import os, sqlite3, sys, time
db, ready, stop = sys.argv[1:4]
con = sqlite3.connect(db, isolation_level=None)
con.execute("PRAGMA journal_mode=WAL")
con.execute("PRAGMA wal_autocheckpoint=0")
con.execute("CREATE TABLE IF NOT EXISTS events(id INTEGER PRIMARY KEY, text TEXT)")
con.executemany("INSERT INTO events(text) VALUES (?)", [(f"event {i}",) for i in range(500)])
open(ready, "w").close()
while not os.path.exists(stop):
    time.sleep(0.1)
EOF
db_writer=$!
for _ in $(seq 100); do [[ -e $WORK/db-ready ]] && break; sleep 0.1; done
expect_cmd "the database's rows are still in its write-ahead log" test -s "$DB-wal"

# --- helpers ---------------------------------------------------------------------------
# The curl the updater runs records its argument vector first.
cat >/usr/local/bin/curl <<EOF
#!/bin/sh
printf '%s\n' "\$*" >>$results/curl-argv.log
exec /usr/bin/curl "\$@"
EOF
chmod 0755 /usr/local/bin/curl

fingerprint() { sha256sum "$BIN" | cut -d' ' -f1; }
main_pid() { systemctl show -p MainPID --value "$SVC"; }
log_since() { tail -c +"$(($1 + 1))" "$LOG" 2>/dev/null; }
log_size() { stat -c %s "$LOG" 2>/dev/null || echo 0; }

# sample_cmdlines FILE: every command line of the node, until FILE.stop exists.
sample_cmdlines() {
  local out=$1
  while [[ ! -e $out.stop ]]; do
    for f in /proc/[0-9]*/cmdline; do
      tr '\0' ' ' <"$f" 2>/dev/null && echo
    done >>"$out"
    sleep 0.05
  done
}

# run_update NAME ARGS...: the updater; sets OUT (its log section), STATUS.
run_update() {
  local name=$1 before
  shift
  before=$(log_size)
  bash "$UPDATER" "$@" >"$results/$name.stdout" 2>"$results/$name.stderr"
  STATUS=$?
  OUT=$(log_since "$before")
  printf '%s\n' "$OUT" >"$results/$name.log"
}

backups() { find /var/backups/brenlo -mindepth 1 -maxdepth 1 -type d 2>/dev/null | sort; }

# --- (a) an update applies -----------------------------------------------------------------
hash_1=$(fingerprint)
sample_cmdlines "$results/cmdlines" &
sampler=$!
run_update apply-2.0.0 apply main-admin 2.0.0
touch "$results/cmdlines.stop"
wait "$sampler"
expect_eq "apply main-admin 2.0.0 succeeds" 0 "$STATUS"
expect_contains "the section's header" "ОБНОВЛЕНИЕ main-admin → 2.0.0 (источник: https://127.0.0.1:8443)" "$OUT"
expect_contains "the digest is confirmed" "[ok] sha256 пакета подтверждён" "$OUT"
expect_contains "success is logged" \
  "[OK] ✅ main-admin успешно обновлён до версии 2.0.0; служба main-admin.service запущена" "$OUT"
expect_contains "the section ends" "=== DONE main-admin 2.0.0 ===" "$OUT"
expect_eq "VERSION is the new one" 2.0.0 "$(cat /opt/main-admin/VERSION)"
expect_eq "the frontend is the package's" 2.0.0 "$(cat /opt/main-admin/frontend/release.txt)"
hash_2=$(fingerprint)
expect_no_cmd "the binary is a new build" test "$hash_1" = "$hash_2"
expect_eq "the binary's mode" 755 "$(stat -c %a "$BIN")"
expect_eq "the service is active" active "$(systemctl is-active "$SVC")"
expect_cmd "the new binary answers" wait_health
expect_contains "the running binary is the 2.0.0 build" "package build 2.0.0" "$(cat "$UNIT_LOG")"
expect_cmd "no .prev copy is left" test ! -e "$BIN.prev"
bk=$(backups | tail -n1)
expect_cmd "a backup folder exists" test -d "$bk"
expect_eq "the backup holds the old binary" "$hash_1" "$(sha256sum "$bk$BIN" | cut -d' ' -f1)"
expect_eq "the backup holds the old VERSION" 1.0.0 "$(cat "$bk/opt/main-admin/VERSION")"
expect_eq "the backup holds the old frontend" 1.0.0 "$(cat "$bk/opt/main-admin/frontend/release.txt")"
expect_cmd "the backup holds the settings file" cmp /etc/brenlo-update.conf "$bk/etc/brenlo-update.conf"
expect_cmd "the backup holds the session secret" cmp /etc/brenlo-session.secret "$bk/etc/brenlo-session.secret"
expect_eq "the database copy is consistent and complete" "ok|500" \
  "$(sqlite3 "$bk$DB" 'PRAGMA integrity_check;' 'SELECT count(*) FROM events;' | paste -sd'|')"
expect_cmd "the database copy has no stray write-ahead log" test ! -e "$bk$DB-wal"
expect_eq "the backup folder is private" 700 "$(stat -c %a "$bk")"
requests=$(cat "$results/requests.log")
expect_contains "the package was fetched" "GET /updates/main-admin/main-admin-2.0.0.tar.gz 200" "$requests"
expect_contains "the manifest was fetched" "GET /updates/manifest.json 200" "$requests"
expect_not_contains "the build fetched nothing through the module proxy" "/goproxy" "$requests"
expect_contains "the updater's curl ran through the recording wrapper" "main-admin-2.0.0.tar.gz" \
  "$(cat "$results/curl-argv.log")"
expect_not_contains "no curl argument holds the password" "$PASSWORD" "$(cat "$results/curl-argv.log")"
expect_not_contains "no curl argument holds the account" "updater:" "$(cat "$results/curl-argv.log")"
expect_contains "the command lines were sampled during the run" "brenlo-update.sh apply main-admin 2.0.0" \
  "$(cat "$results/cmdlines")"
expect_not_contains "no process command line held the password" "$PASSWORD" "$(cat "$results/cmdlines")"
expect_not_contains "no process command line held its start" "p'a ss" "$(cat "$results/cmdlines")"
expect_not_contains "the log does not hold the password" "p'a ss" "$(cat "$LOG")"
expect_eq "temporary files are removed" "" "$(find /tmp -maxdepth 1 -name 'brenlo-update.*')"
expect_eq "the log is not world-readable" 640 "$(stat -c %a "$LOG")"

# --- (b) a wrong digest and a missing digest change nothing -------------------------------
for case in "2.0.1|контрольная сумма не совпала (ожидалось $zeros, получено" \
  "2.0.3|в манифесте нет sha256 для main-admin 2.0.3"; do
  version=${case%%|*}
  pid=$(main_pid)
  run_update "apply-$version" apply main-admin "$version"
  expect_eq "apply $version fails" 1 "$STATUS"
  expect_contains "apply $version: the refusal" "FAIL: ${case#*|}" "$OUT"
  expect_not_contains "apply $version: nothing is built" "[build]" "$OUT"
  expect_eq "apply $version: the binary is unchanged" "$hash_2" "$(fingerprint)"
  expect_eq "apply $version: VERSION is unchanged" 2.0.0 "$(cat /opt/main-admin/VERSION)"
  expect_eq "apply $version: the service runs on, not restarted" "active|$pid" \
    "$(systemctl is-active "$SVC")|$(main_pid)"
  expect_contains "apply $version: the section ends as failed" "=== FAILED main-admin $version ===" "$OUT"
done

# --- (c) builds that crash at once or after a moment of running are rolled back -------------
for version in 2.1.0 2.1.1; do
  run_update "apply-$version" apply main-admin "$version"
  expect_eq "apply $version fails" 1 "$STATUS"
  expect_contains "$version: the service is reported down" \
    "[FAIL] служба main-admin.service не поднялась после обновления" "$OUT"
  expect_contains "$version: the rollback is reported" \
    "FAIL: обновление до $version не запустилось — откачено на 2.0.0, служба работает." "$OUT"
  expect_eq "$version: the old binary is back" "$hash_2" "$(fingerprint)"
  expect_eq "$version: the old VERSION is back" 2.0.0 "$(cat /opt/main-admin/VERSION)"
  expect_eq "$version: the old frontend is back" 2.0.0 "$(cat /opt/main-admin/frontend/release.txt)"
  expect_eq "$version: the service is active again" active "$(systemctl is-active "$SVC")"
  expect_cmd "$version: the old binary answers" wait_health
  expect_cmd "$version: no .prev copy is left" test ! -e "$BIN.prev"
  expect_cmd "$version: no frontend copy is left" test ! -e /opt/main-admin/frontend.prev
done

# --- (d) two runs at once: the second waits, the sections do not interleave ----------------
before=$(log_size)
headers_before=$(grep -c '^=== .* ОБНОВЛЕНИЕ' "$LOG")
bash "$UPDATER" apply main-admin 2.0.0 >"$results/first.out" 2>&1 &
first=$!
for _ in $(seq 100); do
  (($(grep -c '^=== .* ОБНОВЛЕНИЕ' "$LOG") > headers_before)) && break
  sleep 0.1
done
bash "$UPDATER" apply main-admin 2.0.0 >"$results/second.out" 2>"$results/second.err" &
second=$!
wait "$first"
first_status=$?
wait "$second"
second_status=$?
expect_eq "both concurrent runs succeed" "0 0" "$first_status $second_status"
expect_contains "the second run says it waits" "[lock] уже идёт другое обновление — жду его окончания" \
  "$(cat "$results/second.err")"
sections=$(log_since "$before" | grep -E '^=== ' | sed -E 's/^=== [^ ]+ (ОБНОВЛЕНИЕ).*/\1/; s/^=== (DONE|FAILED).*/\1/' | paste -sd' ')
expect_eq "the two sections follow each other whole" "ОБНОВЛЕНИЕ DONE ОБНОВЛЕНИЕ DONE" "$sections"
expect_eq "the service is active after both" active "$(systemctl is-active "$SVC")"

# --- (e) without the account or with a wrong password: 401 and its explanation -------------
denied="FAIL: нет доступа к репозиторию (HTTP 401). Проверьте UPDATE_USER и UPDATE_PASS в /etc/brenlo-update.conf."
for conf in "only-url|UPDATE_URL=https://127.0.0.1:8443" \
  "wrong-password|UPDATE_URL=https://127.0.0.1:8443\nUPDATE_AUTH=basic\nUPDATE_USER=updater\nUPDATE_PASS=\"p'a ss\""; do
  name=${conf%%|*}
  printf '%b\n' "${conf#*|}" >/etc/brenlo-update.conf
  pid=$(main_pid)
  run_update "denied-$name" apply main-admin 2.0.0
  expect_eq "$name: the run fails" 1 "$STATUS"
  expect_contains "$name: 401 is explained" "$denied" "$OUT"
  expect_eq "$name: the service runs on, not restarted" "active|$pid" "$(systemctl is-active "$SVC")|$(main_pid)"
done
cp "$WORK/good.conf" /etc/brenlo-update.conf

# --- (f) an unpublished version: 404 ---------------------------------------------------------
pid=$(main_pid)
run_update apply-9.9.9 apply main-admin 9.9.9
expect_eq "apply 9.9.9 fails" 1 "$STATUS"
expect_contains "404 is explained" \
  "FAIL: файл не найден в репозитории (HTTP 404) — возможно, версия ещё не опубликована." "$OUT"
expect_eq "the service runs on after a 404" "active|$pid|2.0.0" \
  "$(systemctl is-active "$SVC")|$(main_pid)|$(cat /opt/main-admin/VERSION)"

# --- refusals through the entry point: before any backup or download ------------------------
count_backups=$(backups | wc -l)
requests_before=$(wc -l <"$results/requests.log")
for case in "apply main-admin 2.0.0 http://127.0.0.1:$PORT|FAIL: источник обновлений должен быть https:// (http://127.0.0.1:$PORT)" \
  "apply main-admin 2.0.0;id|FAIL: некорректная версия" \
  "apply no-such 1.0|FAIL: неизвестный модуль no-such" \
  "apply main-admin 2.0.0 https://127.0.0.1:$PORT/{a,b}|FAIL: некорректный URL источника"; do
  read -r -a args <<<"${case%%|*}"
  run_update refused apply "${args[@]:1}"
  expect_eq "refused: ${case%%|*}" 1 "$STATUS"
  expect_contains "refusal logged: ${case%%|*}" "${case#*|}" "$OUT"
done
expect_eq "refusals make no backup" "$count_backups" "$(backups | wc -l)"
expect_eq "refusals fetch nothing" "$requests_before" "$(wc -l <"$results/requests.log")"

# --- prepare-deps -----------------------------------------------------------------------------
run_update prepare-deps prepare-deps
expect_eq "prepare-deps succeeds" 0 "$STATUS"
expect_contains "prepare-deps: the requirements are met" "[OK] ✅ зависимости обеспечены — можно обновляться" "$OUT"
expect_contains "prepare-deps: the section ends" "=== DONE prepare-deps ===" "$OUT"

# --- the toolchain: checked before it is unpacked, then swapped in ---------------------------
for case in "2.2.1|контрольная сумма go99.1.linux-$arch.tar.gz не совпала (ожидалось $zeros" \
  "2.2.2|в манифесте нет sha256 для go99.2.linux-$arch.tar.gz"; do
  version=${case%%|*}
  pid=$(main_pid)
  hash=$(fingerprint)
  run_update "apply-$version" apply main-admin "$version"
  expect_eq "apply $version (its Go archive unchecked) fails" 1 "$STATUS"
  expect_contains "apply $version: the refusal" "FAIL: ${case#*|}" "$OUT"
  expect_cmd "apply $version: no toolchain is put in place" test ! -e /usr/local/go -a ! -e /usr/local/go.new
  expect_eq "apply $version: the service runs on, unchanged" "active|$pid|2.0.0|$hash" \
    "$(systemctl is-active "$SVC")|$(main_pid)|$(cat /opt/main-admin/VERSION)|$(fingerprint)"
done
run_update apply-2.2.0 apply main-admin 2.2.0
expect_eq "apply 2.2.0, which needs a newer Go, succeeds" 0 "$STATUS"
expect_contains "the toolchain is fetched" "GET /runtimes/go/go99.0.linux-$arch.tar.gz 200" \
  "$(cat "$results/requests.log")"
expect_contains "the new toolchain is reported" "[deps] установлен Go 99.0" "$OUT"
expect_cmd "the toolchain is at /usr/local/go, no leftovers" \
  test -x /usr/local/go/bin/go -a ! -e /usr/local/go.new -a ! -e /usr/local/go.old
expect_eq "2.2.0 runs" "active|2.2.0" "$(systemctl is-active "$SVC")|$(cat /opt/main-admin/VERSION)"

# --- only the newest 20 backups are kept --------------------------------------------------------
for i in $(seq -w 1 25); do mkdir -p "/var/backups/brenlo/20000101-0000$i"; done
run_update keep-backups apply main-admin 9.9.9
expect_eq "21 or more backups: only the newest 20 are kept" 20 "$(backups | wc -l)"
expect_cmd "the newest backup is among them" test -d "$(backups | tail -n1)"
expect_cmd "the oldest is gone" test ! -d /var/backups/brenlo/20000101-000001

touch "$WORK/db-stop"
wait "$db_writer"
cp "$LOG" "$results/brenlo-update.log"
