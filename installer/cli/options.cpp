/*
 * Parses the installer's command line with glibc's getopt_long_only, driven by one option table
 * that also produces the usage listing. Each option getopt reports is looked up again by the exact
 * name written in the argument. Its value is stored in Options according to its kind (text,
 * integer port or boolean), and the argument positions used by password options are recorded.
 * Errors give exit status 2 with the message and the usage text; -h or -help gives status 0 with
 * the usage. Because getopt keeps global state, a mutex lets only one parse run at a time.
 */
#include "cli/options.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>
#include <string_view>

namespace brenlo::cli {
namespace {

enum class Kind { kText, kInt, kBool, kHelp };

struct OptionSpec {
  const char* name;
  Kind kind;
  const char* help;
  const char* default_text;  // shown in the listing, nullptr for none
};

// In the order of the listing (alphabetical, as flag listings usually are).
const OptionSpec kSpecs[] = {
    {"answers", Kind::kText, "Path to a saved answers file (.brenlocfg) — runs install headless, no web UI", nullptr},
    {"answers-password", Kind::kText,
     "Password for an encrypted answers file (only with --answers); \"-\" reads it from standard input, "
     "BRENLO_INSTALLER_ANSWERS_PASSWORD from the environment",
     nullptr},
    {"components", Kind::kText,
     "Переопределить состав узла из файла ответов: список через запятую (web_admin, wg_admin, server_admin, "
     "firewall, vpn_server, zabbix, zabbix_proxy). Только вместе с --answers; пустое значение — состав из файла "
     "как есть",
     nullptr},
    {"ip", Kind::kText, "IP address to listen on (0.0.0.0 = all interfaces)", "\"0.0.0.0\""},
    {"log-file", Kind::kText, "Файл журнала установки; пустое значение отключает запись в файл",
     "\"/var/log/brenlo-installer.log\""},
    {"login", Kind::kText, "Login for web UI", "\"admin\""},
    {"no-detach", Kind::kBool,
     "Не отсоединяться от терминала (по умолчанию установщик уходит в transient-юнит systemd и переживает обрыв SSH)",
     nullptr},
    {"no-tls", Kind::kBool, "Disable HTTPS (HTTP only, for LAN use)", nullptr},
    {"password", Kind::kText,
     "Password for web UI (auto-generated if empty); \"-\" reads it from standard input, "
     "BRENLO_INSTALLER_PASSWORD from the environment",
     nullptr},
    {"port", Kind::kInt, "TCP port", "8088"},
    {"verbose", Kind::kBool,
     "Дублировать сырой вывод установочных скриптов в консоль (в журнал он пишется всегда)", nullptr},
    {"h", Kind::kHelp, nullptr, nullptr},
    {"help", Kind::kHelp, nullptr, nullptr},
};

std::optional<bool> ParseBool(std::string_view v) {
  // Only the fixed spellings below are accepted; anything else, including "yes" or an empty value,
  // is an error.
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (v == t) return true;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (v == f) return false;
  }
  return std::nullopt;
}

std::optional<std::int64_t> ParseInt(std::string_view v) {
  // A leading '+' is dropped because from_chars does not accept one; "-5" still parses as a
  // negative number.
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  std::int64_t out = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  // The whole text must be used: "80x" fails because ptr stops before the 'x'.
  if (v.empty() || ec != std::errc() || ptr != v.data() + v.size()) return std::nullopt;
  return out;
}

// The name as written in an argument: without its dashes and "=value".
std::string_view WrittenName(std::string_view arg) {
  // For an argument made only of dashes, find_first_not_of returns npos, so min clamps it to the
  // length and the name comes out empty.
  arg.remove_prefix(std::min<size_t>(arg.find_first_not_of('-'), arg.size()));
  return arg.substr(0, arg.find('='));
}

const OptionSpec* FindSpec(std::string_view name) {
  for (const auto& spec : kSpecs) {
    if (name == spec.name) return &spec;
  }
  return nullptr;
}

// Only kText specs reach here; any text option not named above falls through to the password.
std::string* TextTarget(Options& o, std::string_view name) {
  if (name == "answers") return &o.answers;
  if (name == "answers-password") return &o.answers_password;
  if (name == "components") return &o.components;
  if (name == "ip") return &o.ip;
  if (name == "log-file") return &o.log_file;
  if (name == "login") return &o.login;
  return &o.password;
}

// Only kBool specs reach here; no-detach is the fall-through.
bool* BoolTarget(Options& o, std::string_view name) {
  if (name == "no-tls") return &o.no_tls;
  if (name == "verbose") return &o.verbose;
  return &o.no_detach;
}

// Stores one option's value; returns the error line for a malformed value.
std::string Apply(Options& o, const OptionSpec& spec, const char* value) {
  const std::string name = spec.name;
  switch (spec.kind) {
    case Kind::kBool: {
      // A bare boolean flag means true; "-no-tls=false" sets it to false.
      const auto b = value ? ParseBool(value) : std::optional<bool>(true);
      if (!b) return "invalid boolean value \"" + std::string(value) + "\" for -" + name + ": parse error";
      *BoolTarget(o, name) = *b;
      return "";
    }
    case Kind::kInt: {
      const auto n = ParseInt(value);
      if (!n) return "invalid value \"" + std::string(value) + "\" for flag -" + name + ": parse error";
      o.port = *n;
      return "";
    }
    default:
      *TextTarget(o, name) = value;
      return "";
  }
}

// getopt keeps global state; one parse at a time.
std::mutex g_getopt_mutex;

}  // namespace

std::string UsageText(const std::string& program) {
  std::string out;
  out += "Brenlo Installer\n\nUsage:\n";
  out += "  " + program + " [--ip <ip>] [--port <port>] [--login <login>] [--password <password>] [--no-tls]\n";
  out += "  " + program + " --answers <file.brenlocfg> [--answers-password <pw>]\n\n";
  out += std::string("Ход установки пишется в консоль и в ") + kDefaultLogFile + " (см. --log-file, --verbose).\n\n";
  out += "Without arguments: HTTPS on 0.0.0.0:8088, login \"admin\", auto-generated password (printed below).\n";
  out += "With --answers: no web UI — installs straight from the saved configuration.\n\n";
  for (const auto& spec : kSpecs) {
    if (spec.kind == Kind::kHelp) continue;
    out += "  -" + std::string(spec.name);
    if (spec.kind == Kind::kText) out += " string";
    if (spec.kind == Kind::kInt) out += " int";
    out += "\n    \t" + std::string(spec.help);
    if (spec.default_text) out += " (default " + std::string(spec.default_text) + ")";
    out += "\n";
  }
  return out;
}

ParseOutcome ParseOptions(const std::vector<std::string>& args, const std::string& program) {
  std::vector<std::string> storage;
  storage.push_back(program);
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  std::vector<option> longopts;
  for (const auto& spec : kSpecs) {
    const bool takes_value = spec.kind == Kind::kText || spec.kind == Kind::kInt;
    // Booleans take optional_argument, so only "=value" gives them a value; the next argument is
    // never taken as their value.
    longopts.push_back(option{spec.name, takes_value ? required_argument : optional_argument, nullptr, 0});
  }
  longopts.push_back(option{nullptr, 0, nullptr, 0});

  auto fail = [&](const std::string& line) { return ParseOutcome{std::nullopt, 2, line + "\n" + UsageText(program)}; };

  std::lock_guard lock(g_getopt_mutex);
  Options options;
  optind = 0;  // full re-initialisation of glibc's parser
  // With opterr 0, getopt prints nothing itself; every error is reported through its return value
  // and turned into a message below.
  opterr = 0;
  for (;;) {
    // Records where this option starts before getopt moves optind past it. In the first round
    // optind is still 0, although scanning starts at 1.
    const int next = optind == 0 ? 1 : optind;
    // "+": stop at the first non-option; ":": a missing value is reported as ':'.
    const int c = getopt_long_only(static_cast<int>(storage.size()), argv.data(), "+:", longopts.data(), nullptr);
    if (c == -1) break;
    // Identified by the name as written: getopt would also take unique prefixes
    // ("-pass"), which are not options here.
    const std::string_view written = WrittenName(storage[static_cast<size_t>(next)]);
    const OptionSpec* spec = FindSpec(written);
    // Example: getopt accepts "-pass=x" as a unique prefix of "password", but its written name
    // "pass" is not in the table, so it is rejected here.
    if (spec == nullptr || c == '?') return fail("flag provided but not defined: -" + std::string(written));
    if (c == ':') return fail("flag needs an argument: -" + std::string(spec->name));
    if (spec->kind == Kind::kHelp) return ParseOutcome{std::nullopt, 0, UsageText(program)};
    if (std::string error = Apply(options, *spec, optarg); !error.empty()) return fail(error);
    // Marks every argument the option used: one position for "--password=x", two for "--password
    // x". Subtracting one turns the argv index, where the program path is at 0, into the index in
    // args.
    if (written == "password" || written == "answers-password") {
      for (int i = next; i < optind; ++i) options.secret_args.insert(static_cast<size_t>(i - 1));
    }
  }
  // Everything from the first non-option onwards is returned unparsed in rest.
  for (size_t i = static_cast<size_t>(optind); i < storage.size(); ++i) options.rest.push_back(storage[i]);
  return ParseOutcome{std::move(options), 0, ""};
}

}  // namespace brenlo::cli
