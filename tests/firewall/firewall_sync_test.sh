#!/usr/bin/env bash
# Runs firewall-sync for real against iptables and Debian's ufw, each case in
# a private network and mount namespace, and checks that the host's firewall
# is the same afterwards.
#
#   firewall_sync_test.sh REPO_ROOT CACHE_DIR
#
# Exit status 77 (skipped) when this machine cannot create the namespaces.
set -uo pipefail

SELF="$(readlink -f "${BASH_SOURCE[0]}")"
HERE="$(dirname "$SELF")"
# shellcheck source=sandbox.sh
source "$HERE/sandbox.sh"
# shellcheck source=cases.sh
source "$HERE/cases.sh"
# shellcheck source=hostile_cases.sh
source "$HERE/hostile_cases.sh"

readonly CASES=(
  case_forward_rule
  case_dedupe_and_tokens
  case_port_specs
  case_start_twice
  case_stop_then_start
  case_stop_with_ufw_inactive
  case_bad_tables
  case_config_errors
  case_installer
  case_bad_sources
  case_reload_keeps_rules
  case_conf_is_data
  case_conf_forms
)

skip() {
  echo "SKIP: $*"
  exit 77
}

# fetch_ufw CACHE: unpacks Debian's ufw package into CACHE/root (the package
# is downloaded once and never installed on the host) and compiles its Python
# modules there: ufw starts dozens of times per case, and compiled modules
# make each start about a quarter faster.
fetch_ufw() {
  local cache="$1"
  if [[ ! -x "$cache/root/usr/sbin/ufw" ]]; then
    mkdir -p "$cache"
    if ! compgen -G "$cache/ufw_*.deb" >/dev/null; then
      (cd "$cache" && apt-get download ufw) >&2 || return 1
    fi
    rm -rf "$cache/root.tmp"
    local deb
    deb="$(compgen -G "$cache/ufw_*.deb" | head -n 1)"
    dpkg-deb -x "$deb" "$cache/root.tmp" && mv "$cache/root.tmp" "$cache/root" || return 1
  fi
  python3 -m compileall -q "$cache/root/usr/lib/python3/dist-packages/ufw" >/dev/null
}

host_firewall() {
  iptables-save | grep -v '^#' | sed 's/\[[0-9]*:[0-9]*\]//'
  ip6tables-save | grep -v '^#' | sed 's/\[[0-9]*:[0-9]*\]//'
  cat /proc/sys/net/ipv4/ip_forward
  ls -d /etc/ufw /etc/firewall-sync /run/firewall-sync 2>/dev/null
}

# run_one NAME OUTDIR REPO UFW_ROOT HOST_NETNS: one case in fresh namespaces.
run_one() {
  local name="$1" outdir="$2" work rc=0
  work="$(mktemp -d)"
  unshare --net --mount --fork -- bash "$SELF" --case "$name" "$work" "$3" "$4" "$5" \
    >"$outdir/$name.out" 2>&1 || rc=$?
  echo "$rc" >"$outdir/$name.rc"
  rmdir "$work" 2>/dev/null || true
}

run_outer() {
  local repo="$1" cache="$2" rc
  [[ "$(id -u)" -eq 0 ]] || skip "firewall-sync tests need root to create namespaces"
  local tool
  for tool in unshare iptables iptables-save ip6tables-save ip python3 dpkg-deb findmnt setpriv; do
    command -v "$tool" >/dev/null || skip "missing command: $tool"
  done
  unshare --net --mount true 2>/dev/null ||
    skip "this machine cannot create network and mount namespaces (unshare --net --mount failed)"
  local probe
  probe="$(mktemp -d)"
  unshare --mount -- bash "$SELF" --probe-overlay "$probe" 2>/dev/null
  rc=$?
  rmdir "$probe"
  ((rc == 0)) || skip "overlay mounts are not available inside a mount namespace"
  if ! fetch_ufw "$cache"; then
    echo "FAIL: cannot obtain Debian's ufw package (apt-get download ufw into $cache)"
    exit 1
  fi

  local host_before host_netns
  host_before="$(host_firewall)"
  host_netns="$(readlink /proc/self/ns/net)"
  # Cases are independent namespaces, so a few run side by side.
  local max_jobs="${FIREWALL_TEST_JOBS:-2}" outdir name
  outdir="$(mktemp -d)"
  for name in "${CASES[@]}"; do
    while (($(jobs -rp | wc -l) >= max_jobs)); do wait -n; done
    run_one "$name" "$outdir" "$repo" "$cache/root" "$host_netns" &
  done
  wait

  local passed=0 failed=0 output
  for name in "${CASES[@]}"; do
    echo "# $name"
    output="$(cat "$outdir/$name.out")"
    printf '%s\n' "$output"
    passed=$((passed + $(grep -c '^ok - ' <<<"$output")))
    failed=$((failed + $(grep -c '^not ok - ' <<<"$output")))
    if [[ "$(cat "$outdir/$name.rc")" != 0 ]] && ! grep -q '^not ok - ' <<<"$output"; then
      echo "not ok - $name ended with status $(cat "$outdir/$name.rc")"
      failed=$((failed + 1))
    fi
  done
  rm -rf "$outdir"

  if [[ "$(host_firewall)" == "$host_before" ]]; then
    echo "ok - host firewall, forwarding switch and /etc unchanged"
    passed=$((passed + 1))
  else
    echo "not ok - host firewall, forwarding switch or /etc changed"
    diff <(printf '%s\n' "$host_before") <(host_firewall)
    failed=$((failed + 1))
  fi
  echo "$passed passed, $failed failed"
  ((failed == 0))
}

run_case() {
  local name="$1" work="$2" repo="$3" ufw_root="$4" host_netns="$5"
  setup_sandbox "$work" "$ufw_root" "$host_netns"
  SRC_DIR="$repo/firewall_src"
  TOOL="$SRC_DIR/firewall-sync.sh"
  "$name"
  ((fail_count == 0))
}

# probe_overlay DIR: can this namespace stack an overlay on a tmpfs?
probe_overlay() {
  local d="$1"
  mount --make-rprivate / && mount -t tmpfs tmpfs "$d" &&
    mkdir "$d/l" "$d/u" "$d/w" "$d/m" &&
    mount -t overlay overlay -o "lowerdir=$d/l,upperdir=$d/u,workdir=$d/w" "$d/m"
}

if [[ "${1:-}" == "--case" ]]; then
  shift
  run_case "$@"
elif [[ "${1:-}" == "--probe-overlay" ]]; then
  probe_overlay "$2"
else
  run_outer "$@"
fi
