// The two answers-file endpoints as plain functions from the request body to the
// answer, so the HTTP layer only routes and writes:
//   POST /api/config/export  {"password": "..."}        -> the file as a download
//   POST /api/config/import  {"data": base64, "password"} -> the new state
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wizard/state.h"

namespace brenlo::answers {

struct HttpAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Keeps a-z, A-Z, 0-9, '-', '.' and '_'; every other character (a whole UTF-8
// character, or one byte that is not valid UTF-8) becomes '-'; empty gives "node".
std::string sanitizeFilename(std::string_view name);

// "brenlo-config-<host>.brenlocfg", or "brenlo-installer-config.brenlocfg" when the
// trimmed host name is empty.
std::string AnswersFileName(std::string_view hostname);

// Exports the state; a body that does not decode means no password (a clear file).
HttpAnswer handleConfigExport(const wizard::State& state, std::string_view installer_version,
                              std::string_view body);

struct ImportAnswer {
  HttpAnswer answer;
  // On success: the imported state (current step "install") that must replace the
  // server's state object as a whole. Null on failure: the current state stays.
  std::unique_ptr<wizard::State> state;
};

ImportAnswer handleConfigImport(std::string_view body);

}  // namespace brenlo::answers
