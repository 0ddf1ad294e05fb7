// The component catalog: lookups, what may be installed on its own, and the JSON the
// operator reads from `component list` and `component plan`.
#include <gtest/gtest.h>

#include "install/components/catalog.h"

namespace brenlo::install::components {
namespace {

// Serialises to a compact string, so the tests compare exact key order and spacing.
std::string Dump(const ComponentPlan& plan) { return ComponentPlanJson(plan).dump(); }

// Lookup is by exact id. Case, trailing spaces and underscores all miss. The catalog must hold
// exactly 7 entries, so adding a component means changing the count below.
TEST(ComponentCatalog, LooksUpIdsExactly) {
  ASSERT_NE(FindComponent("wg-admin"), nullptr);
  EXPECT_EQ(FindComponent("wg-admin")->name, "WireGuard Admin");
  for (const char* id : {"Wg-Admin", "wg-admin ", "", "wg_admin", "wgadmin"}) {
    EXPECT_EQ(FindComponent(id), nullptr) << id;
  }
  EXPECT_EQ(ComponentCatalog().size(), 7u);
}

TEST(ComponentCatalog, JSONKeepsKeyOrderWritesEmptyListsAsNullAndLeavesOutEmptyNotes) {
  // The expected string fixes the field order from id through notes. Empty apt_packages and
  // dependencies come out as null, not [].
  EXPECT_EQ(Dump(*FindComponent("main-admin")),
            R"j({"id":"main-admin","name":"Main Admin","required":true,"installable":true,"removable":false,)j"
            R"j("apt_packages":null,"ports":["443/tcp (nginx /main/, общий)"],"units":["main-admin.service"],)j"
            R"j("files":["/opt/main-admin","/etc/main-admin","/var/lib/main-admin",)j"
            R"j("/etc/nginx/brenlo-services.d/main.conf"],"dependencies":null,"source":"built from embedded source",)j"
            R"j("notes":"обязательный control plane платформы — не удаляется"})j");
  // web-admin has no notes, so that key is left out entirely. step is not part of the JSON either.
  const wizard::Json web = ComponentPlanJson(*FindComponent("web-admin"));
  EXPECT_FALSE(web.contains("notes"));
  EXPECT_FALSE(web.contains("step"));
  EXPECT_EQ(web["dependencies"], wizard::Json({"firewall", "brenlo-auth"}));
  // firewall is listed but not installable. Its units keep catalog order, and having no ports
  // gives null.
  const wizard::Json firewall = ComponentPlanJson(*FindComponent("firewall"));
  EXPECT_FALSE(firewall["installable"].get<bool>());
  EXPECT_EQ(firewall["units"], wizard::Json({"fwadmin.service", "firewall-sync.service"}));
  EXPECT_TRUE(firewall["ports"].is_null());
}

// The unit and the first two files are checked by position, so reordering the agent's catalog
// entry breaks this test.
TEST(ComponentCatalog, TheClusterAgentNamesWhatItsStepInstalls) {
  const ComponentPlan& agent = *FindComponent("cluster-agent");
  EXPECT_EQ(agent.units, std::vector<std::string>{"brenlo-cluster-agent.service"});
  EXPECT_EQ(agent.files[0], "/usr/local/bin/brenlo-cluster-agent");
  EXPECT_EQ(agent.files[1], "/etc/brenlo-cluster");
  // The panels' drop-ins that point them at the agent go with it.
  EXPECT_NE(std::find(agent.files.begin(), agent.files.end(), "/etc/systemd/system/wg-admin.service.d/cluster.conf"),
            agent.files.end());
}

// FindInstallable gives two distinct errors: one for an unknown id (matched exactly, so
// "Web-Admin" is unknown) and one for a known component that is not installable. On success the
// plan must also carry a non-empty step.
TEST(ComponentCatalog, OnlyInstallableComponentsWithAStepMayBeInstalledAlone) {
  struct Case {
    std::string id;
    std::string error;  // "" when installable
  } cases[] = {
      {"wg-admin", ""},
      {"main-admin", ""},
      {"cluster-agent", ""},
      {"firewall", "компонент firewall не поддерживает установку через менеджер"},
      {"nosuch", "неизвестный компонент: nosuch"},
      {"Web-Admin", "неизвестный компонент: Web-Admin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Result<const ComponentPlan*> plan = FindInstallable(c.id);
    // An empty string stands for success, so one comparison covers both outcomes.
    EXPECT_EQ(plan ? "" : plan.error(), c.error);
    if (plan) {
      EXPECT_FALSE((*plan)->step.empty());
    }
  }
}

}  // namespace
}  // namespace brenlo::install::components
