# Test cases for firewall-sync (sourced by firewall_sync_test.sh). Each case
# runs inside its own sandbox (see sandbox.sh) with $TOOL pointing at the tool.

readonly CONF=/etc/firewall-sync/firewall.conf
readonly RULES=/etc/firewall-sync/forward.rules
readonly BEFORE_RULES=/etc/ufw/before.rules
readonly SAVED=/run/firewall-sync/ip_forward.prev
readonly FWD=/proc/sys/net/ipv4/ip_forward
readonly BEGIN_MARK="# BEGIN FIREWALL_SYNC MANAGED BLOCK"
readonly END_MARK="# END FIREWALL_SYNC MANAGED BLOCK"
readonly APPLIED="[firewall-sync] rules applied, ufw route rules synced, ufw reloaded"
readonly REMOVED="[firewall-sync] managed rules removed, ufw route rules cleaned, ufw reloaded"

# write_conf: the configuration as the installer writes it. CONF_IPS,
# CONF_PORTS, CONF_RESTORE and CONF_ALIASES override the parts.
write_conf() {
  local aliases="${CONF_ALIASES-office=\"192.0.2.7\"}"
  {
    printf 'WAN_IF="wan0"\nWAN_IP="203.0.113.10"\n'
    local a
    while IFS= read -r a; do
      [[ -n "$a" ]] && printf '\n%s\n' "$a"
    done <<<"$aliases"
    printf '\n'
    printf '%s\n' "${CONF_IPS-ALLOWED_IPS=(\"198.51.100.0/24\" \"office\" )}"
    printf '# Формат: "port[/proto][@src]"\n'
    printf '%s\n' "${CONF_PORTS-ALLOWED_PORTS=()}"
    printf '# spec|service|origin|reason|readonly\nALLOWED_PORTS_META=()\n'
    printf 'CONF_DIR="/etc/firewall-sync"\n'
    printf 'RULES_FILE="%s"\n' "$RULES"
    printf 'UFW_BEFORE_RULES="%s"\n' "$BEFORE_RULES"
    printf 'RESTORE_IP_FORWARD_ON_STOP="%s"\n' "${CONF_RESTORE-true}"
  } >"$CONF"
}

# write_rules LINE...: the forwarding table with its header line.
write_rules() {
  {
    printf '# listen_ip:listen_port:proto:forward_ip:forward_port:fw\n'
    if (($#)); then printf '%s\n' "$@"; fi
  } >"$RULES"
}

# Puts a managed block (and a stray end marker) into before.rules and keeps
# the clean text in $SANDBOX/before.clean for comparison.
seed_managed_block() {
  cp "$BEFORE_RULES" "$SANDBOX/before.clean"
  {
    sed -n '1,10p' "$SANDBOX/before.clean"
    printf '%s\n*nat\n-A PREROUTING -p tcp --dport 1 -j DNAT --to-destination 10.9.9.9:1\nCOMMIT\n%s\n' \
      "$BEGIN_MARK" "$END_MARK"
    sed -n '11,20p' "$SANDBOX/before.clean"
    printf '%s\n' "$END_MARK"
    sed -n '21,$p' "$SANDBOX/before.clean"
  } >"$SANDBOX/before.seeded"
  install -m 0640 "$SANDBOX/before.seeded" "$BEFORE_RULES"
}

dnat_exists() { # LISTEN_IP LISTEN_PORT PROTO TO
  iptables -t nat -C FIREWALL_SYNC_PREROUTING -i wan0 -p "$3" -d "$1" --dport "$2" \
    -j DNAT --to-destination "$4"
}

snat_exists() { # FORWARD_IP FORWARD_PORT PROTO
  iptables -t nat -C FIREWALL_SYNC_POSTROUTING -o wan0 -p "$3" -d "$1" --dport "$2" \
    -j SNAT --to-source 203.0.113.10
}

route_exists() { # SRC|any FORWARD_IP FORWARD_PORT PROTO
  local src=()
  [[ "$1" == "any" ]] || src=(-s "$1")
  iptables -C ufw-user-forward "${src[@]}" -d "$2" -i wan0 -o wan0 -p "$4" --dport "$3" -j ACCEPT
}

port_open() { # SRC|any PORT PROTO [ip6tables]
  local src=() cmd="${4:-iptables}" chain=ufw-user-input
  [[ "$cmd" == "ip6tables" ]] && chain=ufw6-user-input
  [[ "$1" == "any" ]] || src=(-s "$1")
  "$cmd" -C "$chain" "${src[@]}" -p "$3" --dport "$2" -j ACCEPT
}

# ----------------------------------------------------------------- the cases

case_forward_rule() {
  write_conf
  write_rules "WAN_IP:8443:TCP:10.0.0.5:4433"
  seed_managed_block
  echo 0 >"$FWD"
  expect_contains "ufw starts inactive" "Status: inactive" "$(ufw status)"

  run_tool start
  expect_eq "start exits 0" 0 "$rc"
  expect_eq "start logs the applied line" "$APPLIED" "$out"
  expect_eq "start writes nothing to stderr" "" "$err"
  expect_contains "start turns ufw on" "Status: active" "$(ufw status)"
  expect_cmd "DNAT 8443/tcp to 10.0.0.5:4433" dnat_exists 203.0.113.10 8443 tcp 10.0.0.5:4433
  expect_cmd "SNAT to WAN_IP" snat_exists 10.0.0.5 4433 tcp
  expect_eq "one DNAT rule" 1 "$(nat_rule_count FIREWALL_SYNC_PREROUTING)"
  expect_eq "one SNAT rule" 1 "$(nat_rule_count FIREWALL_SYNC_POSTROUTING)"
  expect_eq "PREROUTING jump first" "-A PREROUTING -j FIREWALL_SYNC_PREROUTING" \
    "$(first_rule PREROUTING)"
  expect_eq "POSTROUTING jump present" "-A POSTROUTING -j FIREWALL_SYNC_POSTROUTING" \
    "$(last_rule POSTROUTING)"
  expect_cmd "route from 198.51.100.0/24" route_exists 198.51.100.0/24 10.0.0.5 4433 tcp
  expect_cmd "route from alias office" route_exists 192.0.2.7 10.0.0.5 4433 tcp
  expect_eq "one ufw rule per ALLOWED_IPS entry" 2 "$(managed_ufw_count)"
  expect_contains "route rule carries the comment" "10.0.0.5 4433/tcp on wan0" \
    "$(ufw status numbered | grep firewall-sync)"
  expect_eq "forwarding switched on" 1 "$(cat "$FWD")"
  expect_eq "previous forwarding value saved" 0 "$(cat "$SAVED")"
  expect_eq "managed block and stray end marker removed" "$(cat "$SANDBOX/before.clean")" \
    "$(cat "$BEFORE_RULES")"
  expect_eq "before.rules mode 0644" 644 "$(stat -c %a "$BEFORE_RULES")"
  expect_not_contains "no NAT written into before.rules" "FIREWALL_SYNC" "$(cat "$BEFORE_RULES")"

  run_tool status
  expect_eq "status after start" "0 active" "$rc $out"
}

case_dedupe_and_tokens() {
  CONF_ALIASES=$'office="192.0.2.7"\nOffice_Net="172.16.0.0/12"\nedge="203.0.113.11"\nbackend="10.0.0.8"'
  CONF_IPS='ALLOWED_IPS="198.51.100.0/24  office"'
  write_conf
  write_rules \
    "WAN_IP:8443:TCP:10.0.0.5:4433" \
    "  WAN_IP:8443:tcp:10.0.0.5:4433	" \
    "203.0.113.10:8443:tcp:10.0.0.5:4433:office,198.51.100.0/24" \
    "WAN_IP:8444:tcp:10.0.0.5:4433: 192.0.2.7 ,office" \
    "" \
    "   # a comment" \
    "WAN_IP:5000:udp:10.0.0.6:5000:all" \
    "edge:7000:tcp:backend:7001:Office_Net, 10.9.0.0/16" \
    "WAN_IP:0443:tcp:10.0.0.9:00443:ALL"
  run_tool start
  expect_eq "start exits 0" "0 $APPLIED" "$rc $out"
  expect_eq "duplicate lines give one DNAT each" 5 "$(nat_rule_count FIREWALL_SYNC_PREROUTING)"
  expect_eq "shared SNAT rules kept once" 4 "$(nat_rule_count FIREWALL_SYNC_POSTROUTING)"
  expect_eq "rules keep the order of the table" \
    "-A FIREWALL_SYNC_PREROUTING -d 203.0.113.10/32 -i wan0 -p tcp -m tcp --dport 8443 -j DNAT --to-destination 10.0.0.5:4433" \
    "$(first_rule FIREWALL_SYNC_PREROUTING)"
  expect_cmd "second listen port" dnat_exists 203.0.113.10 8444 tcp 10.0.0.5:4433
  expect_cmd "alias tokens as addresses" dnat_exists 203.0.113.11 7000 tcp 10.0.0.8:7001
  expect_cmd "alias forward address in SNAT" snat_exists 10.0.0.8 7001 tcp
  expect_cmd "leading zeros in ports" dnat_exists 203.0.113.10 443 tcp 10.0.0.9:443
  expect_cmd "route from string ALLOWED_IPS" route_exists 198.51.100.0/24 10.0.0.5 4433 tcp
  expect_cmd "route from alias" route_exists 192.0.2.7 10.0.0.5 4433 tcp
  expect_cmd "fw all opens to any" route_exists any 10.0.0.6 5000 udp
  expect_cmd "fw alias network" route_exists 172.16.0.0/12 10.0.0.8 7001 tcp
  expect_cmd "fw literal network" route_exists 10.9.0.0/16 10.0.0.8 7001 tcp
  expect_cmd "fw ALL upper case" route_exists any 10.0.0.9 443 tcp
  # 2 (ALLOWED_IPS, shared by lines 1-4) + 1 (all) + 2 (list) + 1 (ALL)
  expect_eq "each route rule once" 6 "$(managed_ufw_count)"
  expect_eq "each route rule once in iptables" 6 \
    "$(iptables -S ufw-user-forward | grep -c '^-A ufw-user-forward')"
}

case_port_specs() {
  CONF_ALIASES=$'office="192.0.2.7"\nv6net="2001:db8:1::/48"'
  CONF_PORTS='ALLOWED_PORTS=("22" "53/udp@any" "443/tcp@office" "abc/tcp" "" "25/sctp@ 10.1.2.3 , office" "80@ANY" "2222@2001:db8::/32" "2223@v6net" "993/UDP@office" "00110@office" )'
  write_conf
  write_rules
  run_tool start
  expect_eq "start exits 0" 0 "$rc"
  expect_eq "warns about the invalid port, then the applied line" \
    "[firewall-sync] WARN: invalid port 'abc' in portspec 'abc/tcp', skipped"$'\n'"$APPLIED" "$out"
  expect_cmd "22 for ALLOWED_IPS network" port_open 198.51.100.0/24 22 tcp
  expect_cmd "22 for ALLOWED_IPS alias" port_open 192.0.2.7 22 tcp
  expect_cmd "53/udp@any open to everyone" port_open any 53 udp
  expect_cmd "53/udp@any open to everyone over IPv6" port_open any 53 udp ip6tables
  expect_cmd "443/tcp@office" port_open 192.0.2.7 443 tcp
  expect_no_cmd "443 not open to everyone" port_open any 443 tcp
  expect_cmd "other protocol taken as tcp, blanks removed" port_open 10.1.2.3 25 tcp
  expect_cmd "list with alias" port_open 192.0.2.7 25 tcp
  expect_cmd "ANY in upper case" port_open any 80 tcp
  expect_cmd "IPv6 network source" port_open 2001:db8::/32 2222 tcp ip6tables
  expect_cmd "IPv6 network alias" port_open 2001:db8:1::/48 2223 tcp ip6tables
  expect_cmd "protocol in upper case taken as tcp" port_open 192.0.2.7 993 tcp
  expect_cmd "leading zeros in a port" port_open 192.0.2.7 110 tcp
  # 22 x2, 53 v4+v6, 443, 25 x2, 80 v4+v6, 2222, 2223, 993, 110
  expect_eq "port rules carry the comment" 13 "$(managed_ufw_count)"
  expect_eq "no NAT rules for an empty table" 0 "$(nat_rule_count FIREWALL_SYNC_PREROUTING)"
}

seed_legacy_rules() {
  iptables -t nat -A PREROUTING -i wan0 -p tcp -d 203.0.113.10 --dport 8443 \
    -j DNAT --to-destination 10.0.0.5:4433
  iptables -t nat -A POSTROUTING -s 10.66.68.0/24 -o wan0 -j MASQUERADE
  iptables -t nat -A POSTROUTING -s 10.66.68.0/24 -o wan0 -j MASQUERADE
  iptables -t nat -N WGADMIN-UPLINK-NAT
  iptables -t nat -A POSTROUTING -j WGADMIN-UPLINK-NAT
  iptables -t nat -A POSTROUTING -s 10.66.68.0/24 -o wan1 -j MASQUERADE
  iptables -t nat -A POSTROUTING -j WGADMIN-UPLINK-NAT
}

case_start_twice() {
  CONF_PORTS='ALLOWED_PORTS=("22" "53/udp@any" )'
  write_conf
  write_rules "WAN_IP:8443:tcp:10.0.0.5:4433" "WAN_IP:5000:udp:10.0.0.6:5000:ALL"
  seed_legacy_rules
  run_tool start
  expect_eq "first start" "0 $APPLIED" "$rc $out"
  local first
  first="$(snapshot)"
  run_tool start
  expect_eq "second start" "0 $APPLIED" "$rc $out"
  expect_eq "second start changes nothing" "$first" "$(snapshot)"
  run_tool reload
  expect_eq "reload" "0 $APPLIED" "$rc $out"
  expect_eq "reload changes nothing" "$first" "$(snapshot)"

  expect_eq "one PREROUTING jump" 1 "$(jump_count PREROUTING FIREWALL_SYNC_PREROUTING)"
  expect_eq "one POSTROUTING jump" 1 "$(jump_count POSTROUTING FIREWALL_SYNC_POSTROUTING)"
  expect_eq "PREROUTING jump first" "-A PREROUTING -j FIREWALL_SYNC_PREROUTING" \
    "$(first_rule PREROUTING)"
  expect_eq "direct copy of a managed rule removed" 0 \
    "$(iptables -t nat -S PREROUTING | grep -c DNAT)"
  expect_eq "two DNAT rules" 2 "$(nat_rule_count FIREWALL_SYNC_PREROUTING)"
  expect_eq "two SNAT rules" 2 "$(nat_rule_count FIREWALL_SYNC_POSTROUTING)"
  expect_eq "old masquerade of the client network on WAN_IF removed" 0 \
    "$(iptables -t nat -S POSTROUTING | grep -c -- '-o wan0 -j MASQUERADE')"
  expect_eq "masquerade on another interface kept" 1 \
    "$(iptables -t nat -S POSTROUTING | grep -c -- '-o wan1 -j MASQUERADE')"
  expect_eq "one uplink jump" 1 "$(jump_count POSTROUTING WGADMIN-UPLINK-NAT)"
  expect_eq "uplink jump last" "-A POSTROUTING -j WGADMIN-UPLINK-NAT" "$(last_rule POSTROUTING)"
  # routes: 2 for ALLOWED_IPS + 1 for ALL; ports: 22 x2, 53/udp v4+v6
  expect_eq "one copy of each ufw rule" 7 "$(managed_ufw_count)"

  # A changed table and port list replace the rules of the previous run.
  ufw allow 2200/tcp >/dev/null
  CONF_PORTS='ALLOWED_PORTS=("2022" )'
  write_conf
  write_rules "WAN_IP:8443:tcp:10.0.0.5:4434:ALL"
  run_tool reload
  expect_eq "reload with a new table" "0 $APPLIED" "$rc $out"
  expect_no_cmd "old route rule deleted" route_exists 192.0.2.7 10.0.0.5 4433 tcp
  expect_no_cmd "old ALL route rule deleted" route_exists any 10.0.0.6 5000 udp
  expect_no_cmd "old port rule deleted" port_open 192.0.2.7 22 tcp
  expect_cmd "new route rule added" route_exists any 10.0.0.5 4434 tcp
  expect_cmd "new port rule added" port_open 192.0.2.7 2022 tcp
  expect_cmd "rule without the comment kept" port_open any 2200 tcp
  expect_eq "only the new managed rules" 3 "$(managed_ufw_count)"
  expect_eq "NAT follows the new table" "1 1" \
    "$(nat_rule_count FIREWALL_SYNC_PREROUTING) $(nat_rule_count FIREWALL_SYNC_POSTROUTING)"
}

case_stop_then_start() {
  write_conf
  write_rules "WAN_IP:8443:tcp:10.0.0.5:4433"
  iptables -t nat -N WGADMIN-UPLINK-NAT
  echo 0 >"$FWD"
  run_tool start
  expect_eq "start" "0 1 0" "$rc $(cat "$FWD") $(cat "$SAVED")"
  run_tool start
  expect_eq "second start keeps the first saved value" "0 1 0" "$rc $(cat "$FWD") $(cat "$SAVED")"

  run_tool stop
  expect_eq "stop exits 0 with its line" "0 $REMOVED" "$rc $out"
  expect_eq "stop restores forwarding" 0 "$(cat "$FWD")"
  expect_no_cmd "stop removes the saved value" test -e "$SAVED"
  expect_no_cmd "stop deletes the PREROUTING chain" iptables -t nat -S FIREWALL_SYNC_PREROUTING
  expect_no_cmd "stop deletes the POSTROUTING chain" iptables -t nat -S FIREWALL_SYNC_POSTROUTING
  expect_eq "stop removes the jumps" 0 "$(iptables -t nat -S | grep -c FIREWALL_SYNC)"
  expect_eq "uplink jump stays" 1 "$(jump_count POSTROUTING WGADMIN-UPLINK-NAT)"
  expect_eq "stop deletes the managed ufw rules" 0 "$(managed_ufw_count)"
  expect_eq "stop keeps ufw running" "Status: active" "$(ufw status | head -n 1)"
  run_tool status
  expect_eq "status after stop" "0 inactive" "$rc $out"

  echo 1 >"$FWD"
  run_tool stop
  expect_eq "second stop leaves forwarding alone" "0 1" "$rc $(cat "$FWD")"

  echo 0 >"$FWD"
  run_tool start
  expect_eq "start after stop saves the value again" "0 1 0" "$rc $(cat "$FWD") $(cat "$SAVED")"
  expect_eq "start after stop restores the rules" 1 "$(nat_rule_count FIREWALL_SYNC_PREROUTING)"
  run_tool stop
  expect_eq "stop restores once more" "0 0" "$rc $(cat "$FWD")"

  CONF_RESTORE=false write_conf
  run_tool start
  expect_eq "without restore nothing is saved" "0 1 absent" \
    "$rc $(cat "$FWD") $(test -e "$SAVED" && echo present || echo absent)"
  run_tool stop
  expect_eq "without restore stop leaves forwarding on" "0 1" "$rc $(cat "$FWD")"
}

case_stop_with_ufw_inactive() {
  write_conf
  write_rules "WAN_IP:8443:tcp:10.0.0.5:4433"
  seed_managed_block
  run_tool stop
  expect_eq "stop exits 0" 0 "$rc"
  expect_contains "skips the route cleanup" \
    "[firewall-sync] ufw is inactive, skipped managed ufw route cleanup" "$out"
  expect_contains "ends with the removed line" "$REMOVED" "$out"
  expect_eq "ufw stays inactive" "Status: inactive" "$(ufw status)"
  expect_eq "stop cleans before.rules too" "$(cat "$SANDBOX/before.clean")" "$(cat "$BEFORE_RULES")"
}

# Every bad table must stop the command with its message and leave the node
# exactly as it was.
case_bad_tables() {
  CONF_ALIASES=$'office="192.0.2.7"\nempty_alias=""\nnet="10.0.0.0/24"'
  write_conf
  write_rules "WAN_IP:8443:tcp:10.0.0.5:4433"
  run_tool start
  expect_eq "good start first" 0 "$rc"
  seed_managed_block
  local before
  before="$(snapshot)"

  local -a cases=(
    "WAN_IP:8443:tcp:10.0.0.5:4433:ALL:x|invalid rule at $RULES:5: expected 5 or 6 fields"
    "WAN_IP:8443:tcp:10.0.0.5:4433:ALL:|invalid rule at $RULES:5: expected 5 or 6 fields"
    "WAN_IP::tcp:10.0.0.5:4433|invalid rule at $RULES:5: empty fields are not allowed"
    "WAN_IP:8443:tcp|invalid rule at $RULES:5: empty fields are not allowed"
    "nosuch:8443:tcp:10.0.0.5:4433|cannot resolve token 'nosuch' (not an IP and not a config variable)"
    "WAN_IP:8443:tcp:empty_alias:4433|cannot resolve token 'empty_alias' (not an IP and not a config variable)"
    "10.0.0.300/8:8443:tcp:10.0.0.5:4433|cannot resolve token '10.0.0.300/8' (not an IP and not a config variable)"
    "WAN_IP:8443:tcp:010.0.0.5:4433|cannot resolve token '010.0.0.5' (not an IP and not a config variable)"
    "WAN_IP:8443:tcp:net:4433|variable 'net' resolves to '10.0.0.0/24', expected an IPv4 address"
    "WAN_IP:8443:ICMP:10.0.0.5:4433|invalid protocol at $RULES:5: icmp"
    "WAN_IP:0:tcp:10.0.0.5:4433|invalid listen port at $RULES:5: 0"
    "WAN_IP:65536:tcp:10.0.0.5:4433|invalid listen port at $RULES:5: 65536"
    "WAN_IP:8o:tcp:10.0.0.5:4433|invalid listen port at $RULES:5: 8o"
    "WAN_IP:8443:tcp:10.0.0.5:-1|invalid forward port at $RULES:5: -1"
    "WAN_IP:8443:tcp:10.0.0.5:4433:office,,10.0.0.1|rule $RULES:5: empty source in fw list"
    "WAN_IP:8443:tcp:10.0.0.5:4433:WAN_IF|variable 'WAN_IF' resolves to 'wan0', expected IPv4 or CIDR"
    "WAN_IP:8443:tcp:10.0.0.5:4433:nosuch|cannot resolve fw source 'nosuch' (not IP/CIDR and not config variable)"
    "WAN_IP:8443:tcp:10.0.0.5:4433:a[\$(touch $SANDBOX/pwned)]|cannot resolve fw source 'a[\$(touch $SANDBOX/pwned)]' (not IP/CIDR and not config variable)"
  )
  local entry line msg
  for entry in "${cases[@]}"; do
    line="${entry%%|*}"
    msg="${entry#*|}"
    # the bad line is line 5, the last one, without a line end
    printf '# listen_ip:listen_port:proto:forward_ip:forward_port:fw\n\nWAN_IP:9000:tcp:10.0.0.7:22\n  # note\n  %s' \
      "$line" >"$RULES"
    run_tool start
    expect_eq "start: $msg" "1|[firewall-sync] ERROR: $msg|" "$rc|$err|$out"
    expect_eq "start changes nothing: $line" "$before" "$(snapshot)"
  done
  expect_no_cmd "tokens are never evaluated" test -e "$SANDBOX/pwned"

  write_rules "WAN_IP:8443:tcp:10.0.0.5:4433:ALL:x"
  local cmd
  for cmd in reload stop; do
    run_tool "$cmd"
    expect_eq "$cmd fails on a bad table" \
      "1|[firewall-sync] ERROR: invalid rule at $RULES:2: expected 5 or 6 fields" "$rc|$err"
    expect_eq "$cmd changes nothing" "$before" "$(snapshot)"
  done

  local -a conf_cases=(
    'ALLOWED_IPS=()|rule '"$RULES"':2: fw is empty but ALLOWED_IPS is empty in config'
    'ALLOWED_IPS=("" "  ")|rule '"$RULES"':2: fw is empty and ALLOWED_IPS has no valid entries'
    'ALLOWED_IPS=("198.51.100.0/24" "nosuch")|cannot resolve fw source '"'nosuch'"' (not IP/CIDR and not config variable)'
  )
  write_rules "WAN_IP:8443:tcp:10.0.0.5:4433"
  for entry in "${conf_cases[@]}"; do
    CONF_IPS="${entry%%|*}" write_conf
    run_tool start
    expect_eq "${entry%%|*}" "1|[firewall-sync] ERROR: ${entry#*|}" "$rc|$err"
    expect_eq "changes nothing: ${entry%%|*}" "$before" "$(snapshot)"
  done

  write_conf
  rm "$RULES"
  run_tool start
  expect_eq "missing table" "1|[firewall-sync] ERROR: rules file not found: $RULES" "$rc|$err"
  expect_eq "missing table changes nothing" "$before" "$(snapshot)"
  write_rules "WAN_IP:8443:tcp:10.0.0.5:4433"
  sed -i 's|^UFW_BEFORE_RULES=.*|UFW_BEFORE_RULES="/etc/ufw/missing.rules"|' "$CONF"
  run_tool start
  expect_eq "missing before.rules" \
    "1|[firewall-sync] ERROR: before.rules not found: /etc/ufw/missing.rules" "$rc|$err"
  expect_eq "missing before.rules changes nothing" "$before" "$(snapshot)"
}

case_config_errors() {
  write_conf
  write_rules "WAN_IP:8443:tcp:10.0.0.5:4433"
  local before name
  before="$(snapshot)"

  FIREWALL_SYNC_CONFIG=/etc/firewall-sync/none.conf run_tool start
  expect_eq "missing config" "1|[firewall-sync] ERROR: config not found: /etc/firewall-sync/none.conf" \
    "$rc|$err"
  for name in WAN_IF WAN_IP RULES_FILE UFW_BEFORE_RULES; do
    grep -v "^${name}=" "$CONF" >"$SANDBOX/partial.conf"
    FIREWALL_SYNC_CONFIG="$SANDBOX/partial.conf" run_tool start
    expect_eq "$name missing" "1|[firewall-sync] ERROR: $name is required" "$rc|$err"
    sed "s|^${name}=.*|${name}=\"\"|" "$CONF" >"$SANDBOX/partial.conf"
    FIREWALL_SYNC_CONFIG="$SANDBOX/partial.conf" run_tool stop
    expect_eq "$name empty" "1|[firewall-sync] ERROR: $name is required" "$rc|$err"
  done
  local -a value_cases=(
    "WAN_IP|WAN_IP=\"203.0.113.300\"|WAN_IP '203.0.113.300' is not an IPv4 address"
    "WAN_IP|WAN_IP=\"wan0\"|WAN_IP 'wan0' is not an IPv4 address"
    "WAN_IF|WAN_IF=\"wan 0\"|WAN_IF 'wan 0' is not a valid interface name"
    "WAN_IF|WAN_IF=\"wan0:1\"|WAN_IF 'wan0:1' is not a valid interface name"
    "WAN_IF|WAN_IF=\"..\"|WAN_IF '..' is not a valid interface name"
    "WAN_IF|WAN_IF=(\"wan0\" )|WAN_IF must be a single value, not a list"
  )
  local entry line msg
  for entry in "${value_cases[@]}"; do
    IFS='|' read -r name line msg <<<"$entry"
    grep -v "^${name}=" "$CONF" >"$SANDBOX/partial.conf"
    printf '%s\n' "$line" >>"$SANDBOX/partial.conf"
    FIREWALL_SYNC_CONFIG="$SANDBOX/partial.conf" run_tool start
    expect_eq "$line" "1|[firewall-sync] ERROR: $msg" "$rc|$err"
  done

  run_tool bogus
  expect_eq "unknown command" "2|Usage: $TOOL {start|stop|reload|status}" "$rc|$err"
  run_tool
  expect_eq "no command" "2|Usage: $TOOL {start|stop|reload|status}" "$rc|$err"
  run_tool status
  expect_eq "status before start" "0|inactive" "$rc|$out"

  mkdir -m 0755 "$SANDBOX/bin"
  install -m 0755 "$TOOL" "$SANDBOX/bin/firewall-sync.sh"
  rc=0
  err="$(setpriv --reuid=65534 --regid=65534 --clear-groups \
    "$SANDBOX/bin/firewall-sync.sh" start 2>&1 >/dev/null)" || rc=$?
  expect_eq "needs root" "1|[firewall-sync] ERROR: run as root" "$rc|$err"
  expect_eq "config errors change nothing" "$before" "$(snapshot)"
}

case_installer() {
  local dest="$SANDBOX/dest" log
  log="$(DESTDIR="$dest" "$SRC_DIR/install.sh" 2>&1)"
  expect_eq "installer exits 0" 0 "$?"
  expect_eq "tool installed executable" 755 "$(stat -c %a "$dest/usr/local/sbin/firewall-sync.sh")"
  expect_cmd "tool copied unchanged" cmp "$TOOL" "$dest/usr/local/sbin/firewall-sync.sh"
  expect_eq "unit installed" 644 "$(stat -c %a "$dest/etc/systemd/system/firewall-sync.service")"
  expect_cmd "sample config installed" cmp "$SRC_DIR/firewall.conf" "$dest/etc/firewall-sync/firewall.conf"
  expect_cmd "sample table installed" cmp "$SRC_DIR/forward.rules" "$dest/etc/firewall-sync/forward.rules"
  expect_contains "unit runs start" "ExecStart=/usr/local/sbin/firewall-sync.sh start" \
    "$(cat "$dest/etc/systemd/system/firewall-sync.service")"
  echo 'WAN_IF="mine"' >"$dest/etc/firewall-sync/firewall.conf"
  log="$(DESTDIR="$dest" "$SRC_DIR/install.sh" 2>&1)"
  expect_contains "second run keeps the config" "kept existing /etc/firewall-sync/firewall.conf" "$log"
  expect_eq "config not overwritten" 'WAN_IF="mine"' "$(cat "$dest/etc/firewall-sync/firewall.conf")"

  # The samples are valid input: start applies them.
  cp "$SRC_DIR/firewall.conf" "$CONF"
  cp "$SRC_DIR/forward.rules" "$RULES"
  run_tool start
  expect_eq "samples apply" "0 $APPLIED" "$rc $(tail -n 1 <<<"$out")"
  expect_cmd "sample forward rule" iptables -t nat -C FIREWALL_SYNC_PREROUTING -i eth0 -p tcp \
    -d 203.0.113.10 --dport 8443 -j DNAT --to-destination 10.0.0.5:443
}
