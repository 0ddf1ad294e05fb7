/*
 * Holds the two steps shared by foreground installs: unpacking the embedded payloads under the
 * payload root, with each progress line printed, and opening a journal that echoes to the console
 * and masks secrets. The headless and component runs both unpack first and open the journal
 * afterwards.
 */
#include "cli/console_install.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "install/payloads.h"

namespace brenlo::cli {

Status UnpackPayloads(const server::Config& config, std::ostream& out) {
  const Status unpacked = install::PrepareEmbeddedSources(config, install::PayloadTargets{config.payload_root},
                                                          [&out](std::string_view line) { out << line << "\n"; });
  if (!unpacked) return Error{"payloads: " + unpacked.error()};
  return Status::Ok();
}

std::unique_ptr<install::Journal> OpenConsoleJournal(const std::string& path, const server::Config& config,
                                                     std::ostream& out) {
  // The console is the only view of these runs: script output is always echoed.
  auto journal = std::make_unique<install::Journal>(install::JournalOptions{path, true, &out, &out});
  // The configuration's password is always masked; REPO_PASS is added only when it is set and not
  // empty.
  std::vector<std::string> secrets{config.password};
  if (const char* repo_pass = std::getenv("REPO_PASS"); repo_pass != nullptr && *repo_pass != '\0') {
    secrets.emplace_back(repo_pass);
  }
  journal->Redact(secrets);
  return journal;
}

}  // namespace brenlo::cli
