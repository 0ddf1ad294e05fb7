#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "wizard/defaults.h"
#include "wizard/json_codec.h"
#include "wizard/state.h"

namespace brenlo::wizard {
namespace {

// A random source that hands out the given bytes in order, then fails.
generate::RandomReader Scripted(std::vector<unsigned char> bytes) {
  auto pos = std::make_shared<size_t>(0);
  return [bytes = std::move(bytes), pos](std::span<unsigned char> out) -> Status {
    if (*pos + out.size() > bytes.size()) return Error{"exhausted"};
    std::copy_n(bytes.begin() + static_cast<long>(*pos), out.size(), out.begin());
    *pos += out.size();
    return Status::Ok();
  };
}

TEST(Defaults, SubnetsComeFromTwoRandomBytesAndSkipRepeats) {
  // 0x03 -> second octet 0x13 = 19; a repeated candidate is drawn again.
  const auto subnets = ChooseVPNSubnets(Scripted({0x03, 0x8D, 0x03, 0x8D, 0xF0, 0x00, 0x2F, 0xFF}));
  EXPECT_EQ(subnets.wireguard_cidr, "172.19.141.1/24");
  EXPECT_EQ(subnets.openvpn_tcp_network, "172.16.0.0");
  EXPECT_EQ(subnets.openvpn_udp_network, "172.31.255.0");
}

TEST(Defaults, SubnetsFallBackTogether) {
  const VPNSubnets fallback{"10.66.67.1/24", "10.8.0.0", "10.9.0.0"};
  struct Case {
    std::string name;
    generate::RandomReader random;
  };
  const std::vector<Case> cases = {
      {"source fails at once", [](std::span<unsigned char>) -> Status { return Error{"no entropy"}; }},
      {"source fails on the third subnet", Scripted({1, 1, 2, 2})},
      {"64 colliding attempts", [](std::span<unsigned char> out) -> Status {
         std::fill(out.begin(), out.end(), 7);
         return Status::Ok();
       }},
  };
  for (const auto& c : cases) {
    const auto got = ChooseVPNSubnets(c.random);
    EXPECT_EQ(got.wireguard_cidr, fallback.wireguard_cidr) << c.name;
    EXPECT_EQ(got.openvpn_tcp_network, fallback.openvpn_tcp_network) << c.name;
    EXPECT_EQ(got.openvpn_udp_network, fallback.openvpn_udp_network) << c.name;
  }
}

TEST(Defaults, FreshRecordsHaveDistinctPrivateSubnets) {
  const std::regex host(R"(172\.(1[6-9]|2[0-9]|3[01])\.(\d{1,3})\.1/24)");
  const std::regex net(R"(172\.(1[6-9]|2[0-9]|3[01])\.(\d{1,3})\.0)");
  const StateData a = FreshStateData();
  const StateData b = FreshStateData();
  for (const StateData* s : {&a, &b}) {
    EXPECT_TRUE(std::regex_match(s->wireguard.address_cidr, host)) << s->wireguard.address_cidr;
    EXPECT_TRUE(std::regex_match(s->openvpn_tcp.network, net)) << s->openvpn_tcp.network;
    EXPECT_TRUE(std::regex_match(s->openvpn_udp.network, net)) << s->openvpn_udp.network;
    const std::string wg_net = s->wireguard.address_cidr.substr(0, s->wireguard.address_cidr.size() - 4) + "0";
    const std::set<std::string> distinct = {wg_net, s->openvpn_tcp.network, s->openvpn_udp.network};
    EXPECT_EQ(distinct.size(), 3u);
  }
  // Three independent 12-bit draws: equal triples would mean the source is not random.
  EXPECT_FALSE(a.wireguard.address_cidr == b.wireguard.address_cidr && a.openvpn_tcp.network == b.openvpn_tcp.network &&
               a.openvpn_udp.network == b.openvpn_udp.network);
}

TEST(Defaults, UnifiedSectionsCopyTheServiceDefaults) {
  const StateData s = FreshStateData();
  EXPECT_EQ(s.current_step, "profile");
  EXPECT_EQ(s.vpn.wireguard.address_cidr, s.wireguard.address_cidr);
  EXPECT_EQ(EncodeJson(s.vpn.wireguard), EncodeJson(s.wireguard));
  EXPECT_EQ(EncodeJson(s.vpn.hysteria), EncodeJson(s.hysteria));
  EXPECT_EQ(EncodeJson(s.vpn.xray), EncodeJson(s.xray));
  EXPECT_EQ(EncodeJson(s.vpn.trojan), EncodeJson(s.trojan));
  EXPECT_EQ(EncodeJson(s.vpn.stunnel), EncodeJson(s.stunnel));
  ASSERT_EQ(s.vpn.openvpn.listeners.size(), 2u);
  const auto& tcp = s.vpn.openvpn.listeners[0];
  const auto& udp = s.vpn.openvpn.listeners[1];
  EXPECT_TRUE(tcp.enabled);
  EXPECT_EQ(EncodeJson(tcp), EncodeJson(OpenVPNListener{true, "tcp", 3344, "tun", "tun0", s.openvpn_tcp.network,
                                                        "255.255.255.0"}));
  EXPECT_EQ(EncodeJson(udp), EncodeJson(OpenVPNListener{false, "udp", 3344, "tun", "tun1", s.openvpn_udp.network,
                                                        "255.255.255.0"}));
}

TEST(Defaults, TableOfDefaults) {
  const Json j = ToJson(FreshStateData());
  const std::vector<std::pair<std::string, Json>> want = {
      {"/system/timezone", "Europe/Moscow"},   {"/wireguard/iface", "wg0"},
      {"/wireguard/listen_port", 51820},       {"/wireguard/mtu", 1200},
      {"/openvpn_tcp/port", 3344},             {"/openvpn_tcp/proto", "tcp"},
      {"/openvpn_tcp/tun_iface", "tun0"},      {"/openvpn_tcp/netmask", "255.255.255.0"},
      {"/openvpn_udp/proto", "udp"},           {"/openvpn_udp/tun_iface", "tun1"},
      {"/hysteria/listen", ":443"},            {"/hysteria/obfs_type", "salamander"},
      {"/hysteria/tls_source", "certbot"},     {"/hysteria/socks5_listen", "127.0.0.1:1080"},
      {"/hysteria/http_listen", "127.0.0.1:8080"}, {"/hysteria/tun_name", "hytun0"},
      {"/xray/transport_mode", "packet-up"},   {"/xray/listen_ip", "127.0.0.1"},
      {"/xray/listen_port", 10000},            {"/xray/path", "/app-tcp"},
      {"/xray/public_port", 8443},             {"/xray/security", "tls"},
      {"/trojan/public_port", 9444},           {"/trojan/transport", "tcp"},
      {"/trojan/path", "/app-ip"},             {"/stunnel/accept_port", 4433},
      {"/stunnel/tls_source", "certbot"},      {"/mtproxy/variant", "telemt"},
      {"/mtproxy/port", 443},                  {"/mtproxy/stats_port", 8888},
      {"/mtproxy/workers", 1},                 {"/mtproxy/tls_domain", std::string(kDefaultMTProxyTLSDomain)},
      {"/zabbix/variant", "agent2"},           {"/zabbix/server_active", "127.0.0.1:10051"},
      {"/zabbix_proxy/mode", "active"},        {"/zabbix_proxy/server", "127.0.0.1"},
      {"/certbot/method", "http"},             {"/admin_services/port", 443},
      {"/admin_services/tls_mode", "self_signed"}, {"/wg_admin/nginx_port", 80},
      {"/web_admin/nginx_port", 80},           {"/web_admin/install_ssh", true},
      {"/firewall/restore_ip_forward", true},  {"/firewall/nginx_port", 80},
      {"/admin_group", "web-admin"},           {"/ufw/auto_allow_current_ssh", true},
      {"/ufw/disable_ipv6", false},            {"/main/node/timezone", "Europe/Moscow"},
      {"/main/panels/https_port", 443},        {"/main/panels/tls_mode", "self_signed"},
      {"/main/panels/main_admin", true},       {"/main/panels/nginx_enabled", true},
      {"/main/firewall/restore_ip_forward", true}, {"/main/access/auto_allow_ssh", true},
      {"/main/access/disable_ipv6", false},    {"/installing", false},
  };
  for (const auto& [pointer, value] : want) {
    EXPECT_EQ(j.at(Json::json_pointer(pointer)), value) << pointer;
  }
}

TEST(State, AppendLogDropsOldestThousandPastFiveThousand) {
  State state;
  for (int i = 1; i <= 5001; ++i) state.AppendLog({"info", std::to_string(i), ""});
  ASSERT_EQ(state.log_buf.size(), 5001u);
  state.AppendLog({"info", "5002", ""});
  ASSERT_EQ(state.log_buf.size(), 4002u);
  EXPECT_EQ(state.log_buf.front().text, "1001");
  EXPECT_EQ(state.log_buf.back().text, "5002");
}

TEST(State, CompletedStepsBookkeeping) {
  State state;
  state.MarkCompleted("profile");
  state.MarkCompleted("main");
  state.MarkCompleted("profile");
  EXPECT_EQ(state.completed_steps, (std::vector<std::string>{"profile", "main"}));

  state.MarkAllCompleted({"a", "b"}, "vpn");
  EXPECT_EQ(state.completed_steps, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(state.current_step, "vpn");
  state.MarkAllCompleted({}, "profile");
  EXPECT_TRUE(ToJson(static_cast<const StateData&>(state))["completed_steps"].is_array());
}

TEST(State, ResetRuntimeKeepsFailuresAndPort) {
  State state;
  state.installing = true;
  state.done = true;
  state.error = "x";
  state.log_buf = {LogMessage{"info", "t", ""}};
  state.report.emplace();
  state.step_failures = {StepOutcome{.id = "s"}};
  state.installer_port = 8088;
  state.ResetRuntime();
  EXPECT_FALSE(state.installing);
  EXPECT_FALSE(state.done);
  EXPECT_EQ(state.error, "");
  EXPECT_TRUE(state.log_buf.empty());
  EXPECT_FALSE(state.report.has_value());
  EXPECT_EQ(state.step_failures.size(), 1u);
  EXPECT_EQ(state.installer_port, 8088);
}

TEST(State, ConcurrentAppendsAndSnapshotsStayConsistent) {
  State state;
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&state, t] {
      for (int i = 0; i < 2000; ++i) state.AppendLog({"info", std::to_string(t), ""});
    });
  }
  std::thread reader([&state] {
    for (int i = 0; i < 200; ++i) {
      const StateData copy = state.Snapshot();
      EXPECT_LE(copy.log_buf.size(), kLogBufLimit + 1);
    }
  });
  for (auto& w : writers) w.join();
  reader.join();
  // 8000 appends with 1000 dropped at appends 5002 and 7002, whatever the interleaving.
  EXPECT_EQ(state.log_buf.size(), 5000u);
}

std::string Encoded(const State& state) {
  auto lock = state.ReadLock();
  return EncodeJson(static_cast<const StateData&>(state));
}

TEST(State, TheEncodingIsSharedUntilTheWriteLockIsTakenAgain) {
  State state;
  const auto first = state.EncodedJson();
  EXPECT_EQ(*first, Encoded(state));
  EXPECT_EQ(state.EncodedJson(), first);  // the same text, not encoded again

  {
    auto lock = state.WriteLock();
    state.primary_name = "node-a";
  }
  const auto second = state.EncodedJson();
  EXPECT_NE(second, first);
  EXPECT_EQ(*second, Encoded(state));
  EXPECT_NE(second->find("\"primary_name\":\"node-a\""), std::string::npos);

  // Every way to the write lock counts: the plain lock, the log append and the try.
  state.AppendLog({"info", "line", ""});
  EXPECT_EQ(*state.EncodedJson(), Encoded(state));
  state.Lock();
  state.current_step = "vpn";
  state.Unlock();
  EXPECT_EQ(*state.EncodedJson(), Encoded(state));
  if (auto lock = state.TryWriteLock(); lock.owns_lock()) state.current_step = "users";
  EXPECT_EQ(*state.EncodedJson(), Encoded(state));
}

TEST(State, ReadersDuringWritesEndWithTheLastContent) {
  State state;
  std::thread writer([&state] {
    for (int i = 0; i < 3000; ++i) state.AppendLog({"info", std::to_string(i), ""});
  });
  std::thread reader([&state] {
    for (int i = 0; i < 300; ++i) {
      // Each text is a whole encoding of some moment: it parses.
      EXPECT_TRUE(ParseJson(*state.EncodedJson()).ok());
    }
  });
  writer.join();
  reader.join();
  EXPECT_EQ(*state.EncodedJson(), Encoded(state));
}

}  // namespace
}  // namespace brenlo::wizard
