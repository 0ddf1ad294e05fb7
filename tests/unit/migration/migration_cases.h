// Shared runner for the table-driven migration tests: each case is a state given as
// JSON (merged into an empty record) and the exact changes the migration must make.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install/migration.h"
#include "wizard/json_codec.h"
#include "wizard/state.h"

namespace brenlo::install::testing {

struct MigrationCase {
  std::string name;
  std::string input;    // JSON merged into an empty state
  std::string changes;  // JSON laid over the input's encoding: what must differ after
};

// Lays `patch` over `base`: objects merge key by key, anything else (null included)
// replaces. A key written as "=name" replaces the whole value of "name" (for maps).
inline void Overlay(wizard::Json& base, const wizard::Json& patch) {
  if (!patch.is_object() || !base.is_object()) {
    base = patch;
    return;
  }
  for (const auto& [key, value] : patch.items()) {
    if (!key.empty() && key.front() == '=') {
      base[key.substr(1)] = value;
    } else {
      Overlay(base[key], value);
    }
  }
}

inline wizard::Json MustParse(const std::string& text) {
  auto parsed = wizard::ParseJson(text);
  EXPECT_TRUE(parsed.ok()) << parsed.error() << " in " << text;
  return parsed.ok() ? *parsed : wizard::Json::object();
}

// Runs the case twice: the first run must make exactly the listed changes (plus the
// firewall module, which every installation gets), the second none at all.
inline void RunMigrationCase(const MigrationCase& c) {
  SCOPED_TRACE(c.name);
  wizard::StateData state;
  const Status decoded = wizard::MergeJson(MustParse(c.input), state);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  wizard::Json expected = wizard::ToJson(state);
  Overlay(expected, MustParse(R"({"components":{"firewall":true}})"));
  Overlay(expected, MustParse(c.changes));

  migrateToLegacyLocked(state);
  const wizard::Json first = wizard::ToJson(state);
  EXPECT_EQ(first, expected) << "difference: " << wizard::Json::diff(expected, first).dump();

  migrateToLegacyLocked(state);
  const wizard::Json second = wizard::ToJson(state);
  EXPECT_EQ(second, first) << "second run changed: " << wizard::Json::diff(first, second).dump();
}

inline void RunMigrationCases(const std::vector<MigrationCase>& cases) {
  for (const auto& c : cases) RunMigrationCase(c);
}

}  // namespace brenlo::install::testing
