#!/usr/bin/env bash
# firewall-sync: keeps UFW port rules, UFW route rules and NAT port forwarding
# in line with firewall.conf and forward.rules.
#
#   firewall-sync.sh start|reload   apply both files (the two commands are the same)
#   firewall-sync.sh stop           remove everything this tool added
#   firewall-sync.sh status         print "active" or "inactive"
#
# firewall.conf is read by a parser, never sourced: comment lines, empty lines
# and assignments in a small subset of bash syntax (see the firewall.conf
# section below). Its values are kept as data in tables of the tool, so no
# name or value there can set a variable of the shell or run a command.
# Tokens of forward.rules are checked against fixed patterns and looked up in
# those tables.
#
# Every address, network, port and interface is checked before anything on
# the node changes. Every UFW rule the tool keeps carries the comment
# "firewall-sync". A run adds the wanted rules under a comment of its own
# first (an identical existing rule only takes that comment), then deletes the
# other "firewall-sync" rules, then gives the wanted rules "firewall-sync"
# back: a rule that stays is never absent, and when UFW refuses a rule the
# rules of the previous run are put back. Forwarding lives in two NAT chains
# of its own.
set -euo pipefail

# UFW's messages are read below ("Status: active", "Rule added"); where the
# node has translations installed they would otherwise come in its language.
export LC_ALL=C
unset LANGUAGE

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
readonly _fs_re_assign='^([A-Za-z_][A-Za-z0-9_]*)='
readonly _fs_re_plain='^[A-Za-z0-9_.,:/@%+=-]*'
readonly _fs_re_dq_run='^[^"\$`]*'
readonly _fs_re_sq="^'([^']*)'"
readonly _fs_re_hex_groups='^[0-9A-Fa-f]{1,4}(:[0-9A-Fa-f]{1,4})*$'
# The characters UFW accepts in an interface name.
readonly _fs_re_ifname='^[A-Za-z0-9_.+,=%@-]{1,15}$'
readonly _fs_re_numbered='^\[ *([0-9]+)\] [^#]* # (.*[^ ]) *$'

# The tool's own names carry the prefix "_fs_", so that the name references
# (local -n) of the helpers never meet a name of their callers.
_fs_nat_rules=()
_fs_ufw_rules=()
_fs_ufw_labels=()
_fs_allowed_ips=()
_fs_allowed_ports=()
_fs_before_rules_clean=""
_fs_resolved=""
_fs_addr=""
_fs_groups=0
_fs_ufw_on=0
_fs_ufw_out=""
_fs_ufw_why=""
_fs_added=()
_fs_updated=()
_fs_pending=""
_fs_config_file=""
_fs_wan_if=""
_fs_wan_ip=""
_fs_rules_file=""
_fs_before_rules=""
_fs_restore_forward=""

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

require_root() {
  [[ "$(id -u)" -eq 0 ]] || die "run as root"
}

# ------------------------------------------------------------- firewall.conf
#
# Accepted lines: empty ones, comments ("#" first), and NAME=VALUE with NAME a
# shell identifier and VALUE one of
#   "text"        \ " $ ` escaped by a backslash; other backslashes stay
#   'text'        taken as it is
#   text          letters, digits and _ . , : / @ % + = - only (or nothing)
#   ( v1 v2 ... ) a list on one line, each element in one of the forms above
# with blanks allowed around. Anything else (a command, an expansion, a line
# continuation, an unterminated quote, a control character other than tab) is
# an error naming the line.

declare -A _fs_conf_value=() # NAME -> value of a plain assignment
declare -A _fs_conf_count=() # NAME -> number of elements of a list
declare -A _fs_conf_item=()  # NAME:INDEX -> element of a list
_fs_conf_at=""               # "file:line" of the line being read
_fs_rest=""                  # the part of that line not read yet
_fs_word=""                  # the value read last

conf_fail() {
  die "${_fs_conf_at}: $*"
}

skip_blanks() {
  _fs_rest="${_fs_rest#"${_fs_rest%%[! $'\t']*}"}"
}

conf_double_quoted() {
  local _fs_next
  _fs_rest="${_fs_rest:1}"
  while :; do
    [[ "$_fs_rest" =~ $_fs_re_dq_run ]]
    _fs_word+="${BASH_REMATCH[0]}"
    _fs_rest="${_fs_rest:${#BASH_REMATCH[0]}}"
    case "${_fs_rest:0:1}" in
    '"')
      _fs_rest="${_fs_rest:1}"
      return 0
      ;;
    '') conf_fail "unterminated double quote" ;;
    "\\")
      _fs_next="${_fs_rest:1:1}"
      case "$_fs_next" in
      '') conf_fail "a line continuation is not allowed" ;;
      "\\" | '"' | '$' | '`') _fs_word+="$_fs_next" ;;
      *) _fs_word+="\\${_fs_next}" ;;
      esac
      _fs_rest="${_fs_rest:2}"
      ;;
    *) conf_fail "unescaped \$ or \` inside double quotes (commands and expansions are not allowed)" ;;
    esac
  done
}

# conf_word: reads one value from the front of _fs_rest into _fs_word; what
# follows it must be a blank, ")" or the end of the line.
conf_word() {
  _fs_word=""
  case "${_fs_rest:0:1}" in
  '"') conf_double_quoted ;;
  "'")
    [[ "$_fs_rest" =~ $_fs_re_sq ]] || conf_fail "unterminated single quote"
    _fs_word="${BASH_REMATCH[1]}"
    _fs_rest="${_fs_rest:${#BASH_REMATCH[0]}}"
    ;;
  *)
    [[ "$_fs_rest" =~ $_fs_re_plain ]]
    _fs_word="${BASH_REMATCH[0]}"
    _fs_rest="${_fs_rest:${#_fs_word}}"
    [[ "$_fs_rest" != "\\" ]] || conf_fail "a line continuation is not allowed"
    case "${_fs_rest:0:1}" in
    '' | ' ' | $'\t' | ')' | '"' | "'") ;;
    *) conf_fail "an unquoted value may hold only letters, digits and _ . , : / @ % + = - (quote it)" ;;
    esac
    ;;
  esac
  case "${_fs_rest:0:1}" in
  '' | ' ' | $'\t' | ')') ;;
  *) conf_fail "unexpected text after the value" ;;
  esac
}

conf_list() {
  local _fs_name="$1" _fs_n=0
  _fs_rest="${_fs_rest:1}"
  while :; do
    skip_blanks
    case "${_fs_rest:0:1}" in
    ')') break ;;
    '') conf_fail "unterminated list (a list opens and closes on the same line)" ;;
    esac
    conf_word
    _fs_conf_item["${_fs_name}:${_fs_n}"]="$_fs_word"
    _fs_n=$((_fs_n + 1))
  done
  _fs_rest="${_fs_rest:1}"
  skip_blanks
  [[ -z "$_fs_rest" ]] || conf_fail "unexpected text after the list"
  _fs_conf_count[$_fs_name]="$_fs_n"
  unset "_fs_conf_value[$_fs_name]"
}

conf_line() {
  local _fs_name
  _fs_rest="$1"
  [[ ! "${_fs_rest//$'\t'/}" =~ [[:cntrl:]] ]] || conf_fail "control character in the line"
  skip_blanks
  [[ -n "$_fs_rest" && "$_fs_rest" != \#* ]] || return 0
  [[ "$_fs_rest" =~ $_fs_re_assign ]] ||
    conf_fail "expected NAME=value, a comment or an empty line"
  _fs_name="${BASH_REMATCH[1]}"
  _fs_rest="${_fs_rest:${#BASH_REMATCH[0]}}"
  if [[ "$_fs_rest" == \(* ]]; then
    conf_list "$_fs_name"
    return 0
  fi
  conf_word
  skip_blanks
  [[ -z "$_fs_rest" ]] || conf_fail "unexpected text after the value"
  _fs_conf_value[$_fs_name]="$_fs_word"
  unset "_fs_conf_count[$_fs_name]"
}

read_config() {
  local _fs_line _fs_no=0
  while IFS= read -r _fs_line || [[ -n "$_fs_line" ]]; do
    _fs_no=$((_fs_no + 1))
    _fs_conf_at="${_fs_config_file}:${_fs_no}"
    conf_line "$_fs_line"
  done <"$_fs_config_file"
}

# lookup_var NAME: sets _fs_resolved to the plain value that firewall.conf
# gives NAME; fails when NAME is not an identifier, not set or a list.
lookup_var() {
  _fs_resolved=""
  [[ "$1" =~ $_fs_re_ident ]] || return 1
  [[ -n "${_fs_conf_value[$1]+set}" ]] || return 1
  _fs_resolved="${_fs_conf_value[$1]}"
}

# to_list NAME OUT: copies the configuration list NAME into the array OUT; a
# plain value is split at blanks, an unset name gives an empty list.
to_list() {
  local _fs_name="$1" _fs_i
  local -n _fs_out="$2"
  _fs_out=()
  if [[ -n "${_fs_conf_count[$_fs_name]+set}" ]]; then
    for ((_fs_i = 0; _fs_i < _fs_conf_count[$_fs_name]; _fs_i++)); do
      _fs_out+=("${_fs_conf_item["${_fs_name}:${_fs_i}"]}")
    done
  elif lookup_var "$_fs_name"; then
    read -r -d '' -a _fs_out <<<"$_fs_resolved" || true
  fi
}

# required NAME: sets _fs_resolved to the non-empty plain value of NAME.
required() {
  [[ -z "${_fs_conf_count[$1]+set}" ]] || die "$1 must be a single value, not a list"
  if ! lookup_var "$1" || [[ -z "$_fs_resolved" ]]; then
    die "$1 is required"
  fi
}

load_config() {
  _fs_config_file="${FIREWALL_SYNC_CONFIG:-/etc/firewall-sync/firewall.conf}"
  [[ -f "$_fs_config_file" ]] || die "config not found: ${_fs_config_file}"
  read_config
  required WAN_IF
  _fs_wan_if="$_fs_resolved"
  required WAN_IP
  _fs_wan_ip="$_fs_resolved"
  required RULES_FILE
  _fs_rules_file="$_fs_resolved"
  required UFW_BEFORE_RULES
  _fs_before_rules="$_fs_resolved"
  [[ "$_fs_wan_if" =~ $_fs_re_ifname && "$_fs_wan_if" != "." && "$_fs_wan_if" != ".." ]] ||
    die "WAN_IF '${_fs_wan_if}' is not a valid interface name"
  is_ipv4 "$_fs_wan_ip" || die "WAN_IP '${_fs_wan_ip}' is not an IPv4 address"
  lookup_var RESTORE_IP_FORWARD_ON_STOP || true
  _fs_restore_forward="${_fs_resolved:-true}"
  to_list ALLOWED_IPS _fs_allowed_ips
  to_list ALLOWED_PORTS _fs_allowed_ports
}

# ------------------------------------------------------ addresses and ports

# is_ipv4 TEXT: four decimal octets 0..255 without leading zeros.
is_ipv4() {
  local _fs_octet
  [[ "$1" =~ ^([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})$ ]] || return 1
  for _fs_octet in "${BASH_REMATCH[@]:1}"; do
    [[ "$_fs_octet" == 0 || "$_fs_octet" != 0* ]] || return 1
    ((10#$_fs_octet <= 255)) || return 1
  done
}

# hex_group_count TEXT: sets _fs_groups to the number of ":"-separated
# groups of 1 to 4 hex digits in TEXT (0 for an empty TEXT).
hex_group_count() {
  _fs_groups=0
  [[ -n "$1" ]] || return 0
  [[ "$1" =~ $_fs_re_hex_groups ]] || return 1
  local _fs_colons="${1//[!:]/}"
  _fs_groups=$((${#_fs_colons} + 1))
}

# is_ipv6 TEXT: eight groups, or fewer around one "::", where a dotted IPv4
# address may stand for the last two.
is_ipv6() {
  local _fs_a="$1" _fs_head _fs_tail
  [[ "$_fs_a" == *:* ]] || return 1
  if [[ "$_fs_a" == *.* ]]; then
    is_ipv4 "${_fs_a##*:}" || return 1
    _fs_a="${_fs_a%:*}:0:0"
  fi
  if [[ "$_fs_a" != *::* ]]; then
    hex_group_count "$_fs_a" && ((_fs_groups == 8))
    return
  fi
  [[ "$_fs_a" != *::*::* ]] || return 1
  _fs_head="${_fs_a%%::*}"
  _fs_tail="${_fs_a#*::}"
  hex_group_count "$_fs_head" || return 1
  _fs_head="$_fs_groups"
  hex_group_count "$_fs_tail" && ((_fs_head + _fs_groups <= 7))
}

# prefix_ok TEXT MAX: a "/bits" suffix, when TEXT has one, is 0..MAX in plain
# decimal; sets _fs_addr to TEXT without it.
prefix_ok() {
  _fs_addr="${1%%/*}"
  [[ "$1" == */* ]] || return 0
  local _fs_bits="${1#*/}"
  [[ "$_fs_bits" =~ ^(0|[1-9][0-9]{0,2})$ ]] && ((_fs_bits <= $2))
}

is_ipv4_net() {
  prefix_ok "$1" 32 && is_ipv4 "$_fs_addr"
}

# is_ipv6_net TEXT: UFW refuses IPv6 sources longer than 43 characters.
is_ipv6_net() {
  ((${#1} <= 43)) && prefix_ok "$1" 128 && is_ipv6 "$_fs_addr"
}

is_ip_net() {
  is_ipv4_net "$1" || is_ipv6_net "$1"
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

# ---------------------------------------------------------------- before.rules

# Reads UFW's before-rules without the managed block (and without stray end
# markers) into _fs_before_rules_clean. Older versions kept NAT rules there;
# UFW reloads would duplicate them, so the block is only ever removed.
read_clean_before_rules() {
  local _fs_src="$_fs_before_rules" _fs_line _fs_in_block=0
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
  local _fs_dst="$_fs_before_rules" _fs_tmp
  _fs_tmp="$(mktemp "${_fs_dst}.XXXXXX")"
  if ! printf '%s' "$_fs_before_rules_clean" >"$_fs_tmp" ||
    ! chmod 0644 "$_fs_tmp" || ! mv -f "$_fs_tmp" "$_fs_dst"; then
    rm -f "$_fs_tmp"
    die "cannot write ${_fs_dst}"
  fi
}

# ------------------------------------------------------------- forward.rules

# resolve_address TOKEN: an IPv4 address as written, or a configuration
# variable whose value is one.
resolve_address() {
  local _fs_token="$1"
  if is_ipv4 "$_fs_token"; then
    _fs_resolved="$_fs_token"
    return 0
  fi
  if lookup_var "$_fs_token" && [[ -n "$_fs_resolved" ]]; then
    is_ipv4 "$_fs_resolved" ||
      die "variable '${_fs_token}' resolves to '${_fs_resolved}', expected an IPv4 address"
    return 0
  fi
  die "cannot resolve token '${_fs_token}' (not an IP and not a config variable)"
}

# resolve_fw_source TOKEN: an IPv4 address or network as written, or a
# variable whose value is one.
resolve_fw_source() {
  local _fs_token="$1"
  if is_ipv4_net "$_fs_token"; then
    _fs_resolved="$_fs_token"
    return 0
  fi
  if lookup_var "$_fs_token"; then
    is_ipv4_net "$_fs_resolved" ||
      die "variable '${_fs_token}' resolves to '${_fs_resolved}', expected IPv4 or CIDR"
    return 0
  fi
  die "cannot resolve fw source '${_fs_token}' (not IP/CIDR and not config variable)"
}

declare -A _fs_seen_nat=()
declare -A _fs_seen_ufw=()

add_nat_rule() {
  local _fs_rule="$1"
  [[ -z "${_fs_seen_nat[$_fs_rule]:-}" ]] || return 0
  _fs_seen_nat[$_fs_rule]=1
  _fs_nat_rules+=("$_fs_rule")
}

# want_ufw_rule LABEL WORD...: a wanted UFW rule, as the words after "ufw"
# without the comment (checked tokens, none with a blank); LABEL is what an
# error about it says. Identical rules are kept once.
want_ufw_rule() {
  local _fs_label="$1"
  shift
  local _fs_key="$*"
  [[ -z "${_fs_seen_ufw[$_fs_key]:-}" ]] || return 0
  _fs_seen_ufw[$_fs_key]=1
  _fs_ufw_rules+=("$_fs_key")
  _fs_ufw_labels+=("$_fs_label")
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
  local _fs_at="${_fs_rules_file}:${_fs_no}"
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

  add_nat_rule "-A PREROUTING -i ${_fs_wan_if} -p ${_fs_proto} -d ${_fs_listen_ip} --dport ${_fs_listen_port} -j DNAT --to-destination ${_fs_forward_ip}:${_fs_forward_port}"
  add_nat_rule "-A POSTROUTING -o ${_fs_wan_if} -p ${_fs_proto} -d ${_fs_forward_ip} --dport ${_fs_forward_port} -j SNAT --to-source ${_fs_wan_ip}"

  local -a _fs_sources=()
  route_sources "${_fs_f[5]:-}" "$_fs_at"
  local _fs_src
  for _fs_src in "${_fs_sources[@]}"; do
    want_ufw_rule \
      "cannot add ufw route allow rule: ${_fs_proto}|${_fs_forward_ip}|${_fs_forward_port}|${_fs_src}" \
      route allow in on "$_fs_wan_if" out on "$_fs_wan_if" from "$_fs_src" \
      to "$_fs_forward_ip" port "$_fs_forward_port" proto "$_fs_proto"
  done
}

read_rules() {
  [[ -f "$_fs_rules_file" ]] || die "rules file not found: ${_fs_rules_file}"
  local _fs_raw _fs_line _fs_no=0
  while IFS= read -r _fs_raw || [[ -n "$_fs_raw" ]]; do
    _fs_no=$((_fs_no + 1))
    _fs_line="$(trim "$_fs_raw")"
    [[ -n "$_fs_line" && "$_fs_line" != \#* ]] || continue
    parse_rule "$_fs_line" "$_fs_no"
  done <"$_fs_rules_file"
}

# ---------------------------------------------------------------- port rules

# resolve_port_source TOKEN SPEC: an IPv4/IPv6 address or network as written,
# or a configuration variable whose value is one.
resolve_port_source() {
  local _fs_token="$1" _fs_spec="$2"
  if is_ip_net "$_fs_token"; then
    _fs_resolved="$_fs_token"
    return 0
  fi
  lookup_var "$_fs_token" ||
    die "cannot resolve source token '${_fs_token}' in portspec '${_fs_spec}' (not an IPv4/IPv6 address or network and not a config variable)"
  is_ip_net "$_fs_resolved" ||
    die "variable '${_fs_token}' in portspec '${_fs_spec}' resolves to '${_fs_resolved}', expected an IPv4 or IPv6 address or network"
}

# read_port_spec SPEC: the wanted UFW rules of one "port[/proto][@src]".
read_port_spec() {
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
  check_port "$_fs_port" ||
    die "invalid port '${_fs_port}' in portspec '${_fs_spec}' (expected 1 to 65535)"
  _fs_port="$_fs_resolved"
  local _fs_label="cannot add ufw allow rule for portspec '${_fs_spec}'"
  local _fs_compact="${_fs_src_part//[[:space:]]/}"
  if ((_fs_has_src)) && [[ "${_fs_compact,,}" == "any" ]]; then
    want_ufw_rule "$_fs_label" allow "${_fs_port}/${_fs_proto}"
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
    resolve_port_source "$_fs_src" "$_fs_spec"
    want_ufw_rule "$_fs_label" allow from "$_fs_resolved" to any port "$_fs_port" proto "$_fs_proto"
  done
}

read_port_specs() {
  local _fs_spec
  for _fs_spec in "${_fs_allowed_ports[@]}"; do
    [[ -n "$_fs_spec" ]] || continue
    read_port_spec "$_fs_spec"
  done
}

# prepare [ports]: reads and checks the files (and the port list entries
# when asked); nothing on the node changes before this ends.
prepare() {
  read_clean_before_rules
  read_rules
  [[ "${1:-}" != "ports" ]] || read_port_specs
  write_clean_before_rules
}

# ------------------------------------------------------------ IPv4 forwarding

save_and_enable_forwarding() {
  if [[ "$_fs_restore_forward" == "true" && ! -e "$_fs_forward_state" ]]; then
    mkdir -p "$_fs_state_dir"
    cat "$_fs_ip_forward" >"$_fs_forward_state" ||
      die "cannot save net.ipv4.ip_forward to ${_fs_forward_state}"
  fi
  printf '1\n' >"$_fs_ip_forward" || die "cannot set net.ipv4.ip_forward=1"
}

restore_forwarding() {
  [[ "$_fs_restore_forward" == "true" && -e "$_fs_forward_state" ]] || return 0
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

# ufw_add INDEX COMMENT: adds wanted rule INDEX with COMMENT (up to three
# attempts); _fs_ufw_out keeps everything UFW printed, _fs_ufw_why its last
# answer on one line.
ufw_add() {
  local -a _fs_words=()
  read -r -a _fs_words <<<"${_fs_ufw_rules[$1]}"
  local _fs_try _fs_out _fs_rc
  _fs_ufw_out=""
  for _fs_try in 1 2 3; do
    _fs_rc=0
    _fs_out="$(ufw "${_fs_words[@]}" comment "$2" 2>&1)" || _fs_rc=$?
    _fs_ufw_out+="${_fs_out}"$'\n'
    _fs_out="$(trim "$_fs_out")"
    _fs_ufw_why="${_fs_out//$'\n'/; }"
    ((_fs_rc != 0)) || return 0
    ((_fs_try < 3)) && sleep 1
  done
  return 1
}

# ufw_delete INDEX: deletes wanted rule INDEX by its words, whatever its
# comment.
ufw_delete() {
  local -a _fs_words=()
  read -r -a _fs_words <<<"${_fs_ufw_rules[$1]}"
  if [[ "${_fs_words[0]}" == "route" ]]; then
    _fs_words=(route delete "${_fs_words[@]:1}")
  else
    _fs_words=(delete "${_fs_words[@]}")
  fi
  ufw --force "${_fs_words[@]}" >/dev/null 2>&1
}

# Step 1: every wanted rule under this run's pending comment. UFW answers
# "Rule added" for a new rule and "Rule updated" for an identical one that
# carried another comment; _fs_added and _fs_updated remember which, so a
# failure can put the previous rule set back. (UFW also says "Rule updated"
# for a new rule when it had to rebuild missing chains; a roll back then keeps
# that rule under "firewall-sync" rather than delete a rule that was there.)
ufw_add_pending() {
  local _fs_i _fs_why
  _fs_added=()
  _fs_updated=()
  for ((_fs_i = 0; _fs_i < ${#_fs_ufw_rules[@]}; _fs_i++)); do
    local _fs_ok=1
    ufw_add "$_fs_i" "$_fs_pending" || _fs_ok=0
    [[ "$_fs_ufw_out" != *"Rule added"* ]] || _fs_added[_fs_i]=1
    [[ "$_fs_ufw_out" != *"Rule updated"* ]] || _fs_updated[_fs_i]=1
    ((_fs_ok)) && continue
    _fs_why="$_fs_ufw_why"
    ufw_roll_back "$_fs_i" ||
      die "${_fs_ufw_labels[$_fs_i]} (ufw: ${_fs_why}); putting the previous rules back failed too, check 'ufw status numbered' and run reload again"
    die "${_fs_ufw_labels[$_fs_i]} (ufw: ${_fs_why}); the previous firewall-sync rules were kept"
  done
}

# ufw_roll_back LAST: undoes step 1 for the rules 0..LAST, newest first: a
# rule UFW updated gets the comment "firewall-sync" back, a rule it added is
# deleted.
ufw_roll_back() {
  local _fs_i _fs_failed=0
  for ((_fs_i = $1; _fs_i >= 0; _fs_i--)); do
    if [[ -n "${_fs_updated[_fs_i]:-}" ]]; then
      ufw_add "$_fs_i" "$_fs_comment" || _fs_failed=1
    elif [[ -n "${_fs_added[_fs_i]:-}" ]]; then
      ufw_delete "$_fs_i" || _fs_failed=1
    fi
  done
  return "$_fs_failed"
}

# Step 2: deletes every rule whose comment starts with "firewall-sync" but is
# not this run's pending comment: rules of the previous run no longer wanted
# and leftovers of an interrupted run. Highest number first, so the numbers
# still to delete stay valid.
ufw_delete_stale() {
  local _fs_line _fs_list _fs_n
  local -a _fs_numbers=()
  _fs_list="$(ufw status numbered)" || die "cannot list the ufw rules (ufw status numbered)"
  while IFS= read -r _fs_line; do
    [[ "$_fs_line" =~ $_fs_re_numbered ]] || continue
    [[ "${BASH_REMATCH[2]}" == "$_fs_comment"* && "${BASH_REMATCH[2]}" != "$_fs_pending" ]] ||
      continue
    _fs_numbers+=("${BASH_REMATCH[1]}")
  done <<<"$_fs_list"
  for ((_fs_n = ${#_fs_numbers[@]} - 1; _fs_n >= 0; _fs_n--)); do
    ufw --force delete "${_fs_numbers[$_fs_n]}" >/dev/null ||
      die "cannot delete ufw rule ${_fs_numbers[$_fs_n]}; the wanted rules are in place, run reload again"
  done
}

# Step 3: the wanted rules take the comment "firewall-sync" again.
ufw_settle_comments() {
  local _fs_i
  for ((_fs_i = 0; _fs_i < ${#_fs_ufw_rules[@]}; _fs_i++)); do
    ufw_add "$_fs_i" "$_fs_comment" ||
      die "${_fs_ufw_labels[$_fs_i]} (ufw: ${_fs_ufw_why}); the rule stays under the comment ${_fs_pending}, run reload again"
  done
}

# Brings the rules carrying the comment in line with the wanted ones (route
# and port rules alike; none wanted removes them all).
sync_ufw_rules() {
  if ((!_fs_ufw_on)); then
    log "ufw CLI is inactive, skipped managed ufw route sync"
    return 0
  fi
  _fs_pending="${_fs_comment}-pending-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
  ufw_add_pending
  ufw_delete_stale
  ufw_settle_comments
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
  remove_all ipt -t nat -D POSTROUTING -s "$_fs_wg_client_net" -o "$_fs_wan_if" -j MASQUERADE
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
  prepare ports
  save_and_enable_forwarding
  ensure_ufw_active
  sync_ufw_rules
  reload_ufw
  apply_nat
  log "rules applied, ufw route rules synced, ufw reloaded"
}

cmd_stop() {
  prepare
  _fs_ufw_rules=()
  _fs_ufw_labels=()
  check_ufw
  if ((_fs_ufw_on)) || ufw_chains_exist; then
    sync_ufw_rules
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
