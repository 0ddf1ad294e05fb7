// The start-up of the program: choose the run mode, detach into a service unit when
// possible, otherwise create the wizard server, print the access banner and serve.
#pragma once

#include <functional>
#include <iostream>
#include <optional>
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

}  // namespace brenlo::cli
