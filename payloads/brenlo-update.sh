#!/usr/bin/env bash
# brenlo-update.sh: updates one administration module of this node from the module
# repository, with a backup first and a rollback when the new version does not come up.
#
#   brenlo-update.sh apply <module> <version> [url]
#   brenlo-update.sh prepare-deps [url]
#
# Runs as root. Everything a run does is appended to /var/log/brenlo-update.log; runs
# never overlap (a second run waits for the first, see take_lock). Settings come from
# /etc/brenlo-update.conf, which is read line by line and never sourced.
set -Eeuo pipefail
umask 022

readonly CONF=/etc/brenlo-update.conf
readonly LOG=/var/log/brenlo-update.log
readonly LOCK=/run/brenlo-update.lock
readonly BACKUP_ROOT=/var/backups/brenlo
readonly GO_ROOT=/usr/local/go
readonly DEFAULT_URL=https://modules.brenlo.example
readonly KEEP_BACKUPS=20
readonly LOCK_WAIT=1800   # seconds a run waits for another one to finish
readonly START_WAIT=15    # seconds a started service has to become active
readonly STABLE_SECONDS=3 # ... and then to stay active without a restart

# Folders and files saved before every update, besides the modules themselves.
readonly BACKUP_PATHS=(/etc/web-admin /etc/wg-admin /etc/fwadmin /etc/firewall-sync /etc/brenlo-auth
  /etc/wireguard /etc/brenlo-session.secret /etc/brenlo-update.conf /etc/brenlo-cluster
  /var/lib/web-admin /var/lib/wg-admin /var/lib/fwadmin /var/lib/brenlo-admin)

# The modules this tool updates, in the order prepare-deps looks for an installed one.
readonly MODULES=(main-admin web-admin wg-admin server-admin firewall-sync-admin brenlo-auth cluster-agent)

readonly VERSION_PATTERN='^[0-9]+(\.[0-9]+){0,3}([-+][0-9A-Za-z.]+)?$'
readonly URL_PATTERN='^https://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~/%+=-]*)?$'
readonly APT_NAME_PATTERN='^[a-z0-9][a-z0-9+.-]*$'

# module_info MODULE: sets MOD_ROOT, MOD_BIN, MOD_SRC (below the package) and MOD_SVC;
# fails for a module that is not in the table.
module_info() {
  case $1 in
    main-admin | brenlo-auth | web-admin | wg-admin | server-admin)
      MOD_ROOT=/opt/$1 MOD_BIN=/opt/$1/$1-backend MOD_SRC=$1/backend MOD_SVC=$1.service ;;
    firewall-sync-admin)
      MOD_ROOT=/opt/fwadmin MOD_BIN=/opt/fwadmin/fwadmin-backend MOD_SRC=firewall-sync-admin/backend
      MOD_SVC=fwadmin.service ;;
    cluster-agent)
      MOD_ROOT=/etc/brenlo-cluster MOD_BIN=/usr/local/bin/brenlo-cluster-agent MOD_SRC=cluster-agent
      MOD_SVC=brenlo-cluster-agent.service ;;
    *) return 1 ;;
  esac
}

usage() {
  echo "usage: $0 apply <module> <version> [url]" >&2
  echo "       $0 prepare-deps [url]" >&2
}

# printable TEXT: TEXT as it may appear in a log line (no control characters, bounded).
printable() {
  local text=${1//[^[:print:]]/?}
  printf '%s' "${text:0:120}"
}

# ---------------------------------------------------------------------------------
# Settings

# conf_value FILE KEY: prints the value of the first line starting with "KEY=": the
# text after the first "=", with one pair of matching outer quotes (" or ') removed
# and nothing else changed. Fails when the file or the key is missing.
conf_value() {
  local file=$1 key=$2 line value
  [[ -r $file ]] || return 1
  while IFS= read -r line || [[ -n $line ]]; do
    [[ $line == "$key="* ]] || continue
    value=${line#*=}
    if ((${#value} >= 2)) && [[ ${value:0:1} == [\"\'] && ${value: -1} == "${value:0:1}" ]]; then
      value=${value:1:${#value}-2}
    fi
    printf '%s' "$value"
    return 0
  done <"$file"
  return 1
}

# load_settings FILE: UPDATE_URL (one trailing "/" dropped), UPDATE_AUTH ("basic" only
# with a user, else "none"), UPDATE_USER and UPDATE_PASS.
load_settings() {
  local file=$1
  UPDATE_URL=$(conf_value "$file" UPDATE_URL) || UPDATE_URL=
  [[ -n $UPDATE_URL ]] || UPDATE_URL=$DEFAULT_URL
  UPDATE_URL=${UPDATE_URL%/}
  UPDATE_AUTH=$(conf_value "$file" UPDATE_AUTH) || UPDATE_AUTH=none
  UPDATE_USER=$(conf_value "$file" UPDATE_USER) || UPDATE_USER=
  UPDATE_PASS=$(conf_value "$file" UPDATE_PASS) || UPDATE_PASS=
  if [[ $UPDATE_AUTH != basic || -z $UPDATE_USER ]]; then
    UPDATE_AUTH=none
  fi
}

# ---------------------------------------------------------------------------------
# Versions

# version_cmp A B: prints -1, 0 or 1. The first three dot-separated parts are compared
# as numbers (the leading digits of each; a missing part counts 0).
version_cmp() {
  local -a a b
  local i x y
  IFS=. read -r -a a <<<"${1%%[-+]*}"
  IFS=. read -r -a b <<<"${2%%[-+]*}"
  for i in 0 1 2; do
    x=${a[i]:-0} y=${b[i]:-0}
    x=${x%%[!0-9]*} y=${y%%[!0-9]*}
    x=$((10#${x:-0})) y=$((10#${y:-0}))
    if ((x < y)); then echo -1 && return 0; fi
    if ((x > y)); then echo 1 && return 0; fi
  done
  echo 0
}

# version_ge A B: A is at least B.
version_ge() {
  [[ $(version_cmp "$1" "$2") != -1 ]]
}

# ---------------------------------------------------------------------------------
# The request

# check_request ACTION MODULE VERSION URL: prints the refusal and fails when the
# module is not in the table, the version is not a plain version number or the
# address is not an https:// address of the expected shape.
check_request() {
  local action=$1 module=$2 version=$3 url=$4
  if [[ $action == apply ]]; then
    if ! module_info "$module"; then
      echo "FAIL: неизвестный модуль $(printable "$module")"
      return 1
    fi
    if ((${#version} > 40)) || ! [[ $version =~ $VERSION_PATTERN ]]; then
      echo "FAIL: некорректная версия: $(printable "$version") (ожидается номер вида 1.2.3)"
      return 1
    fi
  fi
  if [[ $url == http://* ]]; then
    echo "FAIL: источник обновлений должен быть https:// ($(printable "$url"))"
    return 1
  fi
  if ! [[ $url =~ $URL_PATTERN ]]; then
    echo "FAIL: некорректный URL источника: $(printable "$url")"
    return 1
  fi
}

# ---------------------------------------------------------------------------------
# Manifest (JSON read by text matching)

# json_value TEXT KEY OPENER: TEXT from the value of the first '"KEY":' whose value
# starts with OPENER ({, [ or "), to the end of TEXT.
json_value() {
  local rest=$1 key=$2 opener=$3 after
  while [[ $rest == *"\"$key\""* ]]; do
    rest=${rest#*"\"$key\""}
    after=${rest#"${rest%%[![:space:]]*}"}
    [[ $after == :* ]] || continue
    after=${after#:}
    after=${after#"${after%%[![:space:]]*}"}
    if [[ ${after:0:1} == "$opener" ]]; then
      printf '%s' "$after"
      return 0
    fi
  done
  return 1
}

# json_object TEXT KEY: the object ({...}) of the first '"KEY":' whose value is an
# object. Braces inside strings are skipped.
json_object() {
  local after depth=0 in_string=0 escaped=0 i c
  after=$(json_value "$1" "$2" '{') || return 1
  for ((i = 0; i < ${#after}; i++)); do
    c=${after:i:1}
    if ((in_string)); then
      if ((escaped)); then escaped=0
      elif [[ $c == \\ ]]; then escaped=1
      elif [[ $c == '"' ]]; then in_string=0
      fi
      continue
    fi
    case $c in
      '"') in_string=1 ;;
      '{') depth=$((depth + 1)) ;;
      '}')
        depth=$((depth - 1))
        if ((depth == 0)); then
          printf '%s' "${after:0:i+1}"
          return 0
        fi
        ;;
    esac
  done
  return 1
}

# json_string TEXT KEY: the string value of the first '"KEY": "..."' in TEXT.
json_string() {
  local after
  after=$(json_value "$1" "$2" '"') || return 1
  after=${after#\"}
  printf '%s' "${after%%\"*}"
}

# json_list TEXT KEY: the strings of the first '"KEY": [...]' in TEXT, one a line.
json_list() {
  local after item
  after=$(json_value "$1" "$2" '[') || return 1
  after=${after#\[}
  after=${after%%\]*}
  while [[ $after == *\"*\"* ]]; do
    after=${after#*\"}
    item=${after%%\"*}
    after=${after#*\"}
    printf '%s\n' "$item"
  done
}

# package_digest MANIFEST MODULE VERSION: the package's SHA-256 the manifest publishes
# under modules.MODULE.versions.VERSION.sha256 (lowercase), or a failure.
package_digest() {
  local module version digest
  module=$(json_object "$1" "$2") || return 1
  module=$(json_object "$module" versions) || return 1
  version=$(json_object "$module" "$3") || return 1
  digest=$(json_string "$version" sha256) || return 1
  [[ $digest =~ ^[0-9a-fA-F]{64}$ ]] || return 1
  printf '%s' "${digest,,}"
}

# toolchain_digest MANIFEST FILE: the SHA-256 of a toolchain archive (toolchains.FILE).
toolchain_digest() {
  local list digest
  list=$(json_object "$1" toolchains) || return 1
  digest=$(json_string "$list" "$2") || return 1
  [[ $digest =~ ^[0-9a-fA-F]{64}$ ]] || return 1
  printf '%s' "${digest,,}"
}

# requirements MANIFEST MODULE [VERSION]: the "requires" object of the version's entry,
# else of the module (what its newest version needs), else nothing.
requirements() {
  local module entry
  module=$(json_object "$1" "$2") || return 0
  if [[ -n ${3:-} ]] && entry=$(json_object "$module" versions) && entry=$(json_object "$entry" "$3") &&
    entry=$(json_object "$entry" requires); then
    printf '%s' "$entry"
    return 0
  fi
  # The module's own "requires" comes before its "versions" or after them; skip the
  # versions so that a version's requirements are not taken for the module's.
  local top=$module versions
  if versions=$(json_object "$module" versions); then
    top=${module/"$versions"/}
  fi
  json_object "$top" requires || true
}

# ---------------------------------------------------------------------------------
# Repository

# curl_quote TEXT: TEXT as a double-quoted string of a curl configuration.
curl_quote() {
  local text=$1
  text=${text//\\/\\\\}
  text=${text//\"/\\\"}
  text=${text//$'\t'/\\t}
  text=${text//$'\r'/\\r}
  printf '"%s"' "$text"
}

# repo_curl ARGS...: curl with the repository account, which reaches curl through a
# configuration on its standard input, never through its arguments.
repo_curl() {
  if [[ $UPDATE_AUTH == basic ]]; then
    printf 'user = %s\n' "$(curl_quote "$UPDATE_USER:$UPDATE_PASS")" | curl --config - "$@"
  else
    curl "$@" </dev/null
  fi
}

# fetch URL FILE: downloads URL into FILE; prints the HTTP status (000: no answer).
fetch() {
  local code
  code=$(repo_curl --globoff --silent --proto =https --location --proto-redir =https --max-redirs 5 \
    --connect-timeout 20 --max-time 1800 --retry 2 --output "$2" --write-out '%{http_code}' "$1" 9>&-) || true
  [[ $code =~ ^[0-9]{3}$ ]] || code=000
  printf '%s' "$code"
}

# http_explain STATUS: why a download failed.
http_explain() {
  case $1 in
    401 | 403) echo "нет доступа к репозиторию (HTTP $1). Проверьте UPDATE_USER и UPDATE_PASS в ${CONF}." ;;
    404) echo "файл не найден в репозитории (HTTP 404) — возможно, версия ещё не опубликована." ;;
    000) echo "сервер обновлений недоступен (сеть, DNS или TLS)." ;;
    *) echo "неожиданный ответ репозитория (HTTP $1)." ;;
  esac
}

# download URL FILE: fetch, failing with the explanation unless the answer is 200 with
# a body.
download() {
  local code
  code=$(fetch "$1" "$2")
  if [[ $code != 200 || ! -s $2 ]]; then
    echo "FAIL: $(http_explain "$code")"
    return 1
  fi
}

sha256_of() {
  local sum
  sum=$(sha256sum "$1")
  printf '%s' "${sum%% *}"
}

# ---------------------------------------------------------------------------------
# Run-time state

WORK=
SWAP_STARTED=0

cleanup() {
  if [[ -n $WORK && -d $WORK ]]; then
    rm -rf -- "$WORK"
  fi
}

fail() {
  echo "FAIL: $*"
  exit 1
}

on_error() {
  echo "FAIL: непредвиденная ошибка (строка $1) — обновление прервано"
}

# take_lock: one run at a time. A second run waits (up to LOCK_WAIT seconds, saying
# so on its standard error, not in the log of the run it waits for) and then fails.
take_lock() {
  exec 9>>"$LOCK"
  if flock -n 9; then
    return 0
  fi
  echo "[lock] уже идёт другое обновление — жду его окончания (до ${LOCK_WAIT} с)…" >&2
  if ! flock -w "$LOCK_WAIT" 9; then
    echo "FAIL: другое обновление не закончилось за ${LOCK_WAIT} с — попробуйте позже" >&2
    exit 1
  fi
}

open_log() {
  touch "$LOG"
  chmod 0640 "$LOG"
  exec >>"$LOG" 2>&1
}

# ---------------------------------------------------------------------------------
# Backup

# backup_sqlite SRC DEST: a consistent copy of a live SQLite database.
backup_sqlite() {
  local src=$1 dest=$2 tmp
  tmp=$(dirname -- "$dest")/.sqlite-backup.$$
  if sqlite3 -batch -bail -cmd '.timeout 10000' "$src" ".backup '$tmp'" >/dev/null 2>&1; then
    mv -f -- "$tmp" "$dest"
    rm -f -- "$dest-wal" "$dest-shm" "$dest-journal"
  else
    rm -f -- "$tmp"
    echo "[backup] ВНИМАНИЕ: $src не удалось скопировать через sqlite3 — сохранена копия файла"
  fi
}

backup() {
  local stamp bk path db module warned=0
  stamp=$(date +%Y%m%d-%H%M%S)
  bk=$BACKUP_ROOT/$stamp
  local n=1
  while [[ -e $bk ]]; do
    n=$((n + 1))
    bk=$BACKUP_ROOT/$stamp-$n
  done
  echo "[backup] резервная копия конфигураций и БД → ${bk}"
  mkdir -p "$BACKUP_ROOT"
  chmod 0700 "$BACKUP_ROOT"
  mkdir -m 0700 "$bk"

  local -a paths=("${BACKUP_PATHS[@]}")
  for module in "${MODULES[@]}"; do
    module_info "$module"
    paths+=("$MOD_ROOT")
    [[ $MOD_BIN == "$MOD_ROOT"/* ]] || paths+=("$MOD_BIN")
  done
  for path in "${paths[@]}"; do
    [[ -e $path && ! -e $bk$path ]] || continue
    cp -a --parents -- "$path" "$bk/"
    [[ $path == /var/lib/* && -d $path ]] || continue
    while IFS= read -r -d '' db; do
      if command -v sqlite3 >/dev/null 2>&1; then
        backup_sqlite "$db" "$bk$db"
      elif ((!warned)); then
        warned=1
        echo "[backup] ВНИМАНИЕ: sqlite3 не установлен — базы скопированы как файлы и могут быть несогласованы"
      fi
    done < <(find "$path" -type f \( -name '*.db' -o -name '*.sqlite' -o -name '*.sqlite3' \) -print0)
  done

  # Only the newest backups are kept.
  local -a all=()
  for path in "$BACKUP_ROOT"/[0-9]*-[0-9]*; do
    [[ -d $path ]] && all+=("$path")
  done
  if ((${#all[@]} > KEEP_BACKUPS)); then
    rm -rf -- "${all[@]:0:${#all[@]}-KEEP_BACKUPS}"
  fi
  echo "[backup] готово"
}

# ---------------------------------------------------------------------------------
# Requirements

os_release_value() {
  local value
  value=$(conf_value /etc/os-release "$1") || return 1
  printf '%s' "$value"
}

go_version() {
  local v
  v=$(go env GOVERSION 2>/dev/null) || return 1
  v=${v#go}
  [[ -n $v ]] || return 1
  printf '%s' "$v"
}

go_arch() {
  case $(uname -m) in
    x86_64) echo amd64 ;;
    aarch64 | arm64) echo arm64 ;;
    *) return 1 ;;
  esac
}

# install_toolchain VERSION MANIFEST: the toolchain archive from the repository,
# checked against the manifest, swapped in for /usr/local/go.
install_toolchain() {
  local want=$1 manifest=$2 arch file digest got tree
  arch=$(go_arch) || fail "архитектура $(uname -m) не поддерживается — тулчейн Go не скачать"
  [[ $want =~ ^[0-9]+(\.[0-9]+){0,2}$ ]] || fail "некорректная версия Go в манифесте: $(printable "$want")"
  file=go$want.linux-$arch.tar.gz
  digest=$(toolchain_digest "$manifest" "$file") ||
    fail "в манифесте нет sha256 для ${file} — тулчейн не проверить, обновление отменено"
  echo "[deps] загрузка Go ${want}: ${UPDATE_URL}/runtimes/go/${file}"
  download "$UPDATE_URL/runtimes/go/$file" "$WORK/$file" || exit 1
  got=$(sha256_of "$WORK/$file")
  [[ $got == "$digest" ]] ||
    fail "контрольная сумма ${file} не совпала (ожидалось ${digest}, получено ${got}) — обновление отменено"
  tree=$WORK/toolchain
  mkdir -p "$tree"
  tar --no-same-owner -xzf "$WORK/$file" -C "$tree"
  [[ -x $tree/go/bin/go ]] || fail "в архиве ${file} нет go/bin/go"
  rm -rf "$GO_ROOT.new" "$GO_ROOT.old"
  mv "$tree/go" "$GO_ROOT.new"
  if [[ -e $GO_ROOT ]]; then mv "$GO_ROOT" "$GO_ROOT.old"; fi
  mv "$GO_ROOT.new" "$GO_ROOT"
  rm -rf "$GO_ROOT.old"
  local have
  have=$(go_version) || have=нет
  version_ge "$have" "$want" || fail "после установки Go ${have} ниже требуемого ${want}"
  echo "[deps] установлен Go ${have}"
}

# ensure_requirements MANIFEST REQUIRES: distribution, packages and toolchain.
ensure_requirements() {
  local manifest=$1 requires=$2 id ver need os_min pkg
  id=$(os_release_value ID) || id=
  ver=$(os_release_value VERSION_ID) || ver=
  if [[ -n $id ]] && os_min=$(json_object "$manifest" os_min) && need=$(json_string "$os_min" "$id"); then
    version_ge "$ver" "$need" || fail "${id} ${ver} слишком старая — модуль требует не ниже ${id} ${need}."
    echo "[deps] ${id} ${ver}: подходит (нужно не ниже ${need})"
  fi

  local -a missing=()
  while IFS= read -r pkg; do
    [[ -n $pkg ]] || continue
    [[ $pkg =~ $APT_NAME_PATTERN ]] || fail "некорректное имя пакета в манифесте: $(printable "$pkg")"
    if [[ $(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null) != *" installed" ]]; then
      missing+=("$pkg")
    fi
  done < <(json_list "$requires" apt || true)
  if ((${#missing[@]})); then
    echo "[deps] установка пакетов: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get -o DPkg::Lock::Timeout=600 update -qq 9>&- || echo "[deps] ВНИМАНИЕ: apt-get update не удался"
    apt-get -o DPkg::Lock::Timeout=600 install -y -qq -- "${missing[@]}" 9>&- ||
      fail "не удалось установить пакеты: ${missing[*]}"
  fi

  local want have
  if want=$(json_string "$requires" go); then
    have=$(go_version) || have=0
    if version_ge "$have" "$want"; then
      echo "[deps] Go ${have}: подходит (нужно не ниже ${want})"
    else
      install_toolchain "$want" "$manifest"
    fi
  fi
}

# go_mod_version GO_MOD: the "go" line of a go.mod.
go_mod_version() {
  local line
  while IFS= read -r line || [[ -n $line ]]; do
    if [[ $line =~ ^go[[:space:]]+([0-9.]+)[[:space:]]*$ ]]; then
      printf '%s' "${BASH_REMATCH[1]}"
      return 0
    fi
  done <"$1"
  return 1
}

# build_environment: Go from /usr/local/go first, modules only through the
# repository's proxy, nothing fetched behind its back.
build_environment() {
  export HOME=${HOME:-/root}
  export PATH=$GO_ROOT/bin:$PATH
  export GOPATH=$HOME/go
  export GOMODCACHE=$GOPATH/pkg/mod
  export GOCACHE=$HOME/.cache/go-build
  export GOTOOLCHAIN=local
  export GOPROXY=$UPDATE_URL/goproxy
  export GOSUMDB=off GONOSUMDB='*' GOPRIVATE='*' GONOPROXY=none GOINSECURE=
  export GOFLAGS=-mod=readonly
  export GO111MODULE=on CGO_ENABLED=1
  if [[ $UPDATE_AUTH == basic ]]; then
    # The proxy's account goes to go through a private netrc, not the environment.
    local host=${UPDATE_URL#https://}
    host=${host%%/*}
    host=${host%%:*}
    if [[ $UPDATE_USER$UPDATE_PASS =~ [[:space:]] ]]; then
      echo "[build] ВНИМАНИЕ: учётная запись содержит пробелы — модульный прокси запрашивается без неё"
    else
      (umask 077 && printf 'machine %s login %s password %s\n' "$host" "$UPDATE_USER" "$UPDATE_PASS" >"$WORK/netrc")
      export NETRC=$WORK/netrc
    fi
  fi
}

# ---------------------------------------------------------------------------------
# Install and rollback

unit_restarts() {
  local n
  n=$(systemctl show -p NRestarts --value "$MOD_SVC" 2>/dev/null 9>&-) || n=
  [[ $n =~ ^[0-9]+$ ]] && printf '%s' "$n"
  return 0
}

# wait_stable: waits up to START_WAIT seconds for the service to be active and then
# to stay active, without being restarted, for STABLE_SECONDS. Sets STATE.
wait_stable() {
  local deadline=$((SECONDS + START_WAIT)) before after i steady
  STATE=unknown
  while ((SECONDS < deadline)); do
    STATE=$(systemctl is-active "$MOD_SVC" 2>/dev/null 9>&-) || true
    [[ -n $STATE ]] || STATE=unknown
    if [[ $STATE == failed ]]; then
      return 1
    fi
    if [[ $STATE == active ]]; then
      before=$(unit_restarts)
      steady=1
      for ((i = 0; i < STABLE_SECONDS; i++)); do
        sleep 1
        STATE=$(systemctl is-active "$MOD_SVC" 2>/dev/null 9>&-) || true
        if [[ $STATE != active ]]; then
          steady=0
          break
        fi
      done
      after=$(unit_restarts)
      if ((steady)) && [[ $before == "$after" ]]; then
        return 0
      fi
      if ((steady)); then
        STATE="active, но перезапускается (NRestarts ${before} → ${after})"
      fi
      [[ ${STATE:-} != failed ]] || return 1
      continue
    fi
    sleep 1
  done
  return 1
}

# install_files NEWBIN: the new frontend, binary and VERSION in place (service stopped).
install_files() {
  local newbin=$1 front
  mkdir -p "$MOD_ROOT" "$(dirname -- "$MOD_BIN")" || return 1
  front=
  if [[ -d $WORK/pkg/frontend ]]; then
    front=$WORK/pkg/frontend
  elif [[ -d $WORK/pkg/${MOD_SRC%%/*}/frontend && $MOD_SRC == */backend ]]; then
    front=$WORK/pkg/${MOD_SRC%%/*}/frontend
  fi
  if [[ -n $front ]]; then
    rm -rf -- "$MOD_ROOT/frontend.new" "$MOD_ROOT/frontend.prev" || return 1
    cp -R -- "$front" "$MOD_ROOT/frontend.new" || return 1
    chmod -R u=rwX,go=rX "$MOD_ROOT/frontend.new" || return 1
    if [[ -d $MOD_ROOT/frontend ]]; then
      mv -- "$MOD_ROOT/frontend" "$MOD_ROOT/frontend.prev" || return 1
    fi
    mv -- "$MOD_ROOT/frontend.new" "$MOD_ROOT/frontend" || return 1
  fi
  install -m 0755 -- "$newbin" "$MOD_BIN.new" || return 1
  mv -f -- "$MOD_BIN.new" "$MOD_BIN" || return 1
  printf '%s\n' "$VER" >"$MOD_ROOT/VERSION.new" || return 1
  chmod 0644 "$MOD_ROOT/VERSION.new" && mv -f -- "$MOD_ROOT/VERSION.new" "$MOD_ROOT/VERSION"
}

# restore_files HAD_VERSION PREV_VERSION: the saved binary, VERSION and frontend back.
restore_files() {
  local had_version=$1 prev_ver=$2
  cp -a -- "$MOD_BIN.prev" "$MOD_BIN.new" && mv -f -- "$MOD_BIN.new" "$MOD_BIN" || return 1
  if ((had_version)); then
    printf '%s\n' "$prev_ver" >"$MOD_ROOT/VERSION" || return 1
  else
    rm -f -- "$MOD_ROOT/VERSION"
  fi
  if [[ -d $MOD_ROOT/frontend.prev ]]; then
    rm -rf -- "$MOD_ROOT/frontend" && mv -- "$MOD_ROOT/frontend.prev" "$MOD_ROOT/frontend" || return 1
  fi
}

swap_and_start() {
  local newbin=$1 had_prev=0 had_version=0 prev_ver=
  if [[ -f $MOD_BIN ]]; then
    cp -a -- "$MOD_BIN" "$MOD_BIN.prev"
    had_prev=1
  fi
  if [[ -f $MOD_ROOT/VERSION ]]; then
    had_version=1
    IFS= read -r prev_ver <"$MOD_ROOT/VERSION" || true
  fi
  echo "[install] остановка ${MOD_SVC}"
  SWAP_STARTED=1
  systemctl stop "$MOD_SVC" 9>&- || true
  local installed=1
  install_files "$newbin" || installed=0
  systemctl daemon-reload 9>&- || true
  STATE="файлы не установлены"
  if ((installed)); then
    echo "[install] запуск ${MOD_SVC}"
    systemctl start "$MOD_SVC" 9>&- || true
    if wait_stable; then
      rm -f -- "$MOD_BIN.prev"
      rm -rf -- "$MOD_ROOT/frontend.prev"
      SWAP_STARTED=0
      echo "[OK] ✅ ${MOD:-модуль} успешно обновлён до версии ${VER}; служба ${MOD_SVC} запущена"
      return 0
    fi
  fi
  echo "[FAIL] служба ${MOD_SVC} не поднялась после обновления (состояние: ${STATE})"
  journalctl -u "$MOD_SVC" -n 20 --no-pager 9>&- 2>&1 || true
  if ((!had_prev)); then
    SWAP_STARTED=0
    fail "откатывать нечего — предыдущего бинарника не было (первая установка)."
  fi
  systemctl stop "$MOD_SVC" 9>&- || true
  local back=unknown
  if restore_files "$had_version" "$prev_ver"; then
    rm -f -- "$MOD_BIN.prev"
    systemctl daemon-reload 9>&- || true
    systemctl start "$MOD_SVC" 9>&- || true
    sleep 2
    back=$(systemctl is-active "$MOD_SVC" 2>/dev/null 9>&-) || true
  else
    back="файлы не восстановлены, копия: ${MOD_BIN}.prev"
  fi
  SWAP_STARTED=0
  if [[ $back == active ]]; then
    fail "обновление до ${VER} не запустилось — откачено на ${prev_ver:-предыдущую версию}, служба работает."
  fi
  fail "обновление до ${VER} не запустилось, откат тоже не помог (состояние: ${back})."
}

# ---------------------------------------------------------------------------------
# Commands

apply() {
  local pkg_url manifest want_sha got_sha requires need have newbin
  echo "[dl] ${UPDATE_URL}/updates/${MOD}/${MOD}-${VER}.tar.gz"
  pkg_url=$UPDATE_URL/updates/$MOD/$MOD-$VER.tar.gz
  download "$pkg_url" "$WORK/package.tar.gz" || exit 1

  if ! download "$UPDATE_URL/updates/manifest.json" "$WORK/manifest.json"; then
    fail "манифест недоступен — контрольную сумму пакета не проверить, обновление отменено"
  fi
  manifest=$(<"$WORK/manifest.json")
  want_sha=$(package_digest "$manifest" "$MOD" "$VER") ||
    fail "в манифесте нет sha256 для ${MOD} ${VER} — пакет не проверить, обновление отменено"
  got_sha=$(sha256_of "$WORK/package.tar.gz")
  if [[ $got_sha != "$want_sha" ]]; then
    fail "контрольная сумма не совпала (ожидалось ${want_sha}, получено ${got_sha}) — обновление отменено"
  fi
  echo "[ok] sha256 пакета подтверждён"

  mkdir -p "$WORK/pkg"
  tar --no-same-owner -xzf "$WORK/package.tar.gz" -C "$WORK/pkg"
  [[ -f $WORK/pkg/$MOD_SRC/go.mod ]] || fail "в пакете нет ${MOD_SRC}/go.mod — пакет собран неверно"

  build_environment
  requires=$(requirements "$manifest" "$MOD" "$VER")
  ensure_requirements "$manifest" "$requires"
  need=$(go_mod_version "$WORK/pkg/$MOD_SRC/go.mod") || need=0
  have=$(go_version) || have=нет
  if [[ $have == нет ]] || ! version_ge "$have" "$need"; then
    fail "нужен Go не ниже ${need}, установлен ${have} ($(command -v go || echo 'go не найден'))."
  fi

  echo "[build] сборка backend (GOPATH=${GOPATH})…"
  newbin=$WORK/$(basename -- "$MOD_BIN")
  if ! (cd "$WORK/pkg/$MOD_SRC" && go build -buildvcs=false -o "$newbin" . 9>&-); then
    fail "ошибка сборки — обновление отменено, служба не тронута"
  fi
  swap_and_start "$newbin"
}

prepare_deps() {
  local manifest module requires
  if ! download "$UPDATE_URL/updates/manifest.json" "$WORK/manifest.json"; then
    fail "манифест недоступен — требования неизвестны"
  fi
  manifest=$(<"$WORK/manifest.json")
  for module in "${MODULES[@]}"; do
    module_info "$module"
    if [[ -f $MOD_ROOT/VERSION ]]; then
      echo "[deps] требования модуля ${module}"
      build_environment
      requires=$(requirements "$manifest" "$module")
      ensure_requirements "$manifest" "$requires"
      echo "[OK] ✅ зависимости обеспечены — можно обновляться"
      return 0
    fi
  done
  fail "на ноде не найдено ни одного установленного модуля"
}

# on_exit: the section's closing line, a service left stopped by an unexpected error
# started again, temporary files removed.
on_exit() {
  local code=$?
  trap - ERR
  if ((SWAP_STARTED)); then
    echo "FAIL: обновление прервано во время замены файлов — запускаю ${MOD_SVC} с тем, что есть"
    if [[ -f $MOD_BIN.prev ]]; then
      cp -a -- "$MOD_BIN.prev" "$MOD_BIN" || true
    fi
    systemctl start "$MOD_SVC" 9>&- || true
  fi
  if [[ ${SECTION:-} == apply ]]; then
    ((code == 0)) && echo "=== DONE ${MOD} ${VER} ===" || echo "=== FAILED ${MOD} ${VER} ==="
  elif [[ ${SECTION:-} == prepare-deps ]]; then
    ((code == 0)) && echo "=== DONE prepare-deps ===" || echo "=== FAILED prepare-deps ==="
  fi
  cleanup
  exit "$code"
}

main() {
  local action=${1:-} url_arg refusal status=0
  MOD='' VER=''
  case $action in
    apply)
      if (($# < 3 || $# > 4)); then usage; exit 1; fi
      MOD=$2 VER=$3 url_arg=${4:-}
      ;;
    prepare-deps)
      if (($# > 2)); then usage; exit 1; fi
      url_arg=${2:-}
      ;;
    *) usage; exit 1 ;;
  esac
  if ((EUID != 0)); then
    echo "FAIL: запустите от root" >&2
    exit 1
  fi
  load_settings "$CONF"
  if [[ -n $url_arg ]]; then
    UPDATE_URL=${url_arg%/}
  fi
  refusal=$(check_request "$action" "$MOD" "$VER" "$UPDATE_URL") || status=$?

  take_lock
  open_log
  echo
  if [[ $action == apply ]]; then
    echo "=== $(date -Is) ОБНОВЛЕНИЕ $(printable "$MOD") → $(printable "$VER") (источник: $(printable "$UPDATE_URL")) ==="
  else
    echo "=== $(date -Is) ПОДГОТОВКА ЗАВИСИМОСТЕЙ (источник: $(printable "$UPDATE_URL")) ==="
  fi
  if ((status != 0)); then
    echo "$refusal"
    if [[ $action == apply ]]; then
      echo "=== FAILED $(printable "$MOD") $(printable "$VER") ==="
    else
      echo "=== FAILED prepare-deps ==="
    fi
    exit 1
  fi
  SECTION=$action
  WORK=$(mktemp -d /tmp/brenlo-update.XXXXXXXX)
  trap on_exit EXIT
  trap 'on_error $LINENO' ERR
  if [[ $action == apply ]]; then
    backup
    module_info "$MOD"
    apply
  else
    prepare_deps
  fi
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  main "$@"
fi
