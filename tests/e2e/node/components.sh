# Sourced by admin.sh once the node has the front door, every panel, the firewall and a
# cluster agent: the installer's component command removes single components and
# installs them again, and after each action the node's files, units and nginx
# locations must be what the catalog says. Hostile text in a module's settings (which
# the command reads back) and in the command's arguments must run nothing.

readonly INSTALLER=/usr/local/sbin/brenlo-installer
component_runs=0
COMPONENT_LOG=""

# component ARGS...: the command (both streams in COMPONENT_LOG); its exit status.
component() {
  component_runs=$((component_runs + 1))
  COMPONENT_LOG="$RESULTS/component-$component_runs.log"
  (cd / && "$INSTALLER" component "$@") >"$COMPONENT_LOG" 2>&1
}

# expect_component TITLE ARGS...: the command succeeds.
expect_component() {
  local title=$1
  shift
  if component "$@"; then ok "$title"; else not_ok "$title" "$(tail -n 20 "$COMPONENT_LOG")"; fi
}

# catalog ID KEY: the catalog's list under KEY for the component, one entry per line.
catalog() { "$INSTALLER" component plan "$1" | jq -r --arg key "$2" '.[$key] // [] | .[]'; }

# expect_installed ID: every catalog path is there; every unit runs and is enabled.
expect_installed() {
  local id=$1 path unit
  while read -r path; do
    expect_cmd "$id: $path is there" test -e "$path"
  done < <(catalog "$id" files)
  while read -r unit; do
    expect_cmd "$id: $unit runs" systemctl is-active --quiet "$unit"
    expect_cmd "$id: $unit is enabled" systemctl is-enabled --quiet "$unit"
  done < <(catalog "$id" units)
}

# expect_removed ID purge|keep: the units stopped and disabled; every path gone but,
# without purge, configuration and data under /etc and /var (nginx locations go);
# nginx still takes its configuration.
expect_removed() {
  local id=$1 mode=$2 path unit
  while read -r unit; do
    expect_no_cmd "$id: $unit is stopped" systemctl is-active --quiet "$unit"
    expect_no_cmd "$id: $unit is disabled" systemctl is-enabled --quiet "$unit"
  done < <(catalog "$id" units)
  while read -r path; do
    if [[ $mode == keep && $path =~ ^/(etc|var)/ && $path != */nginx/* ]]; then
      expect_cmd "$id: $path is kept" test -e "$path"
    else
      expect_cmd "$id: $path is gone" test ! -e "$path"
    fi
  done < <(catalog "$id" files)
  expect_cmd "nginx takes the configuration without $id" nginx -t
}

# behind_door PATH: the status of a request through the front door with the session.
behind_door() { site GET "$1" -b "$RESULTS/cookies" | cut -d' ' -f1; }

echo "# Components: the catalog names what the steps installed"
for id in main-admin firewall brenlo-auth wg-admin web-admin server-admin cluster-agent; do
  expect_installed "$id"
done
login keeper "$KNOWN_PASSWORD" >/dev/null

echo "# A required component is not removed"
expect_no_cmd "main-admin's removal is refused" component remove main-admin --purge
expect_eq "... with the reason" "✗ компонент main-admin обязателен и не может быть удалён" "$(cat "$COMPONENT_LOG")"
expect_installed main-admin

echo "# wg-admin removed without purge, then installed again over its kept database"
expect_component "wg-admin is removed" remove wg-admin
out=$(cat "$COMPONENT_LOG")
expect_contains "the removal reports what it keeps" "[remove] keep /var/lib/wg-admin (без purge)" "$out"
expect_contains "... and its end" "[remove] компонент wg-admin удалён (purge=false)" "$out"
expect_removed wg-admin keep
expect_eq "the front door no longer leads to it" "404" "$(behind_door /wg-admin/api/session)"
expect_component "wg-admin is installed again" install wg-admin
out=$(cat "$COMPONENT_LOG")
expect_contains "the front door is kept as it is" "add-on/update mode" "$out"
expect_contains "the database is kept" "Update mode: database preserved at /var/lib/wg-admin/wg-admin.db" "$out"
expect_contains "the end is announced" "✓ WireGuard Admin установлен" "$out"
expect_contains "the journal has the run" "▶ Установка WireGuard Admin" "$(cat /var/log/brenlo-installer.log)"
expect_installed wg-admin
expect_eq "it answers behind the front door again" "200" "$(behind_door /wg-admin/api/session)"
site GET /wg-admin/api/peers -b "$RESULTS/cookies" >/dev/null
expect_eq "the peer it had is still there" "$(jq -j .peer_name "$STEPS/hostile.json")" \
  "$(jq -j '(.peers // .)[0].name' "$RESULTS/body" 2>/dev/null)"

echo "# web-admin removed with purge, then installed afresh"
expect_component "web-admin is removed with purge" remove web-admin --purge
expect_removed web-admin purge
expect_component "web-admin is installed again" install web-admin
expect_not_contains "a first installation, not an update" "[web-admin] Update mode" "$(cat "$COMPONENT_LOG")"
expect_installed web-admin
expect_eq "it answers behind the front door" "200" "$(behind_door /web-admin/api/session)"

echo "# --PURGE is not --purge"
expect_component "server-admin is removed" remove server-admin --PURGE
expect_removed server-admin keep
expect_component "server-admin is installed again" install server-admin
expect_installed server-admin

echo "# The cluster agent removed (its identity kept) and installed again"
identity=$(sha256sum /etc/brenlo-cluster/cluster.json)
expect_component "the agent is removed" remove cluster-agent
expect_removed cluster-agent keep
expect_component "the agent is installed again" install cluster-agent
expect_contains "it keeps the node's identity" "Cluster already configured — keeping existing identity" \
  "$(cat "$COMPONENT_LOG")"
expect_eq "... unchanged" "$identity" "$(sha256sum /etc/brenlo-cluster/cluster.json)"
expect_installed cluster-agent
expect_cmd "the agent reports the node" /usr/local/bin/brenlo-cluster-agent status

echo "# Hostile text in a module's settings and in the arguments runs nothing"
cp -p /etc/fwadmin/fwadmin.env "$RESULTS/fwadmin.env"
# The admin host is read back from the first address line; no '/' or ':' may stand in it.
# shellcheck disable=SC2016 # the text must reach the installer as it stands
hostile_host='x$(touch${IFS}brenlo-canary-c1)`touch${IFS}brenlo-canary-c1`;touch${IFS}brenlo-canary-c1'
sed -i "1i FW_ADMIN_URL=https://$hostile_host:443/firewall/" /etc/fwadmin/fwadmin.env
site_before=$(sha256sum /etc/nginx/sites-available/brenlo-services.conf)
expect_no_cmd "an install over a hostile admin host fails" component install server-admin
expect_contains "... naming the field" "nginx/TLS: admin_services.domain" "$(cat "$COMPONENT_LOG")"
expect_eq "the site is untouched" "$site_before" "$(sha256sum /etc/nginx/sites-available/brenlo-services.conf)"
cp -p "$RESULTS/fwadmin.env" /etc/fwadmin/fwadmin.env
# shellcheck disable=SC2016
for id in '$(touch /brenlo-canary-c2)' '../../../opt/main-admin'; do
  expect_no_cmd "an unknown id is refused: $id" component remove "$id" --purge
  expect_no_cmd "... for an install too" component install "$id"
done
expect_installed main-admin
expect_eq "no canary anywhere the installer or its scripts ran" "" \
  "$(find / /root /tmp /var/lib -maxdepth 1 -name 'brenlo-canary-c*' 2>/dev/null)"
