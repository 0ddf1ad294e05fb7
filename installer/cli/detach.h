// Moving the wizard into a transient systemd service unit so that an installation
// survives the loss of the operator's SSH session.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/result.h"

namespace brenlo::cli {

inline constexpr char kUnitName[] = "brenlo-installer";
inline constexpr char kDetachedEnv[] = "BRENLO_INSTALLER_DETACHED";
// The copy in the unit finds its secrets (the web password, the repository
// password) in the file this variable names; they never stand on a command line or
// in the unit's environment, which every local user can read.
inline constexpr char kHandoverEnv[] = "BRENLO_INSTALLER_HANDOVER";

struct DetachSettings {
  std::string systemd_dir = "/run/systemd/system";  // exists when systemd is the service manager
  std::string handover_dir = "/run/brenlo-installer";
  std::string self_exe;  // empty: the running executable
};

struct DetachRequest {
  std::vector<std::string> args;          // the copy's arguments (without any password)
  std::vector<std::string> env_names;     // passed to the unit when set and not empty
  std::vector<std::string> secret_names;  // likewise, but through the handover file
  std::string password;                   // the web password the copy must use
};

// True when systemd-run is on the search path and systemd runs the machine.
bool CanDetach(const DetachSettings& settings = {});

// True when the installer's unit is active now.
bool UnitActive();

// Starts the copy in the unit. On failure nothing is left behind.
Status Detach(const DetachRequest& request, const DetachSettings& settings = {});

struct Handover {
  std::string password;
  std::map<std::string, std::string> secrets;  // environment name -> value
};

// Reads and deletes the handover file; the copy calls it once at start.
Result<Handover> TakeHandover(const std::string& path);

}  // namespace brenlo::cli
