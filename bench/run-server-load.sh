#!/usr/bin/env bash
# Load benchmark of the wizard server: requests per second and p99 latency of
# GET /api/wizard/state over HTTPS keep-alive with 64 connections (wrk), side by side
# with a private nginx serving the same JSON bytes as a static file over HTTPS with
# the same certificate; plus the server's resident memory idle and under load, beside
# two references on the same libraries: nginx (all its processes) and a bare OpenSSL
# TLS server (`openssl s_server`), each after answering one request.
# Everything runs on loopback; nginx runs from its own prefix in a temporary folder
# and never as the system service. Prints one line per figure.
# Usage: bench/run-server-load.sh [build-dir] [seconds]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-$here/build}
seconds=${2:-10}
connections=64
threads=2

"$here/scripts/install-deps.sh" wrk nginx
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build_dir" --target brenlo-installer -j2 >/dev/null

work=$(mktemp -d /tmp/brenlo-bench-XXXXXX)
chmod 0755 "$work"  # nginx workers run unprivileged and must reach the served file
server_pid=""
nginx_started=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  if [ -n "$nginx_started" ]; then nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -s stop 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A free loopback port, chosen by the kernel.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

wait_for_port() {
  local port=$1
  for _ in $(seq 1 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "nothing listens on port $port" >&2
  return 1
}

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
anon_kib() { awk '/^RssAnon:/ {print $2}' "/proc/$1/status"; }
# The summed resident memory of a process and its children (nginx's master and workers).
tree_rss_kib() {
  local total=0 pid
  for pid in "$1" $(pgrep -P "$1"); do total=$((total + $(rss_kib "$pid"))); done
  echo "$total"
}

# The server, with its TLS files in the temporary folder.
server_port=$(free_port)
password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
BRENLO_INSTALLER_TLS_DIR="$work/tls" "$build_dir/brenlo-installer" --no-detach --ip 127.0.0.1 \
  --port "$server_port" --login bench --password "$password" >/dev/null 2>&1 &
server_pid=$!
wait_for_port "$server_port"
base="https://127.0.0.1:$server_port"
token=$(curl -sS --cacert "$work/tls/ca.crt" -X POST "$base/api/auth/login" \
  -d "{\"login\":\"bench\",\"password\":\"$password\"}" | python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')
mkdir -p "$work/www/api/wizard"
curl -sS --cacert "$work/tls/ca.crt" -H "Authorization: Bearer $token" "$base/api/wizard/state" \
  -o "$work/www/api/wizard/state"
idle_rss=$(rss_kib "$server_pid")
idle_anon=$(anon_kib "$server_pid")

# nginx with the same certificate and the same bytes.
nginx_port=$(free_port)
mkdir -p "$work/nginx/logs" "$work/nginx/tmp"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  keepalive_requests 100000000;
  keepalive_timeout 60s;
  server {
    listen 127.0.0.1:$nginx_port ssl;
    ssl_certificate $work/tls/server.crt;
    ssl_certificate_key $work/tls/server.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    root $work/www;
    location = /api/wizard/state { default_type application/json; }
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf"
nginx_started=1
wait_for_port "$nginx_port"
cmp -s <(curl -sS --cacert "$work/tls/ca.crt" "https://127.0.0.1:$nginx_port/api/wizard/state") \
  "$work/www/api/wizard/state" || { echo "nginx does not serve the same bytes" >&2; exit 1; }
nginx_idle_rss=$(tree_rss_kib "$(cat "$work/nginx/nginx.pid")")

# The floor: a bare TLS server on the same OpenSSL and C library, after one request.
s_server_port=$(free_port)
openssl s_server -quiet -www -accept "127.0.0.1:$s_server_port" \
  -cert "$work/tls/server.crt" -key "$work/tls/server.key" </dev/null >/dev/null 2>&1 &
s_server_pid=$!
wait_for_port "$s_server_port"
curl -sS --cacert "$work/tls/ca.crt" "https://127.0.0.1:$s_server_port/" -o /dev/null
s_server_idle_rss=$(rss_kib "$s_server_pid")
kill "$s_server_pid"
wait "$s_server_pid" 2>/dev/null || true

# wrk prints "Requests/sec: N" and, with --latency, a "99% T" line (T with its unit).
run_wrk() {
  wrk -t"$threads" -c"$connections" -d"${seconds}s" --latency "$@"
}
requests_per_second() { awk '/^Requests\/sec:/ {print $2}'; }
p99_ms() {
  awk '$1 == "99%" {
    v = $2; unit = v; sub(/[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v);
    if (unit == "us") v /= 1000; else if (unit == "s") v *= 1000; else if (unit == "m") v *= 60000;
    printf "%.2f\n", v }'
}

# Sample the server's memory while it is under load.
peak_file="$work/peak_rss"
echo "$idle_rss" >"$peak_file"
( while kill -0 "$server_pid" 2>/dev/null; do
    r=$(rss_kib "$server_pid" || echo 0)
    if [ "${r:-0}" -gt "$(cat "$peak_file")" ]; then echo "$r" >"$peak_file"; fi
    sleep 0.2
  done ) &
sampler=$!
server_out=$(run_wrk -H "Authorization: Bearer $token" "$base/api/wizard/state")
kill "$sampler" 2>/dev/null || true
wait "$sampler" 2>/dev/null || true
loaded_rss=$(cat "$peak_file")
nginx_out=$(run_wrk "https://127.0.0.1:$nginx_port/api/wizard/state")

errors() { { grep -E "Non-2xx|Socket errors" || true; } | tr '\n' ' '; }
echo "state_json_bytes $(stat -c %s "$work/www/api/wizard/state")"
echo "server_requests_per_second $(requests_per_second <<<"$server_out")"
echo "nginx_requests_per_second $(requests_per_second <<<"$nginx_out")"
echo "server_p99_latency_ms $(p99_ms <<<"$server_out")"
echo "nginx_p99_latency_ms $(p99_ms <<<"$nginx_out")"
echo "server_rss_idle_kib $idle_rss"
echo "server_rss_anon_idle_kib $idle_anon"
echo "server_rss_loaded_kib $loaded_rss"
echo "nginx_rss_idle_kib $nginx_idle_rss"
echo "openssl_s_server_rss_idle_kib $s_server_idle_rss"
server_errors=$(errors <<<"$server_out")
nginx_errors=$(errors <<<"$nginx_out")
if [ -n "$server_errors$nginx_errors" ]; then echo "errors server: ${server_errors:-none} nginx: ${nginx_errors:-none}"; fi
