// The start-up of the program: choose the run mode, detach into a service unit when
// possible, otherwise create the wizard server, print the access banner and serve.
#pragma once

#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/detach.h"
#include "common/file_tree.h"
#include "common/result.h"
#include "server/config.h"

namespace brenlo::cli {

// The build version, e.g. "0.1.0+20261215.0c7ab1b".
const char* BuildVersion();

struct HeadlessRequest {
  std::string answers_path;
  std::string answers_password;
  std::string components;
  std::string log_file;
};

// What start-up needs from the world; tests replace any of it.
struct Platform {
  std::ostream* out = &std::cout;
  std::ostream* err = &std::cerr;
  std::function<std::optional<std::string>(const std::string&)> getenv;
  std::function<void(const std::string&, const std::string&)> setenv;
  std::function<void(const std::string&)> unsetenv;
  // One line of standard input (without its line end); nothing at its end.
  std::function<std::optional<std::string>()> read_input_line;
  // Overwrites the arguments at these positions (after the program path) in the
  // process's own argument memory, so that the process list no longer shows them.
  std::function<void(const std::set<size_t>&)> hide_args;
  std::function<bool()> can_detach;
  std::function<bool()> unit_active;
  std::function<Status(const DetachRequest&)> detach;
  std::function<std::vector<std::string>()> local_ipv4s;
  std::function<Status(const std::vector<std::string>&)> component;
  std::function<Status(const HeadlessRequest&)> headless;
  std::function<Result<FileTree>()> web_root;
  // Fills the payload fields of the server configuration (module source archives, the
  // updater script, the firewall tool); when unset they stay empty.
  std::function<void(server::Config&)> payloads;
  // Creates the server; the returned function serves until serving fails.
  std::function<Result<std::function<Status()>>(server::Config)> new_server;
};

// The real platform: the machine's environment, systemd, the embedded payloads and the
// wizard server.
Platform RealPlatform();

// Runs the program with the arguments after the program path; returns the exit status.
int Main(const std::vector<std::string>& args, const std::string& program, Platform& platform);

// Environment variables that carry the passwords instead of the command line, where
// other local users could read them in the process list.
inline constexpr char kPasswordEnv[] = "BRENLO_INSTALLER_PASSWORD";
inline constexpr char kAnswersPasswordEnv[] = "BRENLO_INSTALLER_ANSWERS_PASSWORD";

// Gives the process's argument memory to hide_args of the real platform; main calls
// it before anything else.
void RememberArgs(int argc, char** argv);

}  // namespace brenlo::cli
