// The component command of the real binary, from the outside: exit statuses, what goes
// to standard output and what to standard error. Only actions that cannot change the
// machine run here (the node tests remove and install components in the sandbox).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/subprocess.h"
#include "wizard/json_text.h"

namespace brenlo::blackbox {
namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// The binary with these arguments after "component"; its two streams apart.
Outcome Component(const std::vector<std::string>& args) {
  std::string quoted;
  for (const std::string& arg : args) quoted += " '" + arg + "'";
  const std::string command = std::string("'") + BRENLO_INSTALLER_BINARY + "' component" + quoted;
  Outcome o;
  Collected out = RunCollect({"bash", "-c", command + " 2>/dev/null; echo \"exit:$?\""});
  o.out = out.out;
  const size_t marker = o.out.rfind("exit:");
  if (marker != std::string::npos) {
    o.status = std::stoi(o.out.substr(marker + 5));
    o.out.erase(marker);
  }
  o.err = RunCollect({"bash", "-c", command + " 2>&1 >/dev/null"}).out;
  return o;
}

TEST(ComponentCommandBinary, UsageErrorsExitOneWithTheMessageOnStandardError) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "✗ usage: component <list|plan|install|remove> [id] [--purge]\n"},
      {{"plan"}, "✗ usage: component plan <id>\n"},
      {{"install"}, "✗ usage: component install <id>\n"},
      {{"remove"}, "✗ usage: component remove <id> [--purge]\n"},
      {{"upgrade", "wg-admin"}, "✗ неизвестное действие: upgrade\n"},
      {{"plan", "nosuch"}, "✗ неизвестный компонент: nosuch\n"},
      {{"install", "firewall"}, "✗ компонент firewall не поддерживает установку через менеджер\n"},
      {{"remove", "main-admin"}, "✗ компонент main-admin обязателен и не может быть удалён\n"},
  };
  for (const auto& [args, error] : cases) {
    SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
    const Outcome o = Component(args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, error);
    EXPECT_EQ(o.out, "");
  }
}

TEST(ComponentCommandBinary, ListAndPlanPrintJSONAndExitZero) {
  const Outcome listed = Component({"list", "extra"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.err, "");
  Result<wizard::Json> all = wizard::ParseJson(listed.out);
  ASSERT_TRUE(all.ok()) << listed.out;
  std::vector<std::string> ids;
  for (const wizard::Json& entry : *all) ids.push_back(entry["id"].get<std::string>());
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"brenlo-auth", "cluster-agent", "firewall", "main-admin", "server-admin",
                                           "web-admin", "wg-admin"}));

  const Outcome plan = Component({"plan", "firewall"});
  EXPECT_EQ(plan.status, 0);
  Result<wizard::Json> firewall = wizard::ParseJson(plan.out);
  ASSERT_TRUE(firewall.ok()) << plan.out;
  EXPECT_FALSE((*firewall)["installable"].get<bool>());
  EXPECT_EQ((*firewall)["units"], wizard::Json({"fwadmin.service", "firewall-sync.service"}));
  EXPECT_TRUE(plan.out.ends_with("}\n"));
}

}  // namespace
}  // namespace brenlo::blackbox
