// The answers file: every wizard answer in one JSON file, in the clear or sealed with
// a password, so a node can be configured again or installed without the browser.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "generate/random.h"
#include "wizard/json_text.h"
#include "wizard/state.h"

namespace brenlo::answers {

inline constexpr std::string_view kFileFormat = "brenlo-installer-answers";
inline constexpr std::int64_t kSchemaVersion = 1;
inline constexpr std::int64_t kSchemaMinCompatible = 1;
inline constexpr std::string_view kKdfName = "scrypt";

// The state as the file carries it: the whole encoding without navigation and runtime
// bookkeeping (current_step, completed_steps, installing, done, error, log_buf,
// report, installer_port), top-level keys in ascending byte order.
wizard::Json CleanedState(const wizard::Json& state);

// The file bytes for the state (read under its read lock). An empty password writes
// the state in the clear; otherwise it is sealed (see sealing.h). `random` supplies
// salt and nonce.
Result<std::string> Export(const wizard::State& state, std::string_view installer_version,
                           std::string_view password,
                           const generate::RandomReader& random = generate::ReadRandom);

// The state a file describes: fresh defaults with the file's answers merged over them
// and the runtime fields cleared. Errors are the operator texts of messages.h (the
// version text names the file's version), or "kdf: ...", "cipher: ...", "gcm: ...".
Result<wizard::StateData> ImportData(std::string_view file, std::string_view password);

// The same as a new State object, ready to replace the server's current one whole.
Result<std::unique_ptr<wizard::State>> Import(std::string_view file, std::string_view password);

}  // namespace brenlo::answers
