// The removal of one component from an installed node: its units stopped and disabled,
// its program folders and nginx locations deleted, its configuration and data kept
// unless a purge is asked for, nginx reloaded.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace brenlo::install::components {

// One progress message, already formatted.
using ProgressFn = std::function<void(const std::string&)>;

// Where the removal acts; tests point it at a temporary tree and record the commands.
struct RemovalHost {
  // Put in front of every path of the node (empty: the node's own "/").
  std::string root;
  // Runs one command without a shell; what it printed (standard error included) and
  // how it ended. Unset: the node's own programs.
  std::function<Status(const std::vector<std::string>&, std::string& output)> run;
};

// Removes the component `id`. Refused with nothing touched when the id is unknown
// ("неизвестный компонент: ID"), the component is required ("компонент ID
// обязателен и не может быть удалён") or not removable, or none of its paths is on
// the node ("компонент ID не установлен на этом узле — удалять нечего"). Unit commands and the nginx reload may fail
// without failing the removal; a path that cannot be deleted stops it
// ("remove PATH: reason"). `progress` may be unset.
Status RemoveComponent(std::string_view id, bool purge, const ProgressFn& progress, const RemovalHost& host = {});

// Whether a removal without purge keeps the catalog path: configuration and data under
// /etc or /var, but not nginx's locations.
bool KeptWithoutPurge(std::string_view path);

}  // namespace brenlo::install::components
