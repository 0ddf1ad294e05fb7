# Cases where firewall.conf or forward.rules hold what an attacker or a slip
# would put there (sourced by firewall_sync_test.sh, after cases.sh): values
# UFW refuses must not lock the node out, and the configuration must stay
# data.

# install_ufw_shim: a ufw in $SANDBOX/shim that the tool finds first when
# run by run_watched. It refuses a call whose words contain the text in
# $UFW_FAIL (as UFW refuses a rule), runs the real ufw otherwise, and after
# each call logs to $UFW_CALLS whether every iptables rule listed in $KEEP
# (one "-C chain ..." per line) is in the kernel's tables.
install_ufw_shim() {
  KEEP="$SANDBOX/keep"
  UFW_CALLS="$SANDBOX/ufw-calls"
  UFW_FAIL="$SANDBOX/ufw-fail"
  mkdir -p "$SANDBOX/shim"
  : >"$UFW_CALLS"
  : >"$UFW_FAIL"
  : >"$KEEP"
  cat >"$SANDBOX/shim/ufw" <<EOF
#!/bin/bash
fail="\$(cat "$UFW_FAIL")"
if [[ -n "\$fail" && " \$* " == *"\$fail"* ]]; then
  echo "ERROR: refused by the test" >&2
  exit 1
fi
rc=0
/usr/sbin/ufw "\$@" || rc=\$?
state=kept
while read -r -a rule; do
  iptables "\${rule[@]}" 2>/dev/null || state=MISSING
done <"$KEEP"
echo "\$state: ufw \$*" >>"$UFW_CALLS"
exit \$rc
EOF
  chmod 0755 "$SANDBOX/shim/ufw"
}

run_watched() {
  PATH="$SANDBOX/shim:$PATH" run_tool "$@"
}

# The SSH rules the default configuration opens (22 for both ALLOWED_IPS).
keep_ssh_rules() {
  printf '%s\n' \
    "-C ufw-user-input -s 198.51.100.0/24 -p tcp --dport 22 -j ACCEPT" \
    "-C ufw-user-input -s 192.0.2.7 -p tcp --dport 22 -j ACCEPT" >>"$KEEP"
}

# Ubuntu's language packs translate UFW's messages; the tool reads them, so
# its runs in this case get a Russian locale and the translation in place.
use_russian_ufw_messages() {
  mkdir -p /usr/share/locale/ru/LC_MESSAGES
  cp /usr/share/ufw/messages/ru.mo /usr/share/locale/ru/LC_MESSAGES/ufw.mo
  expect_contains "ufw answers in Russian in this locale" "Состояние" \
    "$(LANG=ru_RU.UTF-8 LANGUAGE=ru ufw status)"
}

# Every source, port or address UFW or iptables would refuse stops reload
# before anything changes: no ufw call, the previous rules in place.
case_bad_sources() {
  CONF_ALIASES=$'office="192.0.2.7"\nbad="300.1.1.1"'
  CONF_PORTS='ALLOWED_PORTS=("22" )'
  write_conf
  write_rules "WAN_IP:8443:tcp:10.0.0.5:4433:ALL"
  run_tool start
  expect_eq "good start first" 0 "$rc"
  local before
  before="$(snapshot)"
  install_ufw_shim

  local token_msg="(not an IPv4/IPv6 address or network and not a config variable)"
  local -a cases=(
    "ips|ALLOWED_IPS=(\"198.51.100.0/24\" \"10.0.0.0/33\" )|cannot resolve source token '10.0.0.0/33' in portspec '22' $token_msg"
    "ips|ALLOWED_IPS=(\"300.1.1.1\" )|cannot resolve source token '300.1.1.1' in portspec '22' $token_msg"
    "ips|ALLOWED_IPS=(\"bad\" )|variable 'bad' in portspec '22' resolves to '300.1.1.1', expected an IPv4 or IPv6 address or network"
    "ports|2222@010.1.1.1|cannot resolve source token '010.1.1.1' in portspec '2222@010.1.1.1' $token_msg"
    "ports|2222@10.1.1.1/8/8|cannot resolve source token '10.1.1.1/8/8' in portspec '2222@10.1.1.1/8/8' $token_msg"
    "ports|2222@2001:db8::/129|cannot resolve source token '2001:db8::/129' in portspec '2222@2001:db8::/129' $token_msg"
    "ports|2222@1:2:3:4:5:6:7:8:9|cannot resolve source token '1:2:3:4:5:6:7:8:9' in portspec '2222@1:2:3:4:5:6:7:8:9' $token_msg"
    "ports|2222@2001:db8::1::2|cannot resolve source token '2001:db8::1::2' in portspec '2222@2001:db8::1::2' $token_msg"
    "ports|2222@ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255|cannot resolve source token 'ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255' in portspec '2222@ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255' $token_msg"
    "ports|8443/tcp@unknown|cannot resolve source token 'unknown' in portspec '8443/tcp@unknown' $token_msg"
    "ports|70000/tcp|invalid port '70000' in portspec '70000/tcp' (expected 1 to 65535)"
    "ports|0@any|invalid port '0' in portspec '0@any' (expected 1 to 65535)"
    "rule|WAN_IP:8443:tcp:10.0.0.5:4433:10.0.0.0/33|cannot resolve fw source '10.0.0.0/33' (not IP/CIDR and not config variable)"
    "rule|WAN_IP:8443:tcp:10.0.0.5:4433:office,1.2.3.256|cannot resolve fw source '1.2.3.256' (not IP/CIDR and not config variable)"
    "rule|WAN_IP:8443:tcp:10.0.0.5:4433:bad|variable 'bad' resolves to '300.1.1.1', expected IPv4 or CIDR"
  )
  local entry kind value msg
  for entry in "${cases[@]}"; do
    IFS='|' read -r kind value msg <<<"$entry"
    case "$kind" in
    ips) CONF_IPS="$value" CONF_PORTS='ALLOWED_PORTS=("22" )' write_conf ;;
    ports) CONF_PORTS="ALLOWED_PORTS=(\"22\" \"$value\" )" write_conf ;;
    rule) CONF_PORTS='ALLOWED_PORTS=("22" )' write_conf ;;
    esac
    if [[ "$kind" == rule ]]; then write_rules "$value"; else write_rules "WAN_IP:8443:tcp:10.0.0.5:4433:ALL"; fi
    run_watched reload
    expect_eq "reload refused: $value" "1|[firewall-sync] ERROR: $msg|" "$rc|$err|$out"
    expect_eq "no ufw call for: $value" "" "$(cat "$UFW_CALLS")"
    expect_eq "nothing changed for: $value" "$before" "$(snapshot)"
  done
  expect_cmd "SSH still open" port_open 192.0.2.7 22 tcp
}

# A reload adds the new rules before it deletes the old ones, so a rule that
# stays is never absent; when UFW refuses a rule, the previous rules are put
# back exactly.
case_reload_keeps_rules() {
  use_russian_ufw_messages
  CONF_PORTS='ALLOWED_PORTS=("22" "80@any" )'
  write_conf
  write_rules "WAN_IP:8443:tcp:10.0.0.5:4433"
  LANG=ru_RU.UTF-8 LANGUAGE=ru run_tool start
  expect_eq "start under a Russian locale" "0 $APPLIED" "$rc $out"
  ufw allow 2200/tcp comment mine >/dev/null
  ufw allow from 192.0.2.99 to any port 9 proto tcp comment firewall-sync-pending-0badc0de >/dev/null
  local before previous
  before="$(snapshot)"
  previous="$(ufw status numbered)"
  install_ufw_shim
  keep_ssh_rules
  echo "-C ufw-user-forward -s 198.51.100.0/24 -d 10.0.0.5 -i wan0 -o wan0 -p tcp --dport 4433 -j ACCEPT" >>"$KEEP"

  # The new configuration keeps 22 and the 4433 route, drops 80 and adds
  # 2022, 2023 and a route; UFW refuses 2023 after the others went in.
  CONF_PORTS='ALLOWED_PORTS=("22" "2022" "2023@office" )'
  write_conf
  write_rules "WAN_IP:8443:tcp:10.0.0.5:4433" "WAN_IP:9443:tcp:10.0.0.6:443:ALL"
  echo "port 2023 " >"$UFW_FAIL"
  LANG=ru_RU.UTF-8 LANGUAGE=ru run_watched reload
  expect_eq "refused rule stops reload" \
    "1|[firewall-sync] ERROR: cannot add ufw allow rule for portspec '2023@office' (ufw: ERROR: refused by the test); the previous firewall-sync rules were kept" \
    "$rc|$err"
  expect_contains "the new rules had gone in before the refusal" "kept: ufw allow from 198.51.100.0/24 to any port 2022" \
    "$(cat "$UFW_CALLS")"
  expect_eq "previous rules back, comments included" "$previous" "$(ufw status numbered)"
  expect_eq "firewall and ufw files as before" "$before" "$(snapshot)"
  expect_not_contains "the rules that stay never went missing" "MISSING" "$(cat "$UFW_CALLS")"

  : >"$UFW_FAIL"
  : >"$UFW_CALLS"
  LANG=ru_RU.UTF-8 LANGUAGE=ru run_watched reload
  expect_eq "reload once UFW accepts" "0 $APPLIED" "$rc $out"
  expect_not_contains "the rules that stay never went missing" "MISSING" "$(cat "$UFW_CALLS")"
  expect_cmd "22 kept" port_open 198.51.100.0/24 22 tcp
  expect_no_cmd "80 removed" port_open any 80 tcp
  expect_cmd "2022 added" port_open 192.0.2.7 2022 tcp
  expect_cmd "2023 added" port_open 192.0.2.7 2023 tcp
  expect_cmd "4433 route kept" route_exists 192.0.2.7 10.0.0.5 4433 tcp
  expect_cmd "9443 route added" route_exists any 10.0.0.6 443 tcp
  expect_cmd "a rule of the operator stays" port_open any 2200 tcp
  expect_no_cmd "the leftover of an interrupted run is gone" port_open 192.0.2.99 9 tcp
  local status
  status="$(ufw status numbered)"
  expect_not_contains "no pending comment left" "pending" "$status"
  # routes 2 + 1; ports 22 x2, 2022 x2, 2023
  expect_eq "managed rules carry exactly the comment" "8 8" \
    "$(managed_ufw_count) $(grep -c ' # firewall-sync$' <<<"$status")"
}

# Names and values in firewall.conf are data: an alias named after a variable
# of bash or of the tool changes nothing, a command in a value never runs.
case_conf_is_data() {
  local canary="$SANDBOX/canary" evil="$SANDBOX/evil" cmd
  mkdir -p "$evil"
  for cmd in ufw iptables mktemp cat chmod mv sleep od tr; do
    printf '#!/bin/sh\n%s %s\nexit 1\n' "$(command -v touch)" "$canary" >"$evil/$cmd"
    chmod 0755 "$evil/$cmd"
  done
  write_hostile_conf "$evil" "$canary" ""
  write_rules "WAN_IP:8443:tcp:10.0.0.5:4433"
  run_tool start
  expect_eq "start works as usual" "0 $APPLIED" "$rc $out"
  expect_no_cmd "no command from the file ran" test -e "$canary"
  local src
  for src in 198.51.100.0/24 192.0.2.31 192.0.2.32; do
    expect_cmd "22 from $src (list of three forms)" port_open "$src" 22 tcp
    expect_cmd "route from $src" route_exists "$src" 10.0.0.5 4433 tcp
  done
  expect_cmd "alias CONFIG_FILE resolves" port_open 192.0.2.35 2023 tcp

  # Names of the tool's own variables, one of them read-only in the tool.
  write_hostile_conf "$evil" "$canary" \
    $'_fs_comment="192.0.2.33"\n\n_fs_ufw_rules="192.0.2.34"' '2022@_fs_comment,_fs_ufw_rules'
  run_tool reload
  expect_eq "reload works as usual" "0 $APPLIED" "$rc $out"
  expect_cmd "alias _fs_comment resolves" port_open 192.0.2.33 2022 tcp
  expect_cmd "alias _fs_ufw_rules resolves" port_open 192.0.2.34 2022 tcp
  local status
  status="$(ufw status numbered)"
  # routes 3; ports 22 x3, 2022 x2, 2023
  expect_eq "the tool's comment is its own" "9 9" \
    "$(managed_ufw_count) $(grep -c ' # firewall-sync$' <<<"$status")"
  expect_no_cmd "still no command from the file ran" test -e "$canary"
}

# write_hostile_conf EVIL CANARY EXTRA_LINES [EXTRA_PORT]: a firewall.conf
# whose aliases carry the names of variables of bash, with commands in values
# (escaped, as the installer writes them).
write_hostile_conf() {
  local extra_port="${4:+ \"$4\"}"
  cat >"$CONF" <<EOF
WAN_IF=wan0
WAN_IP='203.0.113.10'

PATH="$1"

IFS="192.0.2.31"

BASH_ENV="192.0.2.32"

CONFIG_FILE="192.0.2.35"

note="\\\$(touch $2)"

tick="\\\`touch $2\\\`"

$3

ALLOWED_IPS=( "198.51.100.0/24" 'IFS' BASH_ENV )
ALLOWED_PORTS=( "22" '2023@CONFIG_FILE'$extra_port )
RULES_FILE="$RULES"
UFW_BEFORE_RULES="$BEFORE_RULES"
EOF
}

# Lines outside the accepted forms stop every command with the file and line;
# accepted values come out as bash would read them.
case_conf_forms() {
  local canary="$SANDBOX/canary"
  write_conf
  write_rules "WAN_IP:8443:tcp:10.0.0.5:4433"
  local before
  before="$(snapshot)"
  local dq_msg='unescaped $ or ` inside double quotes (commands and expansions are not allowed)'
  local plain_msg="an unquoted value may hold only letters, digits and _ . , : / @ % + = - (quote it)"
  local -a bad=(
    "touch $canary|expected NAME=value, a comment or an empty line"
    "export note=\"x\"|expected NAME=value, a comment or an empty line"
    "note[0]=\"x\"|expected NAME=value, a comment or an empty line"
    "note+=\"x\"|expected NAME=value, a comment or an empty line"
    "note=\$(touch $canary)|$plain_msg"
    "note=~root|$plain_msg"
    "note=\"\$(touch $canary)\"|$dq_msg"
    "note=\"\`touch $canary\`\"|$dq_msg"
    "note=\"\${PATH}\"|$dq_msg"
    "note=\"x\"; touch $canary|unexpected text after the value"
    "note=\"x\"y|unexpected text after the value"
    "note=\"abc|unterminated double quote"
    "note='abc|unterminated single quote"
    "note=\"abc\\|a line continuation is not allowed"
    "note=abc\\|a line continuation is not allowed"
    "note=(\"a\" \$(touch $canary) )|$plain_msg"
    "note=(\"a\"\"b\")|unexpected text after the value"
    "note=(\"a\" \"b\"|unterminated list (a list opens and closes on the same line)"
    "note=(\"a\") ; touch $canary|unexpected text after the list"
    $'note="a\x1bb"|control character in the line'
    $'note="a\rb"|control character in the line'
  )
  local entry line msg lines
  for entry in "${bad[@]}"; do
    line="${entry%|*}"
    msg="${entry##*|}"
    write_conf
    printf '%s\n' "$line" >>"$CONF"
    lines="$(wc -l <"$CONF")"
    run_tool start
    expect_eq "refused: $line" "1|[firewall-sync] ERROR: $CONF:$lines: $msg" "$rc|$err"
    expect_eq "nothing changed: $line" "$before" "$(snapshot)"
  done
  run_tool status
  expect_eq "status refuses a bad file too" "1|[firewall-sync] ERROR: $CONF:$lines: $msg" "$rc|$err"
  expect_no_cmd "no command from the file ran" test -e "$canary"

  # The decoded value shows in the error about a source that is not an
  # address; bash's own reading of the same line is the reference.
  local -a good=(
    'note="a\\b\"c\$d\`e\q!"'
    "note='x\\y\"z\$(id)'"
    'note=plain,v:1/2@3%4+5=6-7'
    $'note="tab\there"'
    'note="Привет, мир"'
    '   note="blanks around"   '
  )
  write_rules "WAN_IP:8443:tcp:10.0.0.5:4433:note"
  local want
  for line in "${good[@]}"; do
    write_conf
    printf '%s\n' "$line" >>"$CONF"
    want="$(bash -c 'source "$1" && printf "%s" "$note"' _ "$CONF")"
    run_tool start
    expect_eq "read as bash reads it: $line" \
      "1|[firewall-sync] ERROR: variable 'note' resolves to '$want', expected IPv4 or CIDR" "$rc|$err"
  done
  expect_eq "nothing changed by the reads" "$before" "$(snapshot)"
}
