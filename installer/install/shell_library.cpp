#include "install/shell_library.h"

#include "install/template/encoders.h"

#include <array>

#include "install/build_settings.h"

namespace brenlo::install {
namespace {

// Functions a script may call; a script that names one of them gets the library.
constexpr std::array<std::string_view, 11> kLibraryWords = {
    "apt-get",          "apt_wait_locks",         "brenlo_repo_url",         "brenlo_repo_curl",
    "brenlo_arch",      "brenlo_install_runtime", "brenlo_activate_runtime", "brenlo_fetch_runtime",
    "brenlo_write_pem", "brenlo_restart_active",  "brenlo_install_config",
};

// Part one: package-manager locks. apt-get itself is shadowed by a function that
// waits first, so every apt-get of a script waits without the script saying so.
constexpr std::string_view kAptLocks = R"SH(
apt_wait_locks() {
  command -v fuser >/dev/null 2>&1 || return 0
  local waited=0 stopped=0
  while fuser /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock \
      /var/lib/apt/lists/lock /var/cache/apt/archives/lock >/dev/null 2>&1; do
    if [ "$waited" -eq 0 ]; then
      echo "[apt] waiting for package manager lock..."
    fi
    if [ "$waited" -ge 120 ]; then
      echo "[apt] ERROR: package manager lock was not released after 120s" >&2
      return 1
    fi
    sleep 3
    waited=$((waited + 3))
    if [ "$waited" -ge 30 ] && [ "$stopped" -eq 0 ]; then
      stopped=1
      echo "[apt] still waiting (${waited}s) — stopping background apt services..."
      systemctl stop unattended-upgrades apt-daily apt-daily-upgrade >/dev/null 2>&1 || true
      pkill -TERM -f 'unattended-upgrade|apt.systemd.daily' >/dev/null 2>&1 || true
      sleep 5
    fi
  done
  return 0
}

apt-get() {
  apt_wait_locks || return 1
  command apt-get "$@"
}
)SH";

// Part two: the module repository. Credentials reach curl through a configuration
// read from a pipe, never through its arguments, so they stay out of the process
// list; tracing is paused while they are in variables so they stay out of the log.
constexpr std::string_view kRepoHelpers = R"SH(
# KEY: the value of the first line "KEY=..." of the settings file, exactly as written
# but for one pair of matching quotes around it, so a password keeps its quotes and
# blanks. The file is read, never sourced.
_brenlo_conf_value() {
  local key=$1 line
  [ -f "$_BRENLO_UPDATE_CONF" ] || return 0
  while IFS= read -r line || [ -n "$line" ]; do
    if [[ $line == "$key="* ]]; then
      line=${line#*=}
      if [ "${#line}" -ge 2 ] && { [[ $line == \"*\" ]] || [[ $line == \'*\' ]]; }; then
        line=${line:1:${#line}-2}
      fi
      printf '%s' "$line"
      return 0
    fi
  done < "$_BRENLO_UPDATE_CONF"
  return 0
}

brenlo_repo_url() {
  local url=$_BRENLO_REPO_DEFAULT value
  value=$(_brenlo_conf_value UPDATE_URL)
  if [ -n "$value" ]; then url=$value; fi
  if [ -n "${UPDATE_URL:-}" ]; then url=$UPDATE_URL; fi
  printf '%s\n' "${url%/}"
}

_brenlo_curl_user() {
  local account="$1:$2"
  account=${account//\\/\\\\}
  account=${account//\"/\\\"}
  account=${account//$'\n'/\\n}
  printf 'user = "%s"\n' "$account"
}

brenlo_repo_curl() {
  { local traced=0; case $- in *x*) traced=1; set +x ;; esac; } 2>/dev/null
  local user pass rc=0
  user=$(_brenlo_conf_value UPDATE_USER)
  pass=$(_brenlo_conf_value UPDATE_PASS)
  [ -n "$user" ] || user=${REPO_USER:-}
  [ -n "$pass" ] || pass=${REPO_PASS:-}
  if [ -n "$user" ]; then
    curl --config <(_brenlo_curl_user "$user" "$pass") "$@" || rc=$?
  else
    curl "$@" || rc=$?
  fi
  if [ "$traced" -eq 1 ]; then set -x; fi
  return "$rc"
}

brenlo_arch() {
  case "$(uname -m)" in
    x86_64) echo amd64 ;;
    aarch64 | arm64) echo arm64 ;;
    *) echo amd64 ;;
  esac
}

_brenlo_log() {
  if declare -F log >/dev/null; then log "$@"; else printf '%s\n' "$*"; fi
}

_brenlo_install_found() {
  local found
  found=$(find "$1" -type f -name "$2" -print -quit 2>/dev/null || true)
  if [ -n "$found" ]; then install -m 0755 "$found" "$3" || true; fi
}

_brenlo_unpack_runtime() {
  local kind=$1 src=$2 work=$3 binary=$4 target=$5
  case $kind in
    raw) install -m 0755 "$src" "$target" || true ;;
    zip)
      if unzip -q -o "$src" -d "$work/unpacked" >/dev/null 2>&1; then
        _brenlo_install_found "$work/unpacked" "$binary" "$target"
      fi
      ;;
    targz)
      mkdir -p "$work/unpacked"
      if tar -xzf "$src" -C "$work/unpacked" >/dev/null 2>&1; then
        _brenlo_install_found "$work/unpacked" "$binary" "$target"
      fi
      ;;
  esac
}

# A fetched file is installed only when its SHA-256 is the one the manifest names
# for this machine's architecture ("amd64:HEX arm64:HEX"). Without a known value it is
# refused unless the operator allows unchecked files (BRENLO_ALLOW_UNCHECKED_RUNTIMES=1).
_brenlo_check_runtime() {
  local id=$1 version=$2 src=$3 sums=$4 arch=$5 want="" got entry
  for entry in $sums; do
    if [ "${entry%%:*}" = "$arch" ]; then want=${entry#*:}; fi
  done
  if [ -z "$want" ]; then
    if [ "${BRENLO_ALLOW_UNCHECKED_RUNTIMES:-}" = 1 ]; then
      _brenlo_log "  WARNING: $id $version: контрольная сумма неизвестна, файл не проверен (BRENLO_ALLOW_UNCHECKED_RUNTIMES=1)"
      return 0
    fi
    _brenlo_log "  WARNING: $id $version: контрольная сумма неизвестна — непроверенный файл не устанавливается (разрешить: BRENLO_ALLOW_UNCHECKED_RUNTIMES=1)"
    return 1
  fi
  got=$(sha256sum "$src" | awk '{ print $1 }')
  if [ "$got" != "$want" ]; then
    _brenlo_log "  WARNING: $id $version: контрольная сумма не совпадает (ожидалась $want, получена $got) — файл отклонён, текущая версия остаётся"
    return 1
  fi
}

# Fetches FILE of runtime ID into the folder WORK (the offline copy when there is one,
# else the module repository) and checks its SHA-256 against SUMS. Status 1 when either
# fails; the file is then not to be used.
brenlo_fetch_runtime() {
  local id=$1 version=$2 file=$3 sums=$4 work=$5 arch src url
  arch=$(brenlo_arch)
  src="${BRENLO_EMBEDDED_RUNTIMES:-$_BRENLO_RUNTIMES/.embedded}/$id/$file"
  if [ -f "$src" ]; then
    _brenlo_log "  $id $version: из вшитой копии (offline-сборка)"
    cp -f "$src" "$work/$file" || return 1
  else
    url="$(brenlo_repo_url)/runtimes/$id/$file"
    if ! brenlo_repo_curl -fsSL -o "$work/$file" "$url"; then
      _brenlo_log "  WARNING: $id $version не скачался из репозитория ($url)"
      return 1
    fi
  fi
  _brenlo_check_runtime "$id" "$version" "$work/$file" "$sums" "$arch"
}

brenlo_install_runtime() {
  local id=$1 version=$2 template=$3 kind=$4 binary=$5 sums=${6:-}
  local target="$_BRENLO_RUNTIMES/$id/versions/$id-$version"
  if [ -x "$target" ]; then return 0; fi
  local arch file work
  arch=$(brenlo_arch)
  file=${template//\{version\}/$version}
  file=${file//\{arch\}/$arch}
  work=$(mktemp -d) || return 1
  if ! brenlo_fetch_runtime "$id" "$version" "$file" "$sums" "$work"; then
    rm -rf "$work"
    return 1
  fi
  mkdir -p "$_BRENLO_RUNTIMES/$id/versions"
  _brenlo_unpack_runtime "$kind" "$work/$file" "$work" "$binary" "$target"
  rm -rf "$work"
  if [ ! -x "$target" ]; then
    _brenlo_log "  WARNING: $id $version не установился"
    return 1
  fi
  _brenlo_log "  $id $version -> $target"
}

brenlo_activate_runtime() {
  local id=$1 version=$2
  local target="$_BRENLO_RUNTIMES/$id/versions/$id-$version"
  [ -x "$target" ] || return 1
  ln -sfn "$target" "$_BRENLO_RUNTIMES/$id/current"
  ln -sfn "$target" "$_BRENLO_BIN_DIR/$id"
}
)SH";

// Part three: key material. A PEM text travels through the script as Base64 (any
// character is safe there) and is written under umask 077, so a private key is never
// readable by others, not even for a moment; the file ends in exactly one line end
// however many the text had, so a later run that reads it back writes it the same.
constexpr std::string_view kPemFiles = R"SH(
brenlo_write_pem() {
  local file=$1 mode=$2 text=$3
  ( umask 077 && printf '%s\n' "$(printf '%s' "$text" | base64 -d)" >"$file.new" ) || return 1
  chmod "$mode" "$file.new" && mv -f "$file.new" "$file"
}
)SH";

// Part four: services. A configuration file is checked before it is used, and a
// restarted daemon must still be running a few seconds later:
// one that dies at once (a configuration it refuses, a port in use) fails the step
// with its last log lines instead of being reported installed.
constexpr std::string_view kServiceChecks = R"SH(
# FILE [CHECK...]: the new text of FILE from standard input, 0600 from its first byte
# (configurations hold credentials). With a CHECK command, the program that will run
# the file checks it first (the new file's path is added as the last argument, under a
# name with the same extension); a refused file fails with the check's output and the
# old file stays.
brenlo_install_config() {
  local file=$1 tmp out
  shift
  tmp="$(dirname "$file")/.new.$(basename "$file")"
  ( umask 077 && cat >"$tmp" ) || return 1
  chmod 0600 "$tmp"
  if [ "$#" -gt 0 ] && ! out=$("$@" "$tmp" 2>&1); then
    _brenlo_log "ERROR: $file refused by its own check:"
    printf '%s\n' "$out" | tail -n 20 | sed 's/^/  | /'
    rm -f "$tmp"
    return 1
  fi
  mv -f "$tmp" "$file"
}

# UNIT [SECONDS]: the unit is active and stays so, under one main process, for a few
# seconds; a daemon that crashes and is restarted meanwhile counts as not running.
brenlo_wait_active() {
  local unit=$1 seconds=${2:-3} i pid now stable=1
  pid=$(systemctl show -p MainPID --value "$unit" 2>/dev/null || true)
  for ((i = 0; i < seconds * 2; i++)); do
    sleep 0.5
    systemctl is-active --quiet "$unit" || break
    now=$(systemctl show -p MainPID --value "$unit" 2>/dev/null || true)
    if [ "${pid:-0}" != 0 ] && [ "$now" != "$pid" ]; then
      stable=0
      break
    fi
  done
  if [ "$stable" -eq 1 ] && systemctl is-active --quiet "$unit"; then return 0; fi
  _brenlo_unit_failed "$unit"
}

# UNIT [SECONDS]: (re)starts the unit, which must come up and stay up. Whether
# systemctl already sees the start fail or the daemon stops a moment later, the
# operator gets the last lines of its journal.
brenlo_restart_active() {
  if ! systemctl restart "$1"; then
    _brenlo_unit_failed "$1"
    return
  fi
  brenlo_wait_active "$@"
}

# UNIT: the unit did not come up; its journal's last lines say why. Fails.
_brenlo_unit_failed() {
  _brenlo_log "ERROR: $1 не работает после запуска; последние строки его журнала:"
  journalctl -u "$1" -n 20 --no-pager 2>&1 | sed 's/^/  | /' || true
  return 1
}
)SH";

std::string Assign(std::string_view name, std::string_view value) {
  return std::string(name) + "=" + ShellQuote(value) + "\n";
}

}  // namespace

std::string_view BuiltInModuleRepoURL() { return kBuiltInModuleRepoURL; }

std::string ShellQuote(std::string_view text) {
  // The one shell-word encoder of the templates; settings never hold a NUL byte, which
  // is the only thing it refuses.
  Result<std::string> word = EncodeShellWord(wizard::Json(std::string(text)));
  return word.ok() ? *word : "''";
}

std::string ShellLibrary(const ShellLibraryOptions& options) {
  std::string text = "# --- brenlo shell library: package-manager locks, module repository ---\n";
  text += Assign("_BRENLO_REPO_DEFAULT", options.repo_url);
  text += Assign("_BRENLO_UPDATE_CONF", options.update_conf);
  text += Assign("_BRENLO_RUNTIMES", options.runtimes_dir);
  text += Assign("_BRENLO_BIN_DIR", options.bin_dir);
  text += kAptLocks;
  text += kRepoHelpers;
  text += kPemFiles;
  text += kServiceChecks;
  text += "# --- end of brenlo shell library ---\n";
  return text;
}

bool NeedsShellLibrary(std::string_view script) {
  for (std::string_view word : kLibraryWords) {
    if (script.find(word) != std::string_view::npos) return true;
  }
  return false;
}

std::string InsertShellLibrary(std::string script, const ShellLibraryOptions& options) {
  if (!NeedsShellLibrary(script)) return script;
  const std::string library = ShellLibrary(options);
  const size_t line_end = script.find('\n');
  if (script.starts_with("#!") && line_end != std::string::npos) {
    script.insert(line_end + 1, library);
    return script;
  }
  return library + script;
}

}  // namespace brenlo::install
