// The administration modules that can be added to or removed from an installed node
// one at a time: what each consists of on the node (units, paths, ports), whether it
// may be installed or removed on its own, and the install step that puts it there.
// A fixed table, built once and never changed while the program runs.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "wizard/json_text.h"

namespace brenlo::install::components {

struct ComponentPlan {
  std::string id;
  std::string name;
  bool required = false;     // part of every node: never removed
  bool installable = false;  // may be installed through the component command
  bool removable = false;    // shown to the operator; removal itself checks `required`
  std::vector<std::string> apt_packages;
  std::vector<std::string> ports;  // as text for the operator
  std::vector<std::string> units;  // stopped and disabled by a removal
  std::vector<std::string> files;  // deleted by a removal (configuration and data only with purge)
  std::vector<std::string> dependencies;  // shown, not enforced
  std::string source;
  std::string notes;  // left out of the JSON when empty
  std::string step;   // the install step that installs it; not part of the JSON
};

// Every component by id.
const std::map<std::string, ComponentPlan, std::less<>>& ComponentCatalog();

// The entry of exactly this id (case-sensitive), or null.
const ComponentPlan* FindComponent(std::string_view id);

// Whether the component may be installed on its own: "неизвестный компонент: ID",
// "компонент ID не поддерживает установку через менеджер".
Result<const ComponentPlan*> FindInstallable(std::string_view id);

// The entry as the operator sees it: keys in declaration order, an empty list as
// null, no "notes" when there are none, no step.
wizard::Json ComponentPlanJson(const ComponentPlan& plan);

}  // namespace brenlo::install::components
