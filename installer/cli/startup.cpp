#include "cli/startup.h"

#include <tuple>

#include "cli/banner.h"
#include "cli/options.h"
#include "common/diag_log.h"
#include "generate/secrets.h"
#include "install/runner.h"
#include "install/template/template.h"

namespace brenlo::cli {
namespace {

// Variables that the detached copy needs from this environment: the repository login
// and the operator's SSH connection (the ufw step keeps that address allowed) go into
// the unit's environment, the repository password through the handover.
const std::vector<std::string> kPassedEnv = {"REPO_USER", "SSH_CONNECTION", "SSH_CLIENT",
                                             "BRENLO_ALLOW_UNCHECKED_RUNTIMES", "BRENLO_RUNTIME_SUMS",
                                             "BRENLO_EMBEDDED_RUNTIMES"};
const std::vector<std::string> kPassedSecrets = {"REPO_PASS"};

int Fatal(Platform& p, const std::string& message) {
  DiagLog(*p.err, message);
  return 1;
}

std::string FollowCommand(const Options& o) {
  return o.log_file.empty() ? "journalctl -u brenlo-installer -f" : "tail -f " + o.log_file;
}

std::vector<std::string> ArgsWithoutPassword(const std::vector<std::string>& args, const Options& o) {
  std::vector<std::string> kept;
  for (size_t i = 0; i < args.size(); ++i) {
    if (!o.secret_args.contains(i)) kept.push_back(args[i]);
  }
  return kept;
}

// A password given as "-" is the next line of standard input; one not given at all
// may come from its environment variable, which is removed once read.
Status ResolvePassword(Platform& p, std::string& password, const char* env_name, const char* option) {
  if (password == "-") {
    std::optional<std::string> line = p.read_input_line ? p.read_input_line() : std::nullopt;
    if (!line) return Error{std::string("--") + option + " -: no line on standard input"};
    password = *line;
  } else if (password.empty()) {
    if (auto value = p.getenv(env_name)) password = *value;
  }
  if (p.unsetenv) p.unsetenv(env_name);
  return Status::Ok();
}

AccessInfo Access(Platform& p, const Options& o, bool generated, bool masked) {
  return AccessInfo{BannerHost(o.ip, p.local_ipv4s()), o.port, o.no_tls, o.login,
                    masked ? kMaskedPassword : o.password, generated};
}

// Detaches when it should. Returns an exit status when this process is done.
std::optional<int> TryDetach(Platform& p, const std::vector<std::string>& args, const Options& o, bool generated) {
  if (o.no_detach || p.getenv(kDetachedEnv) == "1" || !p.can_detach()) return std::nullopt;
  std::ostream& out = *p.out;
  if (p.unit_active()) {
    out << "Установка уже идёт в фоне.\n";
    out << "Следить за ходом: " << FollowCommand(o) << "\n";
    return 0;
  }
  const DetachRequest request{ArgsWithoutPassword(args, o), kPassedEnv, kPassedSecrets, o.password};
  if (Status detached = p.detach(request); !detached) {
    *p.err << "предупреждение: не удалось отсоединиться (" << detached.error()
           << "); установка пойдёт в этом терминале и не переживёт его закрытия\n";
    return std::nullopt;
  }
  PrintAccess(out, Access(p, o, generated, false));
  out << "\nУстановщик работает в фоне и переживёт обрыв связи.\n";
  out << "Следить за ходом:  " << FollowCommand(o) << "\n";
  out << "Остановить:        systemctl stop brenlo-installer\n";
  return 0;
}

server::Config MakeConfig(Platform& p, const Options& o, FileTree web_root) {
  server::Config config;
  config.listen_addr = o.ip + ":" + std::to_string(o.port);
  config.login = o.login;
  config.password = o.password;
  config.version = BuildVersion();
  config.no_tls = o.no_tls;
  config.web_root = std::move(web_root);
  config.journal_path = o.log_file;
  config.verbose = o.verbose;
  if (p.payloads) p.payloads(config);
  // Test-only overrides: where the TLS files live and how long a request may take.
  if (auto dir = p.getenv("BRENLO_INSTALLER_TLS_DIR"); dir && !dir->empty()) config.tls_dir = *dir;
  if (auto ms = p.getenv("BRENLO_INSTALLER_READ_TIMEOUT_MS"); ms && !ms->empty()) {
    try {
      config.read_timeout = std::chrono::milliseconds(std::max(1L, std::stol(*ms)));
    } catch (const std::exception&) {
      // An unreadable override keeps the default.
    }
  }
  // Test-only overrides: where payloads are unpacked, where the progress file lives and
  // where the files of an earlier installation are looked for.
  if (auto root = p.getenv("BRENLO_INSTALLER_PAYLOAD_ROOT"); root && !root->empty()) config.payload_root = *root;
  if (auto root = p.getenv("BRENLO_INSTALLER_HOST_ROOT"); root && !root->empty()) config.host_root = *root;
  if (auto progress = p.getenv("BRENLO_INSTALLER_PROGRESS_PATH"); progress && !progress->empty()) {
    auto options = std::make_shared<install::RunnerOptions>();
    options->progress_path = *progress;
    config.runner_options = std::move(options);
  }
  return config;
}

// The detached copy receives its secrets through the handover file.
Status ReceiveHandover(Platform& p, Options& o) {
  const auto path = p.getenv(kHandoverEnv);
  if (!path || path->empty()) return Status::Ok();
  Result<Handover> handover = TakeHandover(*path);
  if (!handover) return handover.AsError();
  if (o.password.empty()) o.password = handover->password;
  for (const auto& [name, value] : handover->secrets) p.setenv(name, value);
  return Status::Ok();
}

int Serve(Platform& p, const Options& o, bool generated) {
  Result<FileTree> web_root = p.web_root();
  if (!web_root) return Fatal(p, "embed web: " + web_root.error());
  Result<std::function<Status()>> run = p.new_server(MakeConfig(p, o, std::move(*web_root)));
  if (!run) return Fatal(p, "init server: " + run.error());
  // A copy in the unit writes into the system journal: never the password in full there.
  PrintAccess(*p.out, Access(p, o, generated, p.getenv(kDetachedEnv) == "1"));
  p.out->flush();
  if (Status served = (*run)(); !served) return Fatal(p, "server: " + served.error());
  return 0;
}

}  // namespace

int Main(const std::vector<std::string>& args, const std::string& program, Platform& p) {
  if (!args.empty() && args[0] == "component") {
    const Status status = p.component(std::vector<std::string>(args.begin() + 1, args.end()));
    if (!status) {
      *p.err << "✗ " << status.error() << "\n";
      return 1;
    }
    return 0;
  }

  ParseOutcome parsed = ParseOptions(args, program);
  if (!parsed.options) {
    *p.err << parsed.message;
    return parsed.exit_status;
  }
  Options& o = *parsed.options;
  if (p.hide_args && !o.secret_args.empty()) p.hide_args(o.secret_args);
  if (Status templates = install::CheckTemplates(install::EmbeddedTemplates()); !templates) {
    return Fatal(p, "step templates: " + templates.error());
  }
  for (const auto& [password, env, option] : {std::tuple{&o.password, kPasswordEnv, "password"},
                                              std::tuple{&o.answers_password, kAnswersPasswordEnv, "answers-password"}}) {
    if (Status resolved = ResolvePassword(p, *password, env, option); !resolved) {
      *p.err << resolved.error() << "\n";
      return 2;
    }
  }

  if (!o.answers.empty()) {
    const Status status = p.headless({o.answers, o.answers_password, o.components, o.log_file});
    if (!status) {
      *p.err << "\n✗ Установка завершилась с ошибкой: " << status.error() << "\n";
      return 1;
    }
    *p.out << "\n✓ Установка завершена успешно\n";
    return 0;
  }

  if (o.port < 1 || o.port > 65535) {
    *p.err << "Error: port must be between 1 and 65535\n";
    return 1;
  }
  if (Status received = ReceiveHandover(p, o); !received) return Fatal(p, received.error());
  const bool generated = o.password.empty();
  if (generated) o.password = generate::Password(16);

  if (auto done = TryDetach(p, args, o, generated)) return *done;
  return Serve(p, o, generated);
}

}  // namespace brenlo::cli
