// The command line of the installer: options with one or two leading dashes, a value
// after "=" or as the next argument, booleans given bare (or "=true"/"=false"),
// parsing stops at the first argument that is not an option.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace brenlo::cli {

inline constexpr char kDefaultLogFile[] = "/var/log/brenlo-installer.log";

struct Options {
  std::string ip = "0.0.0.0";
  std::int64_t port = 8088;
  std::string login = "admin";
  std::string password;
  bool no_tls = false;
  std::string answers;
  std::string answers_password;
  std::string components;
  bool verbose = false;
  bool no_detach = false;
  std::string log_file = kDefaultLogFile;

  // Arguments after the last option (parsing stopped there).
  std::vector<std::string> rest;
  // Positions (in the argument list given to ParseOptions) of the arguments that
  // carried a password (--password, --answers-password), so that they can be wiped
  // from the process list and the detached copy started without them.
  std::set<size_t> secret_args;
};

struct ParseOutcome {
  std::optional<Options> options;  // set when parsing succeeded
  int exit_status = 0;             // otherwise: 0 for a help request, 2 for an error
  std::string message;             // what goes to standard error in that case
};

// Parses the arguments after the program path. `program` is shown in the usage text.
ParseOutcome ParseOptions(const std::vector<std::string>& args, const std::string& program);

// The usage text followed by the per-option listing.
std::string UsageText(const std::string& program);

}  // namespace brenlo::cli
