/*
 * Carries out the removal of one component. RemoveComponent checks the catalog entry and that some
 * of its paths are on the node, then stops and disables each unit and deletes or keeps each listed
 * path. It finishes by reloading systemd and nginx. The Removal helper binds the progress callback
 * and the host, so each command goes to the host's runner or to RunCollect, and each path gets the
 * host root in front. Only a failed delete stops the removal; unit and reload commands are
 * best-effort.
 */
#include "install/components/removal.h"

#include <filesystem>
#include <system_error>

#include "common/subprocess.h"
#include "install/components/catalog.h"

namespace brenlo::install::components {
namespace {

// systemctl stop may wait for a slow unit; nothing here should hang the command.
constexpr int kCommandTimeLimitMs = 180'000;

Status RunOnNode(const std::vector<std::string>& argv, std::string& output) {
  // Standard error is merged into the same pipe, so the output carries the failure text; output is
  // capped at 64 KiB.
  Collected collected = RunCollect(argv, {.err = Stream::kToStdoutPipe}, 64 * 1024, kCommandTimeLimitMs);
  output = std::move(collected.out);
  return collected.status;
}

std::string LastLine(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  const size_t start = text.rfind('\n');
  return std::string(start == std::string_view::npos ? text : text.substr(start + 1));
}

class Removal {
 public:
  Removal(const ProgressFn& progress, const RemovalHost& host) : progress_(progress), host_(host) {}

  void Report(const std::string& message) const {
    if (progress_) progress_(message);
  }

  // Runs a command whose failure does not stop the removal; with `warn`, the failure is
  // reported with the command's last words.
  void Run(const std::vector<std::string>& argv, bool warn = false) const {
    std::string output;
    const Status status = host_.run ? host_.run(argv, output) : RunOnNode(argv, output);
    if (!status && warn) {
      const std::string said = LastLine(output);
      std::string command;
      // Joins argv with single spaces for the message, e.g. "systemctl reload nginx".
      for (const std::string& word : argv) command += (command.empty() ? "" : " ") + word;
      Report("WARNING: " + command + ": " + status.error() + (said.empty() ? "" : " (" + said + ")"));
    }
  }

  Status Delete(const std::string& path) const {
    std::error_code ec;
    // remove_all on a missing path removes nothing and sets no error, so paths already gone do not
    // stop the removal.
    std::filesystem::remove_all(host_.root + path, ec);
    if (ec) return Error{"remove " + path + ": " + ec.message()};
    return Status::Ok();
  }

 private:
  // References: a Removal lives only inside RemoveComponent, shorter than the arguments it refers
  // to.
  const ProgressFn& progress_;
  const RemovalHost& host_;
};

// A component counts as installed while any of its paths is left: after a removal
// without purge its configuration still is, so a later purge can take it.
bool AnyPathPresent(const ComponentPlan& plan, const std::string& root) {
  for (const std::string& path : plan.files) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link still counts as present; a lookup
    // error counts as absent.
    if (std::filesystem::symlink_status(root + path, ec).type() != std::filesystem::file_type::not_found && !ec) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool KeptWithoutPurge(std::string_view path) {
  // For example, "/etc/wg-admin" is kept, while "/etc/nginx/brenlo-services.d/wg-admin.conf" and
  // "/opt/wg-admin" are deleted.
  return (path.starts_with("/etc/") || path.starts_with("/var/")) && path.find("/nginx/") == std::string_view::npos;
}

Status RemoveComponent(std::string_view id, bool purge, const ProgressFn& progress, const RemovalHost& host) {
  const ComponentPlan* plan = FindComponent(id);
  if (plan == nullptr) return Error{"неизвестный компонент: " + std::string(id)};
  if (plan->required) return Error{"компонент " + plan->id + " обязателен и не может быть удалён"};
  if (!plan->removable) return Error{"компонент " + plan->id + " не может быть удалён через менеджер"};
  // Checked before any command runs, so removing twice without purge is refused only once every
  // path, kept ones included, is gone.
  if (!AnyPathPresent(*plan, host.root)) {
    return Error{"компонент " + plan->id + " не установлен на этом узле — удалять нечего"};
  }
  const Removal removal(progress, host);
  for (const std::string& unit : plan->units) {
    removal.Report("stop/disable " + unit);
    // Without warn, stop and disable failures pass silently, e.g. for a unit that is already gone.
    removal.Run({"systemctl", "stop", unit});
    removal.Run({"systemctl", "disable", unit});
  }
  for (const std::string& path : plan->files) {
    if (!purge && KeptWithoutPurge(path)) {
      removal.Report("keep " + path + " (без purge)");
      continue;
    }
    removal.Report("remove " + path);
    // Paths deleted before the failing one stay deleted, and the units stay stopped.
    if (Status deleted = removal.Delete(path); !deleted) return deleted;
  }
  removal.Run({"systemctl", "daemon-reload"});
  // Both nginx commands only warn; the reload is attempted even when the check fails.
  removal.Run({"nginx", "-t"}, true);
  removal.Run({"systemctl", "reload", "nginx"}, true);
  removal.Report("компонент " + plan->id + " удалён (purge=" + (purge ? "true" : "false") + ")");
  return Status::Ok();
}

}  // namespace brenlo::install::components
