// The OpenVPN steps: client addresses, DNS push, completion of users and PKI, the
// rendered script with its server configuration, the credential check it installs
// (run here on temporary files), and values refused before they reach a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "generate/certificates.h"
#include "install/steps/openvpn.h"
#include "step_render_support.h"

namespace brenlo::install::testing {
namespace {

using steps::nextFreeOVPNIP;
using steps::ovpnDNSPush;
using wizard::OpenVPNConfig;
using wizard::OVPNCCDUser;
using wizard::StateData;

TEST(OpenVPNAddresses, NextFreeAddress) {
  std::set<std::string> used = {"10.8.0.2", "10.8.0.4"};
  EXPECT_EQ(nextFreeOVPNIP("10.8.0.0", used), "10.8.0.3");
  EXPECT_TRUE(used.contains("10.8.0.1")) << "the server's own address counts as used";
  used.insert("10.8.0.3");
  // Spaces around the network are trimmed. With .1 to .4 now used, the next free host is .5.
  EXPECT_EQ(nextFreeOVPNIP(" 10.8.0.0 ", used), "10.8.0.5");
  // A network with only three octets does not parse, and the answer is the empty string rather
  // than any address.
  EXPECT_EQ(nextFreeOVPNIP("10.8.0", used), "");
  std::set<std::string> full;
  // Hosts .2 to .254 are taken and .1 goes to the server, so the network has no host left and the
  // result is empty.
  for (int i = 2; i <= 254; ++i) full.insert("10.20.0." + std::to_string(i));
  EXPECT_EQ(nextFreeOVPNIP("10.20.0.0", full), "");
}

TEST(OpenVPNAddresses, DNSPush) {
  EXPECT_EQ(ovpnDNSPush("10.8.0.0", true), std::vector<std::string>{"10.8.0.1"});
  EXPECT_EQ(ovpnDNSPush("10.8.0.0", false), (std::vector<std::string>{"8.8.8.8", "8.8.4.4"}));
  // A network that does not parse falls back to the public resolvers even with DNS on.
  EXPECT_EQ(ovpnDNSPush("bad", true), (std::vector<std::string>{"8.8.8.8", "8.8.4.4"}));
}

// The password generator and the certificate issuer are passed in as callbacks, so the test sees
// exactly which users drew a value and in what order.
TEST(OpenVPNCompletion, UsersGetAddressesPasswordsAndCertificates) {
  OpenVPNConfig c;
  c.network = "10.8.0.0";
  c.ca_cert = "CA";
  c.ca_key = "CAKEY";
  // The four users cover four cases: a has an address and a password, b has nothing, c has its own
  // certificate and key, and the issuer refuses fails.
  c.ccd_users = {{.username = "a", .ip = "10.8.0.2", .password = "kept"},
                 {.username = "b"},
                 {.username = "c", .ip = "10.8.0.4", .client_cert = "OWN", .client_key = "OWNKEY"},
                 {.username = "fails"}};
  int passwords = 0;
  steps::fillOVPNUserCreds(
      c, [&] { return "pw" + std::to_string(++passwords); },
      [](std::string_view ca, std::string_view key, std::string_view name) -> Result<generate::CertPair> {
        // The fake issuer writes its inputs into the certificate text. "CA/CAKEY/a" therefore
        // proves that the config's CA certificate, CA key and the username were the values passed.
        if (name == "fails") return Error{"refused"};
        return generate::CertPair{std::string(ca) + "/" + std::string(key) + "/" + std::string(name), "key-" + std::string(name)};
      });
  // a keeps its address and password but is still issued a certificate, because it had none.
  EXPECT_EQ(c.ccd_users[0].ip, "10.8.0.2");
  EXPECT_EQ(c.ccd_users[0].password, "kept");
  EXPECT_EQ(c.ccd_users[0].client_cert, "CA/CAKEY/a");
  // b gets .3, the first host after the server's .1 and a's .2. It also gets pw1, so a, which
  // already had a password, did not advance the counter.
  EXPECT_EQ(c.ccd_users[1].ip, "10.8.0.3");
  EXPECT_EQ(c.ccd_users[1].password, "pw1");
  EXPECT_EQ(c.ccd_users[1].client_key, "key-b");
  // A certificate the user already has is not reissued.
  EXPECT_EQ(c.ccd_users[2].client_cert, "OWN");
  // fails skips .4, which c holds, and takes .5. Its address is assigned even though issuing its
  // certificate then fails.
  EXPECT_EQ(c.ccd_users[3].ip, "10.8.0.5");
  EXPECT_EQ(c.ccd_users[3].client_cert, "") << "a failed issue leaves the user without, silently";
}

// On an empty config, completeOVPNPKI makes the CA, the server certificate and the tls-auth key,
// and records each in made in that order.
TEST(OpenVPNCompletion, MissingPKIIsMadeNotLeftEmpty) {
  OpenVPNConfig c;
  std::vector<std::string_view> made;
  ASSERT_TRUE(steps::completeOVPNPKI(c, "openvpn_tcp", made).ok());
  EXPECT_EQ(made, (std::vector<std::string_view>{steps::kMadeCA, steps::kMadeServerCert, steps::kMadeTLSAuth}));
  // The generated server key must belong to the server certificate.
  EXPECT_TRUE(generate::KeyMatchesCert(c.server_cert, c.server_key).ok());
  // The tls-auth key is written in OpenVPN's static-key PEM form.
  EXPECT_NE(c.tls_auth_key.find("-----BEGIN OpenVPN Static key V1-----"), std::string::npos);

  // A CA certificate without its key cannot sign anything, so completion fails. The error begins
  // with the listener name passed in, here openvpn_udp, and then the field.
  OpenVPNConfig no_ca_key;
  no_ca_key.ca_cert = c.ca_cert;
  made.clear();
  const Status refused = steps::completeOVPNPKI(no_ca_key, "openvpn_udp", made);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("openvpn_udp.ca_key: ", 0), 0u) << refused.error();
}

// A whole PKI made once for the tests below (key generation takes a moment).
const OpenVPNConfig& TestPKI() {
  // The static is initialised by the lambda on the first call only, so every later test shares one
  // CA and server certificate. A failed generation is reported by the EXPECT inside, in whichever
  // test asks first.
  static const OpenVPNConfig pki = [] {
    OpenVPNConfig c;
    std::vector<std::string_view> made;
    EXPECT_TRUE(steps::completeOVPNPKI(c, "openvpn_tcp", made).ok());
    return c;
  }();
  return pki;
}

// Both listeners are on. tcp carries the test PKI, while udp has none of its own and must rely on
// the tcp listener's.
StateData OpenVPNState() {
  StateData s;
  s.vpn_components.openvpn_tcp = s.vpn_components.openvpn_udp = true;
  OpenVPNConfig tcp = TestPKI();
  tcp.port = 3344;
  tcp.proto = "tcp";
  tcp.network = "10.8.0.77";
  // ann's password holds a colon, $(id), backticks and both kinds of quote. Any place where the
  // script expands or splits it would change it, and the checks below would see that.
  tcp.ccd_users = {{.username = "ann", .ip = "10.8.0.2", .password = "pa:ss$(id)`id`'\"",
                    .client_cert = "-----BEGIN CERTIFICATE-----\nX\n-----END CERTIFICATE-----",
                    .client_key = "K"}};
  s.openvpn_tcp = tcp;
  s.openvpn_udp = {.port = 1194, .proto = "udp", .network = "10.20.30.40", .netmask = "255.255.0.0"};
  s.openvpn_udp.ccd_users = {{.username = "bob"}, {.username = "carol"}};
  return s;
}

TEST(OpenVPNStep, TCPServerConfiguration) {
  StateData s = OpenVPNState();
  // DNS is on, so the push names the tunnel's .1, as in the DNSPush test.
  s.vpn_components.dns = true;
  const Rendered r = RenderStep(s, "openvpn_tcp");
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  EXPECT_EQ(ScriptProblems(r.script), "") << r.script;
  // Each listener keeps its own PKI directory and CCD directory, both named by the protocol
  // suffix.
  const std::string pki = "/etc/openvpn/server/pki-tcp/";
  // The directives are matched as one block, so their order counts as well as their presence.
  const std::string config = "port 3344\nproto tcp\ndev tun\nca " + pki + "ca.crt\ncert " + pki + "server.crt\nkey " +
                             pki + "server.key\ndh " + pki + "dh.pem\ntls-auth " + pki +
                             "ta.key 0\ntopology subnet\nserver 10.8.0.0 255.255.255.0\n"
                             "client-config-dir /etc/openvpn/ccd-tcp\npush \"redirect-gateway def1 bypass-dhcp\"\n"
                             "push \"dhcp-option DNS 10.8.0.1\"\nkeepalive 10 120\n";
  EXPECT_TRUE(Contains(r.script, config)) << r.script;
  EXPECT_TRUE(Contains(r.script, "verb 3\nexplicit-exit-notify 0\nscript-security 2\n"
                                 "auth-user-pass-verify \"/usr/local/sbin/openvpn-auth-local.sh " +
                                     pki + "users.db\" via-file\n"));
  // Only the udp listener gets mssfix, as the next test shows.
  EXPECT_FALSE(Contains(r.script, "mssfix"));
  // The password is data: one word of set_user_line's command line inside the script
  // (a shell function), never on openssl's. bash reads that word back as the password.
  std::smatch line;
  // The regex picks the script line that calls set_user_line for $user. That line is then run
  // under bash with a set_user_line that prints its second argument, so the output is the word
  // bash parses out of the script.
  ASSERT_TRUE(std::regex_search(r.script, line, std::regex("\nset_user_line \"\\$user\" [^\n]*")));
  TempDir dir;
  dir.Write("line.sh", "set_user_line() { printf '%s' \"$2\"; }\nuser=ann" + line.str() + "\n");
  EXPECT_EQ(RunIn(dir.path(), {"bash", "line.sh"}).out, "pa:ss$(id)`id`'\"");
  // The client's CCD file is written by printf with the address and mask as single-quoted
  // arguments.
  EXPECT_TRUE(Contains(r.script, "printf 'ifconfig-push %s %s\\n' '10.8.0.2' '255.255.255.0' >\"$ccd/$user\""));
  // With no dh_params in the state, the script derives DH parameters from the ffdhe2048 named
  // group.
  EXPECT_TRUE(Contains(r.script, "openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048"))
      << "no DH parameters in the state: the named group, never an empty file";
}

TEST(OpenVPNStep, UDPSharesThePKIAndStoresItsUsers) {
  // RenderStepOn renders against a State the test keeps, so whatever the step writes back can be
  // inspected afterwards.
  wizard::State state(OpenVPNState());
  const Rendered r = RenderStepOn(state, "openvpn_udp");
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  const std::string& script = r.script;
  EXPECT_EQ(ScriptProblems(script), "") << script;
  EXPECT_TRUE(Contains(script, "server 10.20.0.0 255.255.0.0\n"));
  // DNS is off here, so the public resolvers are pushed.
  EXPECT_TRUE(Contains(script, "push \"dhcp-option DNS 8.8.8.8\"\npush \"dhcp-option DNS 8.8.4.4\"\n"));
  // udp gets "explicit-exit-notify 1" and "mssfix 1340", where tcp had 0 and no mssfix.
  EXPECT_TRUE(Contains(script, "explicit-exit-notify 1\nmssfix 1340\n"));
  // The users got addresses, passwords and certificates of the TCP listener's CA, and
  // the state keeps them; the shared PKI stays the TCP listener's.
  const auto& users = state.openvpn_udp.ccd_users;
  ASSERT_EQ(users.size(), 2u);
  // Addresses count up from .2 in the reduced network, because .1 is the server's.
  EXPECT_EQ(users[0].ip, "10.20.0.2");
  EXPECT_EQ(users[1].ip, "10.20.0.3");
  // Generated passwords are 14 characters long.
  EXPECT_EQ(users[0].password.size(), 14u);
  ASSERT_FALSE(users[1].client_cert.empty());
  TempDir dir;
  // carol's certificate verifies against the tcp listener's CA, which shows the udp users are
  // signed by the shared CA.
  dir.Write("ca.crt", TestPKI().ca_cert);
  dir.Write("carol.crt", users[1].client_cert);
  EXPECT_TRUE(RunIn(dir.path(), {"openssl", "verify", "-CAfile", "ca.crt", "carol.crt"}).ok);
  // The shared CA is not copied into the udp config, and the network stays as it was entered.
  EXPECT_EQ(state.openvpn_udp.ca_cert, "");
  EXPECT_EQ(state.openvpn_udp.network, "10.20.30.40");
}

// The credential check the script installs, taken from the rendered script and run
// against a users.db made as the script makes it.
TEST(OpenVPNStep, CredentialCheckAcceptsOnlyTheRightPassword) {
  // The body of the quoted AUTH here-document is taken as the script installs it. With a quoted
  // delimiter, the shell expands nothing inside it.
  const Rendered r = RenderStep(OpenVPNState(), "openvpn_tcp");
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.script, m, std::regex("<<'AUTH'\n([\\s\\S]*?)\nAUTH\n")));
  TempDir dir;
  dir.Write("check.sh", m[1].str() + "\n");
  const std::string password = "pa:ss$(id)`id`'\"";
  dir.Write("pw", password + "\n");
  // The password reaches openssl passwd -6 through stdin, never through its command line. hash.out
  // keeps its final newline, which ends each users.db entry.
  const auto hash = RunIn(dir.path(), {"sh", "-c", "openssl passwd -6 -stdin < pw"});
  ASSERT_TRUE(hash.ok);
  // annex comes first and starts with ann, so ann is accepted only if the lookup matches the whole
  // name.
  dir.Write("users.db", "annex:" + hash.out + "ann:" + hash.out);
  struct Case {
    std::string credentials;
    bool accepted;
  } cases[] = {
      {"ann\n" + password + "\n", true},
      {"ann\nwrong\n", false},
      {"an\n" + password + "\n", false},
      {"\n" + password + "\n", false},
      {"annex\nwrong\n", false},
      {".*\n" + password + "\n", false},
  };
  for (const Case& c : cases) {
    dir.Write("creds", c.credentials);
    // check.sh gets the database and the credentials file as arguments, and its exit status is the
    // verdict.
    EXPECT_EQ(RunIn(dir.path(), {"bash", "check.sh", "users.db", "creds"}).ok, c.accepted) << c.credentials;
  }
  // A missing database refuses every login.
  EXPECT_FALSE(RunIn(dir.path(), {"bash", "check.sh", "missing.db", "creds"}).ok);
}

// A second installation with a fresh wizard finds the first one's PKI, addresses and
// client certificates on the node instead of making a new CA that no client trusts.
TEST(OpenVPNNodeFiles, TakesWhatAnEarlierInstallationWrote) {
  // The TempDir serves as the node's root filesystem, and every path below is relative to it.
  TempDir root;
  const std::string pki = "etc/openvpn/server/pki-tcp";
  ASSERT_TRUE(std::filesystem::create_directories(root.File(pki + "/clients")));
  std::filesystem::create_directories(root.File("etc/openvpn/ccd-tcp"));
  const OpenVPNConfig& node = TestPKI();
  // The files end in a newline, as they would on a node. The text lambda strips it again before
  // comparing.
  root.Write(pki + "/ca.crt", node.ca_cert + "\n");
  root.Write(pki + "/ca.key", node.ca_key + "\n");
  root.Write(pki + "/server.crt", node.server_cert + "\n");
  root.Write(pki + "/server.key", node.server_key + "\n");
  root.Write(pki + "/ta.key", node.tls_auth_key + "\n");
  root.Write(pki + "/clients/ann.crt", "ANN CERT\n");
  root.Write(pki + "/clients/ann.key", "ANN KEY\n");
  root.Write("etc/openvpn/ccd-tcp/ann", "ifconfig-push 10.8.0.9 255.255.255.0\n");
  // bob's CCD line has shell text after the address, so it is not a bare address and must not be
  // taken.
  root.Write("etc/openvpn/ccd-tcp/bob", "ifconfig-push 10.8.0.7; touch /x 255.255.255.0\n");

  OpenVPNConfig c;
  // ../ann points outside the clients folder.
  c.ccd_users = {{.username = "ann"}, {.username = "bob"}, {.username = "../ann"}};
  std::vector<std::string> adopted;
  // The call returns true here, where the node's PKI is taken, and false below, where the answers
  // already hold a CA.
  EXPECT_TRUE(steps::adoptOVPNNodeFiles(c, "tcp", root.path(), adopted));
  // The texts as the files hold them, without the final line end.
  auto text = [](std::string pem) { return pem.erase(pem.find_last_not_of('\n') + 1); };
  EXPECT_EQ(c.ca_cert, text(node.ca_cert));
  EXPECT_EQ(c.server_key, text(node.server_key));
  EXPECT_EQ(c.tls_auth_key, text(node.tls_auth_key));
  // No dh.pem was written, so dh_params stays empty.
  EXPECT_EQ(c.dh_params, "") << "none on the node: the script makes the named group";
  EXPECT_EQ(c.ccd_users[0].ip, "10.8.0.9");
  EXPECT_EQ(c.ccd_users[0].client_cert, "ANN CERT");
  EXPECT_EQ(c.ccd_users[1].ip, "") << "a CCD line that is not an address is not taken";
  EXPECT_EQ(c.ccd_users[2].client_cert, "") << "names that leave the folder are not read";

  // A CA of the answers wins; the node's client certificates of another CA are not taken.
  OpenVPNConfig own;
  own.ca_cert = "ANSWERED CA";
  own.ccd_users = {{.username = "ann"}};
  adopted.clear();
  // The answered CA is kept, so ann's certificate from the node's CA is left out. Her address from
  // the CCD file is still taken.
  EXPECT_FALSE(steps::adoptOVPNNodeFiles(own, "tcp", root.path(), adopted));
  EXPECT_EQ(own.ca_cert, "ANSWERED CA");
  EXPECT_EQ(own.ccd_users[0].client_cert, "");
  EXPECT_EQ(own.ccd_users[0].ip, "10.8.0.9");
}

// Each case spoils one field of an otherwise valid tcp config. Rendering must fail with the
// field's path as the error prefix and leave the script empty.
TEST(OpenVPNStep, RefusesValuesThatWouldBecomeFilesOrLines) {
  struct Case {
    void (*spoil)(OpenVPNConfig&);
    std::string error;
  } cases[] = {
      {[](OpenVPNConfig& c) { c.ccd_users[0].username = "../../etc/cron.d/x"; }, "openvpn_tcp.ccd_users[0].username: "},
      {[](OpenVPNConfig& c) { c.ccd_users[0].username = "ann;id"; }, "openvpn_tcp.ccd_users[0].username: "},
      {[](OpenVPNConfig& c) { c.ccd_users[0].username = "-rf"; }, "openvpn_tcp.ccd_users[0].username: "},
      {[](OpenVPNConfig& c) { c.ccd_users.push_back({.username = "ann"}); }, "openvpn_tcp.ccd_users[1].username: "},
      {[](OpenVPNConfig& c) { c.ccd_users[0].password = "x\nroot:$6$"; }, "openvpn_tcp.ccd_users[0].password: "},
      {[](OpenVPNConfig& c) { c.ccd_users[0].ip = "10.8.0.2 255.0.0.0\npush x"; }, "openvpn_tcp.ccd_users[0].ip: "},
      {[](OpenVPNConfig& c) { c.device = "tun0\nscript-security 3"; }, "openvpn_tcp.device: "},
      {[](OpenVPNConfig& c) { c.port = 0; }, "openvpn_tcp.port: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    StateData s = OpenVPNState();
    c.spoil(s.openvpn_tcp);
    const Rendered r = RenderStep(s, "openvpn_tcp");
    ASSERT_FALSE(r.status.ok());
    EXPECT_EQ(r.status.error().substr(0, c.error.size()), c.error) << r.status.error();
    EXPECT_EQ(r.script, "");
  }
}

}  // namespace
}  // namespace brenlo::install::testing
