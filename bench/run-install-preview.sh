#!/usr/bin/env bash
# The install preview of a full profile (the end-to-end profile: base steps, WireGuard,
# OpenVPN over TCP and UDP, panels): the time to render the whole plan through
# GET /api/install/preview, side by side with `bash -n` over the same scripts.
# The installer runs on loopback with every place it writes pointed into a
# temporary folder; nothing is installed.
# Usage: bench/run-install-preview.sh [build-dir] [rounds]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$here/bench/build-target.sh"
build_dir=${1:-$here/build}
rounds=${2:-20}
build_bench_target "$build_dir" brenlo-installer

work=$(mktemp -d /tmp/brenlo-bench-XXXXXX)
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
password='Bench-Preview-Pass-1'
env BRENLO_INSTALLER_TLS_DIR="$work/tls" BRENLO_INSTALLER_PAYLOAD_ROOT="$work/payloads" \
  BRENLO_INSTALLER_PROGRESS_PATH="$work/progress.json" TMPDIR="$work" \
  "$build_dir/brenlo-installer" --no-detach --ip 127.0.0.1 --port "$port" --password "$password" \
  --log-file "$work/journal.log" >"$work/out" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$work"' EXIT
url="https://127.0.0.1:$port"
for _ in $(seq 100); do
  curl -s -o /dev/null --cacert "$work/tls/ca.crt" "$url/ca.crt" 2>/dev/null && break
  sleep 0.1
done
call() { curl -s --cacert "$work/tls/ca.crt" -H "Authorization: Bearer ${token:-}" "$@"; }
token=$(call -H 'Content-Type: application/json' --data-binary \
  "$(jq -cn --arg p "$password" '{login: "admin", password: $p}')" "$url/api/auth/login" | jq -r .token)
jq -c '.requests[]' "$here/tests/e2e/profile.json" | while read -r request; do
  call -o /dev/null -H 'Content-Type: application/json' --data-binary "$(jq -c .body <<<"$request")" \
    "$url$(jq -r .path <<<"$request")"
done

start=$(date +%s.%N)
for _ in $(seq "$rounds"); do call -o "$work/preview.json" "$url/api/install/preview"; done
preview=$(echo "($(date +%s.%N) - $start) / $rounds * 1000" | bc -l)

mkdir "$work/scripts"
jq -r '.scripts | keys[]' "$work/preview.json" | while read -r id; do
  jq -r --arg id "$id" '.scripts[$id]' "$work/preview.json" >"$work/scripts/$id.sh"
done
start=$(date +%s.%N)
for _ in $(seq "$rounds"); do
  for script in "$work"/scripts/*.sh; do bash -n "$script"; done
done
syntax=$(echo "($(date +%s.%N) - $start) / $rounds * 1000" | bc -l)

printf 'steps rendered: %s (refused or not in this build: %s)\n' \
  "$(jq '.scripts | length' "$work/preview.json")" "$(jq '.errors | length' "$work/preview.json")"
printf 'script bytes: %s\n' "$(cat "$work"/scripts/*.sh | wc -c)"
printf 'preview over HTTPS, whole plan: %.1f ms\n' "$preview"
printf 'bash -n over the same scripts: %.1f ms\n' "$syntax"
