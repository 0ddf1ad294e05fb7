// The base steps (users, harden, system, ufw) rendered for representative states:
// every script passes bash -n and shellcheck, holds the lines its state calls for, and
// values that a format without escaping cannot carry are refused naming the field.
#include <gtest/gtest.h>

#include <regex>

#include "step_render_support.h"
#include "wizard/json_codec.h"

namespace brenlo::install::testing {
namespace {

using wizard::List;
using wizard::OSUser;
using wizard::StateData;

StateData WithUsers(List<OSUser> users) {
  StateData s;
  s.users = std::move(users);
  return s;
}

TEST(UsersStep, AccountsPasswordsSudoAndKeys) {
  const StateData s = WithUsers({OSUser{.username = "ops", .password = "S3cret pass", .sudoer = true,
                                        .ssh_key = "ssh-ed25519 AAAAC3Nza ops@laptop"},
                                 OSUser{.username = "john.doe", .password = "x", .shell = "/bin/zsh", .sudoer = true},
                                 OSUser{.username = "keyonly", .ssh_key = "ssh-ed25519 BBBB k"}});
  const Rendered r = RenderStep(s, "users");
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  EXPECT_EQ(ScriptProblems(r.script), "") << r.script;
  EXPECT_TRUE(Contains(r.script, "useradd -m -s '/bin/bash' \"$user\"")) << "default shell";
  EXPECT_TRUE(Contains(r.script, "useradd -m -s '/bin/zsh' \"$user\""));
  // Passwords reach chpasswd on its standard input only.
  EXPECT_TRUE(Contains(r.script, "printf '%s:%s\\n' \"$user\" 'S3cret pass' | chpasswd"));
  EXPECT_FALSE(std::regex_search(r.script, std::regex("chpasswd[^\\n]*S3cret")));
  // sudo ignores drop-ins with a dot in their name.
  EXPECT_TRUE(Contains(r.script, "grant_sudo \"$user\" 'ops'"));
  EXPECT_TRUE(Contains(r.script, "grant_sudo \"$user\" 'john_2e_doe'"));
  EXPECT_TRUE(Contains(r.script, "install_key \"$user\" 'ssh-ed25519 AAAAC3Nza ops@laptop'"));
  EXPECT_TRUE(Contains(r.script, "no password for $user: login by SSH key only"));
  EXPECT_TRUE(Contains(r.script, "log \"Users setup done\""));
}

TEST(UsersStep, RefusesValuesTheFormatsCannotCarry) {
  struct Case {
    OSUser user;
    std::string error;
  } cases[] = {
      {{.username = "root;id"}, "users[0].username: \"root;id\" is not a valid account name"},
      {{.username = "-rf"}, "users[0].username: \"-rf\" is not a valid account name"},
      {{.username = "Admin"}, "users[0].username: \"Admin\" is not a valid account name"},
      {{.username = "ok", .password = "pw\nroot:owned"}, "users[0].password: holds a line break or control character"},
      {{.username = "ok", .password = "pa:ss"}, "users[0].password: holds a colon, which chpasswd cannot take"},
      {{.username = "ok", .ssh_key = "ssh-ed25519 A\nssh-ed25519 B evil"},
       "users[0].ssh_key: holds a line break or control character"},
  };
  for (const Case& c : cases) {
    const Rendered r = RenderStep(WithUsers({c.user}), "users");
    ASSERT_FALSE(r.status.ok()) << c.error;
    EXPECT_EQ(r.status.error().substr(0, c.error.size()), c.error);
    EXPECT_EQ(r.script, "") << "nothing may render for a refused value";
  }
}

TEST(HardenStep, SSHStaysReachable) {
  StateData s;
  s.ufw.ssh_allowed = {"198.51.100.0/24", "2001:db8::1"};
  s.ufw.auto_allow_current_ssh = true;
  s.ufw.disable_ipv6 = true;
  Rendered r = RenderStep(s, "harden");
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  EXPECT_EQ(ScriptProblems(r.script), "") << r.script;
  EXPECT_TRUE(Contains(r.script, "allow_ssh_from '198.51.100.0/24' ssh-allowed"));
  EXPECT_TRUE(Contains(r.script, "allow_ssh_from '2001:db8::1' ssh-allowed"));
  EXPECT_TRUE(Contains(r.script, "client=${SSH_CONNECTION:-}"));
  EXPECT_TRUE(Contains(r.script, "ufw show added"));
  EXPECT_TRUE(Contains(r.script, "allow_ssh_everywhere ssh-fallback"));
  EXPECT_TRUE(Contains(r.script, "\ndisable_ipv6\n"));

  s = StateData{};
  s.ufw.open_ssh_to_world = true;
  r = RenderStep(s, "harden");
  EXPECT_TRUE(Contains(r.script, "allow_ssh_everywhere ssh-open"));
  EXPECT_FALSE(Contains(r.script, "allow_ssh_everywhere ssh-fallback"));
  EXPECT_FALSE(Contains(r.script, "\ndisable_ipv6\n"));

  s.ufw.ssh_allowed = {"10.0.0.0/33"};
  r = RenderStep(s, "harden");
  EXPECT_EQ(r.status.error(), "ufw.ssh_allowed[0]: \"10.0.0.0/33\" has an invalid prefix length");
}

TEST(SystemStep, IdentityNetplanAndTuning) {
  StateData s;
  s.system.hostname = "node1";
  s.system.timezone = "Europe/Moscow";
  s.system.netplan_enabled = true;
  s.system.netplan_iface = "ens3";
  s.system.netplan_mac = "52:54:00:12:34:56";
  s.system.netplan_address = "203.0.113.10/24";
  s.system.netplan_gateway = "203.0.113.1";
  s.system.netplan_dns = {"1.1.1.1", "8.8.8.8"};
  const Rendered r = RenderStep(s, "system");
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  EXPECT_EQ(ScriptProblems(r.script), "") << r.script;
  EXPECT_TRUE(Contains(r.script, "netplan_file=/etc/netplan/60-installer-'ens3'.yaml"));
  EXPECT_TRUE(Contains(r.script, "    \"ens3\":\n      match:\n        macaddress: \"52:54:00:12:34:56\"\n"));
  EXPECT_TRUE(Contains(r.script, "          - \"1.1.1.1\"\n          - \"8.8.8.8\"\nNETPLAN\n"));
  EXPECT_TRUE(Contains(r.script, "MTU=1400\n"));
  EXPECT_TRUE(Contains(r.script, "apt_wait_locks()")) << "the shell library comes with apt-get";
  EXPECT_TRUE(Contains(r.script, " golang-go libqrencode4\n")) << "the report's QR codes need the library";

  struct Case {
    std::string field, value, error;
  } cases[] = {
      {"hostname", "node 1", "system.hostname: \"node 1\" is not a valid host name"},
      {"hostname", "a.-b", "system.hostname: \"a.-b\" is not a valid host name"},
      {"netplan_iface", "eth0;id", "system.netplan_iface: \"eth0;id\" is not a valid network interface name"},
      {"netplan_iface", "../../x", "system.netplan_iface: \"../../x\" is not a valid network interface name"},
      {"netplan_address", "300.1.1.1/24", "system.netplan_address: \"300.1.1.1/24\" is not an IPv4 or IPv6"},
      {"timezone", "UTC\nX", "system.timezone: holds a line break or control character"},
  };
  for (const Case& c : cases) {
    StateData bad = s;
    wizard::Json system = wizard::ToJson(bad.system);
    system[c.field] = c.value;
    ASSERT_TRUE(wizard::MergeJson(system, bad.system).ok());
    const Rendered refused = RenderStep(bad, "system");
    ASSERT_FALSE(refused.status.ok()) << c.field;
    EXPECT_EQ(refused.status.error().substr(0, c.error.size()), c.error);
  }
}

TEST(UFWStep, SSHSafetyInstallerPortAndVPNBlocks) {
  struct Case {
    std::string name;
    bool auto_allow, open_world;
    std::vector<std::string> allowed;
    std::int64_t installer_port;
    bool tcp, udp;
    std::vector<std::string> want, absent;
  } cases[] = {
      {"auto-allow without a client keeps SSH open", true, false, {}, 0, false, false,
       {"current SSH client IP not detected (installer runs detached)", "allow_ssh_everywhere ssh-fallback"},
       {"brenlo-installer", "BRENLO-OPENVPN RULES"}},
      {"no source at all still keeps SSH open", false, false, {}, 0, false, false,
       {"no address may reach SSH (auto-allow off, no allowed sources)", "allow_ssh_everywhere ssh-fallback"}, {}},
      {"open to the world", false, true, {}, 8088, false, false,
       {"allow_ssh_everywhere ssh-open", "ufw allow 8088/tcp comment brenlo-installer"},
       {"client=${SSH_CLIENT"}},
      {"allowed sources own the installer port", false, false, {"198.51.100.7"}, 9443, false, false,
       {"allow_ssh_from '198.51.100.7' ssh-allowed",
        "ufw allow from '198.51.100.7' to any port 9443 proto tcp comment brenlo-installer"},
       {"ufw allow 9443/tcp"}},
      {"only the UDP listener", false, false, {"198.51.100.7"}, 0, false, true,
       {"-A BRENLO-OPENVPN-NAT -s %s -o %s -j MASQUERADE\\n' '10.9.0.0/24'", "BRENLO-MSS-CLAMP"},
       {"'10.8.0.0/24'"}},
  };
  for (const Case& c : cases) {
    StateData s;
    s.components.vpn_server = true;
    s.ufw.auto_allow_current_ssh = c.auto_allow;
    s.ufw.open_ssh_to_world = c.open_world;
    for (const auto& a : c.allowed) s.ufw.ssh_allowed.push_back(a);
    s.installer_port = c.installer_port;
    s.vpn_components.openvpn_tcp = c.tcp;
    s.vpn_components.openvpn_udp = c.udp;
    const Rendered r = RenderStep(s, "ufw");
    ASSERT_TRUE(r.status.ok()) << c.name << ": " << r.status.error();
    EXPECT_EQ(ScriptProblems(r.script), "") << c.name << "\n" << r.script;
    for (const auto& want : c.want) EXPECT_TRUE(Contains(r.script, want)) << c.name << ": " << want << "\n" << r.script;
    for (const auto& absent : c.absent) EXPECT_FALSE(Contains(r.script, absent)) << c.name << ": " << absent;
  }
}

// The NAT source and the clients' network come from one normalisation: the netmask
// counts, a prefix written into the network counts, an empty network falls back.
TEST(UFWStep, OpenVPNNetworksFollowTheNetmask) {
  StateData s;
  s.components.vpn_server = true;
  s.ufw.open_ssh_to_world = true;
  s.vpn_components.openvpn_tcp = true;
  s.vpn_components.openvpn_udp = true;
  s.openvpn_tcp.network = "10.20.30.40";
  s.openvpn_tcp.netmask = "255.255.0.0";
  s.openvpn_udp.network = "";
  const Rendered r = RenderStep(s, "ufw");
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  EXPECT_TRUE(Contains(r.script, "MASQUERADE\\n' '10.20.0.0/16'"));
  EXPECT_TRUE(Contains(r.script, "MASQUERADE\\n' '10.9.0.0/24'"));
}

}  // namespace
}  // namespace brenlo::install::testing
