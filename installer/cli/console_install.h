// What the installs that run in the foreground without the web interface share (the
// headless install and the component command): the payloads unpacked as for the
// wizard's installation, and a journal that echoes every line to the console and masks
// the run's secrets.
#pragma once

#include <memory>
#include <ostream>

#include "common/result.h"
#include "install/journal.h"
#include "server/config.h"

namespace brenlo::cli {

// Unpacks the configuration's payloads under its payload root, reporting on `out`.
// Error: "payloads: ...".
Status UnpackPayloads(const server::Config& config, std::ostream& out);

// The journal at `path` with every script line on `out`, the configuration's password
// and the REPO_PASS variable's value masked in it.
std::unique_ptr<install::Journal> OpenConsoleJournal(const std::string& path, const server::Config& config,
                                                     std::ostream& out);

}  // namespace brenlo::cli
