#!/usr/bin/env bash
# firewall-sync: keeps UFW port rules, UFW route rules and NAT port forwarding
# in line with firewall.conf and forward.rules.
#
#   firewall-sync.sh start|reload   apply both files (the two commands are the same)
#   firewall-sync.sh stop           remove everything this tool added
#   firewall-sync.sh status         print "active" or "inactive"
#
# Every UFW rule the tool adds carries the comment "firewall-sync", so it can
# delete exactly its own rules and add them again. Forwarding lives in two NAT
# chains of its own. Nothing from the configuration or the table is ever
# evaluated as code: tokens are checked against fixed patterns and looked up
# as plain variable names.
set -euo pipefail

readonly _fs_begin_marker="# BEGIN FIREWALL_SYNC MANAGED BLOCK"
readonly _fs_end_marker="# END FIREWALL_SYNC MANAGED BLOCK"
readonly _fs_comment="firewall-sync"
readonly _fs_pre_chain="FIREWALL_SYNC_PREROUTING"
readonly _fs_post_chain="FIREWALL_SYNC_POSTROUTING"
readonly _fs_uplink_chain="WGADMIN-UPLINK-NAT"
readonly _fs_wg_client_net="10.66.68.0/24"
readonly _fs_state_dir="/run/firewall-sync"
readonly _fs_forward_state="${_fs_state_dir}/ip_forward.prev"
readonly _fs_ip_forward="/proc/sys/net/ipv4/ip_forward"

readonly _fs_re_ident='^[A-Za-z_][A-Za-z0-9_]*$'
readonly _fs_re_ipv4='^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$'
readonly _fs_re_ipv4_cidr='^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+(/[0-9]+)?$'
readonly _fs_re_literal_src='^[0-9A-Fa-f:.]+(/[0-9]+)?$'

# All tool state uses the "_fs_" prefix so that configuration variables
# (aliases are free shell identifiers) are not shadowed during look-ups.
_fs_nat_rules=()
_fs_route_proto=()
_fs_route_ip=()
_fs_route_port=()
_fs_route_src=()
_fs_allowed_ips=()
_fs_allowed_ports=()
_fs_before_rules_clean=""
_fs_resolved=""
_fs_ufw_on=0

log() {
  printf '[firewall-sync] %s\n' "$*"
}

die() {
  printf '[firewall-sync] ERROR: %s\n' "$*" >&2
  exit 1
}

ipt() {
  iptables -w 5 "$@"
}

trim() {
  local _fs_s="$1"
  _fs_s="${_fs_s#"${_fs_s%%[![:space:]]*}"}"
  _fs_s="${_fs_s%"${_fs_s##*[![:space:]]}"}"
  printf '%s' "$_fs_s"
}

# lookup_var NAME: sets _fs_resolved to the value of the configuration
# variable NAME; fails when NAME is not an identifier or not set.
lookup_var() {
  local _fs_name="$1"
  _fs_resolved=""
  [[ "$_fs_name" =~ $_fs_re_ident ]] || return 1
  [[ "$_fs_name" != _fs_* ]] || return 1
  [[ -v "$_fs_name" ]] || return 1
  _fs_resolved="${!_fs_name}"
}

# to_list NAME OUT: copies the configuration list NAME into the array OUT; a
# plain string is split at blanks, an unset name gives an empty list.
to_list() {
  local _fs_name="$1"
  local -n _fs_out="$2"
  _fs_out=()
  if ! declare -p "$_fs_name" >/dev/null 2>&1; then
    return 0
  fi
  if [[ "$(declare -p "$_fs_name")" =~ ^declare\ -[A-Za-z]*a ]]; then
    local -n _fs_src_list="$_fs_name"
    _fs_out=("${_fs_src_list[@]}")
  else
    read -r -d '' -a _fs_out <<<"${!_fs_name}" || true
  fi
}

require_root() {
  [[ "$(id -u)" -eq 0 ]] || die "run as root"
}

load_config() {
  CONFIG_FILE="${FIREWALL_SYNC_CONFIG:-/etc/firewall-sync/firewall.conf}"
  [[ -f "$CONFIG_FILE" ]] || die "config not found: ${CONFIG_FILE}"
  # shellcheck source=/dev/null
  source "$CONFIG_FILE"
  local _fs_name
  for _fs_name in WAN_IF WAN_IP RULES_FILE UFW_BEFORE_RULES; do
    [[ -n "${!_fs_name:-}" ]] || die "${_fs_name} is required"
  done
  RESTORE_IP_FORWARD_ON_STOP="${RESTORE_IP_FORWARD_ON_STOP:-true}"
  to_list ALLOWED_IPS _fs_allowed_ips
  to_list ALLOWED_PORTS _fs_allowed_ports
}

# ---------------------------------------------------------------- before.rules

# Reads UFW's before-rules without the managed block (and without stray end
# markers) into _fs_before_rules_clean. Older versions kept NAT rules there;
# UFW reloads would duplicate them, so the block is only ever removed.
read_clean_before_rules() {
  local _fs_src="$UFW_BEFORE_RULES" _fs_line _fs_in_block=0
  [[ -f "$_fs_src" ]] || die "before.rules not found: ${_fs_src}"
  _fs_before_rules_clean=""
  while IFS= read -r _fs_line || [[ -n "$_fs_line" ]]; do
    if ((_fs_in_block)); then
      [[ "$_fs_line" == "$_fs_end_marker" ]] && _fs_in_block=0
      continue
    fi
    if [[ "$_fs_line" == "$_fs_begin_marker" ]]; then
      _fs_in_block=1
      continue
    fi
    [[ "$_fs_line" == "$_fs_end_marker" ]] && continue
    _fs_before_rules_clean+="${_fs_line}"$'\n'
  done <"$_fs_src"
}

write_clean_before_rules() {
  local _fs_dst="$UFW_BEFORE_RULES" _fs_tmp
  _fs_tmp="$(mktemp "${_fs_dst}.XXXXXX")"
  if ! printf '%s' "$_fs_before_rules_clean" >"$_fs_tmp" ||
    ! chmod 0644 "$_fs_tmp" || ! mv -f "$_fs_tmp" "$_fs_dst"; then
    rm -f "$_fs_tmp"
    die "cannot write ${_fs_dst}"
  fi
}

# ------------------------------------------------------------- forward.rules

# resolve_address TOKEN: an IPv4 address as written, or the non-empty value
# of a configuration variable.
resolve_address() {
  local _fs_token="$1"
  if [[ "$_fs_token" =~ $_fs_re_ipv4 ]]; then
    _fs_resolved="$_fs_token"
    return 0
  fi
  if lookup_var "$_fs_token" && [[ -n "$_fs_resolved" ]]; then
    return 0
  fi
  die "cannot resolve token '${_fs_token}' (not an IP and not a config variable)"
}

# resolve_fw_source TOKEN: an IPv4 address or network as written, or a
# variable whose value is one.
resolve_fw_source() {
  local _fs_token="$1"
  if [[ "$_fs_token" =~ $_fs_re_ipv4_cidr ]]; then
    _fs_resolved="$_fs_token"
    return 0
  fi
  if lookup_var "$_fs_token"; then
    [[ "$_fs_resolved" =~ $_fs_re_ipv4_cidr ]] ||
      die "variable '${_fs_token}' resolves to '${_fs_resolved}', expected IPv4 or CIDR"
    return 0
  fi
  die "cannot resolve fw source '${_fs_token}' (not IP/CIDR and not config variable)"
}

# check_port VALUE: sets _fs_resolved to the decimal port 1..65535.
check_port() {
  local _fs_value="$1"
  _fs_resolved=""
  [[ "$_fs_value" =~ ^0*([0-9]{1,5})$ ]] || return 1
  local _fs_n=$((10#${BASH_REMATCH[1]}))
  ((_fs_n >= 1 && _fs_n <= 65535)) || return 1
  _fs_resolved="$_fs_n"
}

declare -A _fs_seen_nat=()
declare -A _fs_seen_route=()

add_nat_rule() {
  local _fs_rule="$1"
  [[ -z "${_fs_seen_nat[$_fs_rule]:-}" ]] || return 0
  _fs_seen_nat[$_fs_rule]=1
  _fs_nat_rules+=("$_fs_rule")
}

add_route() {
  local _fs_key="$1|$2|$3|$4"
  [[ -z "${_fs_seen_route[$_fs_key]:-}" ]] || return 0
  _fs_seen_route[$_fs_key]=1
  _fs_route_proto+=("$1")
  _fs_route_ip+=("$2")
  _fs_route_port+=("$3")
  _fs_route_src+=("$4")
}

# route_sources FW LINE_REF: fills _fs_sources from the rule's fw field.
route_sources() {
  local _fs_fw="$1" _fs_ref="$2" _fs_entry _fs_part
  _fs_sources=()
  if [[ -z "$_fs_fw" ]]; then
    ((${#_fs_allowed_ips[@]} > 0)) ||
      die "rule ${_fs_ref}: fw is empty but ALLOWED_IPS is empty in config"
    for _fs_entry in "${_fs_allowed_ips[@]}"; do
      _fs_entry="$(trim "$_fs_entry")"
      [[ -n "$_fs_entry" ]] || continue
      resolve_fw_source "$_fs_entry"
      _fs_sources+=("$_fs_resolved")
    done
    ((${#_fs_sources[@]} > 0)) ||
      die "rule ${_fs_ref}: fw is empty and ALLOWED_IPS has no valid entries"
    return 0
  fi
  if [[ "${_fs_fw,,}" == "all" ]]; then
    _fs_sources=("any")
    return 0
  fi
  local -a _fs_parts=()
  split_on "," "$_fs_fw" _fs_parts
  for _fs_part in "${_fs_parts[@]}"; do
    _fs_part="$(trim "$_fs_part")"
    [[ -n "$_fs_part" ]] || die "rule ${_fs_ref}: empty source in fw list"
    resolve_fw_source "$_fs_part"
    _fs_sources+=("$_fs_resolved")
  done
}

# split_on SEP TEXT OUT: splits TEXT at every SEP, keeping empty fields.
split_on() {
  local _fs_sep="$1" _fs_rest="$2"
  local -n _fs_fields="$3"
  _fs_fields=()
  while [[ "$_fs_rest" == *"$_fs_sep"* ]]; do
    _fs_fields+=("${_fs_rest%%"$_fs_sep"*}")
    _fs_rest="${_fs_rest#*"$_fs_sep"}"
  done
  _fs_fields+=("$_fs_rest")
}

# parse_rule LINE LINE_NO: adds the NAT rules and route rules of one line.
parse_rule() {
  local _fs_line="$1" _fs_no="$2"
  local _fs_at="${RULES_FILE}:${_fs_no}"
  local -a _fs_f=()
  split_on ":" "$_fs_line" _fs_f
  ((${#_fs_f[@]} <= 6)) || die "invalid rule at ${_fs_at}: expected 5 or 6 fields"
  local _fs_i
  for _fs_i in 0 1 2 3 4; do
    [[ -n "${_fs_f[$_fs_i]:-}" ]] || die "invalid rule at ${_fs_at}: empty fields are not allowed"
  done
  local _fs_listen_ip _fs_forward_ip _fs_proto _fs_listen_port _fs_forward_port
  resolve_address "${_fs_f[0]}"
  _fs_listen_ip="$_fs_resolved"
  resolve_address "${_fs_f[3]}"
  _fs_forward_ip="$_fs_resolved"
  _fs_proto="${_fs_f[2],,}"
  [[ "$_fs_proto" == "tcp" || "$_fs_proto" == "udp" ]] ||
    die "invalid protocol at ${_fs_at}: ${_fs_proto}"
  check_port "${_fs_f[1]}" || die "invalid listen port at ${_fs_at}: ${_fs_f[1]}"
  _fs_listen_port="$_fs_resolved"
  check_port "${_fs_f[4]}" || die "invalid forward port at ${_fs_at}: ${_fs_f[4]}"
  _fs_forward_port="$_fs_resolved"

  add_nat_rule "-A PREROUTING -i ${WAN_IF} -p ${_fs_proto} -d ${_fs_listen_ip} --dport ${_fs_listen_port} -j DNAT --to-destination ${_fs_forward_ip}:${_fs_forward_port}"
  add_nat_rule "-A POSTROUTING -o ${WAN_IF} -p ${_fs_proto} -d ${_fs_forward_ip} --dport ${_fs_forward_port} -j SNAT --to-source ${WAN_IP}"

  local -a _fs_sources=()
  route_sources "${_fs_f[5]:-}" "$_fs_at"
  local _fs_src
  for _fs_src in "${_fs_sources[@]}"; do
    add_route "$_fs_proto" "$_fs_forward_ip" "$_fs_forward_port" "$_fs_src"
  done
}

read_rules() {
  [[ -f "$RULES_FILE" ]] || die "rules file not found: ${RULES_FILE}"
  local _fs_raw _fs_line _fs_no=0
  while IFS= read -r _fs_raw || [[ -n "$_fs_raw" ]]; do
    _fs_no=$((_fs_no + 1))
    _fs_line="$(trim "$_fs_raw")"
    [[ -n "$_fs_line" && "$_fs_line" != \#* ]] || continue
    parse_rule "$_fs_line" "$_fs_no"
  done <"$RULES_FILE"
}

# Reads and checks both files; nothing on the node changes before this ends.
prepare() {
  read_clean_before_rules
  read_rules
  write_clean_before_rules
}

# ------------------------------------------------------------ IPv4 forwarding

save_and_enable_forwarding() {
  if [[ "$RESTORE_IP_FORWARD_ON_STOP" == "true" && ! -e "$_fs_forward_state" ]]; then
    mkdir -p "$_fs_state_dir"
    cat "$_fs_ip_forward" >"$_fs_forward_state" ||
      die "cannot save net.ipv4.ip_forward to ${_fs_forward_state}"
  fi
  printf '1\n' >"$_fs_ip_forward" || die "cannot set net.ipv4.ip_forward=1"
}

restore_forwarding() {
  [[ "$RESTORE_IP_FORWARD_ON_STOP" == "true" && -e "$_fs_forward_state" ]] || return 0
  local _fs_prev
  _fs_prev="$(trim "$(cat "$_fs_forward_state" || true)")"
  if [[ "$_fs_prev" == "0" || "$_fs_prev" == "1" ]]; then
    printf '%s\n' "$_fs_prev" >"$_fs_ip_forward" || true
  fi
  rm -f "$_fs_forward_state"
}

# ------------------------------------------------------------------------ UFW

# check_ufw: asks UFW once whether it is active and remembers the answer in
# _fs_ufw_on for the steps that follow (each ufw call is a slow start-up).
check_ufw() {
  local _fs_out
  _fs_ufw_on=0
  _fs_out="$(ufw status 2>/dev/null)" || return 0
  [[ "$_fs_out" != *"Status: active"* ]] || _fs_ufw_on=1
}

ensure_ufw_active() {
  local _fs_round
  for ((_fs_round = 1; _fs_round <= 15; _fs_round++)); do
    check_ufw
    ((_fs_ufw_on)) && return 0
    ufw --force enable >/dev/null 2>&1 || true
    ufw reload >/dev/null 2>&1 || true
    sleep 2
  done
  die "ufw is inactive after repeated enable attempts"
}

delete_managed_ufw_rules() {
  local _fs_line _fs_n
  local -a _fs_numbers=()
  while IFS= read -r _fs_line; do
    [[ "$_fs_line" == *"$_fs_comment"* ]] || continue
    [[ "$_fs_line" =~ ^\[\ *([0-9]+)\] ]] || continue
    _fs_numbers+=("${BASH_REMATCH[1]}")
  done < <(ufw status numbered)
  for ((_fs_n = ${#_fs_numbers[@]} - 1; _fs_n >= 0; _fs_n--)); do
    ufw --force delete "${_fs_numbers[$_fs_n]}" >/dev/null ||
      log "WARN: cannot delete ufw rule ${_fs_numbers[$_fs_n]}"
  done
}

add_route_rule() {
  local _fs_proto="$1" _fs_ip="$2" _fs_port="$3" _fs_src="$4" _fs_try
  for _fs_try in 1 2 3; do
    if ufw route allow in on "$WAN_IF" out on "$WAN_IF" from "$_fs_src" \
      to "$_fs_ip" port "$_fs_port" proto "$_fs_proto" comment "$_fs_comment" >/dev/null; then
      return 0
    fi
    ((_fs_try < 3)) && sleep 1
  done
  die "cannot add ufw route allow rule: ${_fs_proto}|${_fs_ip}|${_fs_port}|${_fs_src}"
}

# Deletes every rule carrying the comment (route and port rules of the last
# run) and adds the desired route rules.
sync_route_rules() {
  if ((!_fs_ufw_on)); then
    log "ufw CLI is inactive, skipped managed ufw route sync"
    return 0
  fi
  delete_managed_ufw_rules
  local _fs_i
  for ((_fs_i = 0; _fs_i < ${#_fs_route_src[@]}; _fs_i++)); do
    add_route_rule "${_fs_route_proto[$_fs_i]}" "${_fs_route_ip[$_fs_i]}" \
      "${_fs_route_port[$_fs_i]}" "${_fs_route_src[$_fs_i]}"
  done
}

# resolve_port_source TOKEN: a literal IPv4/IPv6 address or network, or the
# value of a set configuration variable.
resolve_port_source() {
  local _fs_token="$1"
  if [[ "$_fs_token" =~ $_fs_re_literal_src ]]; then
    _fs_resolved="$_fs_token"
    return 0
  fi
  lookup_var "$_fs_token"
}

apply_port_spec() {
  local _fs_spec="$1"
  local _fs_host="${_fs_spec%%@*}" _fs_src_part="" _fs_has_src=0
  if [[ "$_fs_spec" == *@* ]]; then
    _fs_src_part="${_fs_spec#*@}"
    _fs_has_src=1
  fi
  local _fs_port="${_fs_host%%/*}" _fs_proto="tcp"
  [[ "$_fs_host" == */* ]] && _fs_proto="${_fs_host#*/}"
  [[ "$_fs_proto" == "tcp" || "$_fs_proto" == "udp" ]] || _fs_proto="tcp"
  if [[ ! "$_fs_port" =~ ^[0-9]+$ ]]; then
    log "WARN: invalid port '${_fs_port}' in portspec '${_fs_spec}', skipped"
    return 0
  fi
  local _fs_compact="${_fs_src_part//[[:space:]]/}"
  if ((_fs_has_src)) && [[ "${_fs_compact,,}" == "any" ]]; then
    ufw allow "${_fs_port}/${_fs_proto}" comment "$_fs_comment" >/dev/null || true
    return 0
  fi
  local -a _fs_srcs=()
  if ((_fs_has_src)); then
    split_on "," "$_fs_src_part" _fs_srcs
  else
    _fs_srcs=("${_fs_allowed_ips[@]}")
  fi
  local _fs_src
  for _fs_src in "${_fs_srcs[@]}"; do
    _fs_src="${_fs_src//[[:space:]]/}"
    [[ -n "$_fs_src" ]] || continue
    if ! resolve_port_source "$_fs_src"; then
      log "WARN: cannot resolve source token '${_fs_src}' in portspec '${_fs_spec}', skipped"
      continue
    fi
    ufw allow from "$_fs_resolved" to any port "$_fs_port" proto "$_fs_proto" \
      comment "$_fs_comment" >/dev/null || true
  done
}

apply_port_rules() {
  ((_fs_ufw_on)) || return 0
  local _fs_spec
  for _fs_spec in "${_fs_allowed_ports[@]}"; do
    [[ -n "$_fs_spec" ]] || continue
    apply_port_spec "$_fs_spec"
  done
}

reload_ufw() {
  if ((_fs_ufw_on)); then
    ufw reload >/dev/null || log "WARN: ufw reload failed"
  else
    log "ufw CLI is inactive, skipped ufw reload"
  fi
}

ufw_chains_exist() {
  ipt -n -L ufw-user-input >/dev/null 2>&1 && ipt -n -L ufw-user-forward >/dev/null 2>&1
}

# ------------------------------------------------------------------------ NAT

ensure_nat_chain() {
  local _fs_chain="$1" _fs_out
  if ! _fs_out="$(ipt -t nat -N "$_fs_chain" 2>&1)"; then
    [[ "$_fs_out" == *"Chain already exists"* ]] ||
      die "cannot create nat chain ${_fs_chain}: ${_fs_out}"
  fi
}

# remove_all TABLE-ARGS...: deletes the given rule until none is left.
remove_all() {
  while "$@" >/dev/null 2>&1; do :; done
}

# nat_rule_words RULE: splits a managed rule text into _fs_words and sets
# _fs_target to its dedicated chain.
nat_rule_words() {
  local _fs_rule="$1"
  read -r -a _fs_words <<<"$_fs_rule"
  ((${#_fs_words[@]} >= 3)) || die "invalid nat rule format: ${_fs_rule}"
  case "${_fs_words[1]}" in
  PREROUTING) _fs_target="$_fs_pre_chain" ;;
  POSTROUTING) _fs_target="$_fs_post_chain" ;;
  *) die "unsupported nat chain in managed rule: ${_fs_rule}" ;;
  esac
}

# Removes copies of a managed rule standing directly in the built-in chain.
remove_direct_nat_rule() {
  local _fs_rule="$1" _fs_target
  local -a _fs_words=()
  nat_rule_words "$_fs_rule"
  remove_all ipt -t nat -D "${_fs_words[1]}" "${_fs_words[@]:2}"
}

apply_nat() {
  ensure_nat_chain "$_fs_pre_chain"
  ensure_nat_chain "$_fs_post_chain"
  remove_all ipt -t nat -D PREROUTING -j "$_fs_pre_chain"
  ipt -t nat -I PREROUTING 1 -j "$_fs_pre_chain" ||
    die "cannot insert PREROUTING jump to ${_fs_pre_chain}"
  remove_all ipt -t nat -D POSTROUTING -j "$_fs_post_chain"
  ipt -t nat -A POSTROUTING -j "$_fs_post_chain" ||
    die "cannot append POSTROUTING jump to ${_fs_post_chain}"
  ipt -t nat -F "$_fs_pre_chain" || die "cannot flush ${_fs_pre_chain}"
  ipt -t nat -F "$_fs_post_chain" || die "cannot flush ${_fs_post_chain}"

  local _fs_rule _fs_target
  local -a _fs_words=()
  for _fs_rule in "${_fs_nat_rules[@]}"; do
    nat_rule_words "$_fs_rule"
    remove_all ipt -t nat -D "${_fs_words[1]}" "${_fs_words[@]:2}"
    ipt -t nat -A "$_fs_target" "${_fs_words[@]:2}" ||
      die "cannot apply nat rule: ${_fs_rule}"
  done

  # wg-admin's uplink chain must stay the last word in POSTROUTING.
  remove_all iptables -w 2 -t nat -D POSTROUTING -j "$_fs_uplink_chain"
  iptables -w 2 -t nat -A POSTROUTING -j "$_fs_uplink_chain" >/dev/null 2>&1 || true
  # Older panels masqueraded the WireGuard client network directly.
  remove_all ipt -t nat -D POSTROUTING -s "$_fs_wg_client_net" -o "$WAN_IF" -j MASQUERADE
}

remove_nat() {
  local _fs_rule
  for _fs_rule in "${_fs_nat_rules[@]}"; do
    remove_direct_nat_rule "$_fs_rule"
  done
  remove_all ipt -t nat -D PREROUTING -j "$_fs_pre_chain"
  remove_all ipt -t nat -D POSTROUTING -j "$_fs_post_chain"
  local _fs_chain
  for _fs_chain in "$_fs_pre_chain" "$_fs_post_chain"; do
    ipt -t nat -F "$_fs_chain" >/dev/null 2>&1 || true
    ipt -t nat -X "$_fs_chain" >/dev/null 2>&1 || true
  done
}

# ------------------------------------------------------------------- commands

cmd_start() {
  prepare
  save_and_enable_forwarding
  ensure_ufw_active
  sync_route_rules
  apply_port_rules
  reload_ufw
  apply_nat
  log "rules applied, ufw route rules synced, ufw reloaded"
}

cmd_stop() {
  prepare
  _fs_route_proto=()
  _fs_route_ip=()
  _fs_route_port=()
  _fs_route_src=()
  check_ufw
  if ((_fs_ufw_on)) || ufw_chains_exist; then
    sync_route_rules
    reload_ufw
  else
    log "ufw is inactive, skipped managed ufw route cleanup"
  fi
  remove_nat
  restore_forwarding
  log "managed rules removed, ufw route rules cleaned, ufw reloaded"
}

# The service counts as active while the jump into its PREROUTING chain is in
# place: start and reload insert it, stop removes it.
cmd_status() {
  if ipt -t nat -C PREROUTING -j "$_fs_pre_chain" >/dev/null 2>&1; then
    echo "active"
  else
    echo "inactive"
  fi
}

usage() {
  printf 'Usage: %s {start|stop|reload|status}\n' "$0" >&2
  exit 2
}

main() {
  require_root
  load_config
  case "${1:-}" in
  start | reload) cmd_start ;;
  stop) cmd_stop ;;
  status) cmd_status ;;
  *) usage ;;
  esac
}

main "$@"
