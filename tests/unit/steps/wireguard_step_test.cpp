// The WireGuard step: completion of its record (keys, egress interface) and the
// rendered script with its configuration file, for representative states and for
// values that would reach wg-quick's PostUp (run by bash) or the file's structure.
#include <gtest/gtest.h>

#include <filesystem>

#include "generate/secrets.h"
#include "install/steps/wireguard.h"
#include "step_render_support.h"

namespace brenlo::install::testing {
namespace {

using steps::CompleteWireGuard;
using wizard::StateData;
using wizard::WireGuardConfig;

// Draws a fresh random pair; value() assumes generation succeeds.
generate::WGKeys Keys() { return generate::WGKeyPair().value(); }

// FixedKeys makes any generated pair predictable. NoWAN and DetectsEth9 are a failing and a
// succeeding interface detector.
Result<generate::WGKeys> FixedKeys() { return generate::WGKeys{"cHJpdmF0ZQ==", "UFVCTElDS0VZMTIz"}; }
Result<std::string> NoWAN() { return Error{"cannot detect WAN interface"}; }
Result<std::string> DetectsEth9() { return std::string("eth9"); }

// The egress interface is taken from postup_iface first, then from the trimmed wan argument ("
// ens3 " becomes "ens3"), and only then from the detector. The first case has no keys, so
// FixedKeys supplies both and the message shows the first 8 characters of the public key followed
// by an ellipsis. With only a private key, the public key is derived from it rather than
// generated.
TEST(WireGuardCompletion, KeysAndEgressInterface) {
  const generate::WGKeys stored = Keys();
  struct Case {
    std::string name;
    WireGuardConfig wg;
    std::string wan;
    // A plain function pointer, so every detector in the table must be a function without
    // captures.
    Result<std::string> (*detect)();
    std::string private_key, public_key, postup;
    std::vector<std::string> messages;
  } cases[] = {
      {"no key: a pair is generated", {.postup_iface = "ens3"}, "", NoWAN, "cHJpdmF0ZQ==", "UFVCTElDS0VZMTIz", "ens3",
       {"WireGuard: ключи сгенерированы автоматически (public=UFVCTElD…)"}},
      {"a private key alone gets its public key",
       {.postup_iface = "ens3", .private_key = stored.private_key}, "", NoWAN, stored.private_key, stored.public_key,
       "ens3", {"WireGuard: публичный ключ вычислен из приватного (public=" + stored.public_key.substr(0, 8) + "…)"}},
      {"both keys stay", {.private_key = stored.private_key, .public_key = stored.public_key}, " ens3 ", NoWAN,
       stored.private_key, stored.public_key, "ens3", {}},
      {"detection is the last resort", {.private_key = stored.private_key, .public_key = stored.public_key}, "",
       DetectsEth9, stored.private_key, stored.public_key, "eth9",
       {"WireGuard: PostUpIface определён автоматически: eth9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<steps::WireGuardCompletion> done = CompleteWireGuard(c.wg, c.wan, FixedKeys, c.detect);
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(done->config.private_key, c.private_key);
    EXPECT_EQ(done->config.public_key, c.public_key);
    EXPECT_EQ(done->config.postup_iface, c.postup);
    EXPECT_EQ(done->messages, c.messages);
  }
}

// A whitespace-only wan plus a failing detector is an error. A failing key generator is reported
// with the prefix "generate WireGuard keypair: " even though the interface is known.
TEST(WireGuardCompletion, NoEgressInterfaceFailsAndKeepsNothing) {
  StateData s;
  s.wireguard = {.iface = "wg0", .address_cidr = "10.66.0.1/24", .listen_port = 51820, .mtu = 1200};
  Result<steps::WireGuardCompletion> done = CompleteWireGuard(s.wireguard, "  ", FixedKeys, NoWAN);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "WireGuard: PostUpIface пустой; задайте WAN интерфейс в настройках системы");
  const Result<steps::WireGuardCompletion> broken =
      CompleteWireGuard(s.wireguard, "ens3", [] { return Result<generate::WGKeys>(Error{"no entropy"}); }, NoWAN);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "generate WireGuard keypair: no entropy");
}

// A /16 server address and three peers: one with a keepalive, one without a public key, and one
// with two allowed IPs and no keepalive.
StateData WireGuardState() {
  const generate::WGKeys server = Keys();
  StateData s;
  s.wireguard = {.iface = "wg0", .address_cidr = "10.66.0.1/16", .listen_port = 51820, .mtu = 1200,
                 .postup_iface = "ens3", .private_key = server.private_key, .public_key = server.public_key};
  s.wireguard.peers = {{.name = "laptop of Ann", .public_key = Keys().public_key, .allowed_ips = "10.66.0.2/32",
                        .keepalive = 25},
                       {.name = "keyless", .allowed_ips = "10.66.0.3/32"},
                       {.name = "phone", .public_key = Keys().public_key, .allowed_ips = "10.66.0.4/32, fd00::4/128"}};
  return s;
}

TEST(WireGuardStep, ConfigurationPeersAndNAT) {
  StateData s = WireGuardState();
  Rendered r = RenderStep(s, "wireguard");
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  EXPECT_EQ(ScriptProblems(r.script), "") << r.script;
  const std::string rule = "-s 10.66.0.0/16 -o ens3 -j MASQUERADE";
  EXPECT_TRUE(Contains(r.script, "PostUp = iptables -t nat -A POSTROUTING " + rule + "\n")) << r.script;
  EXPECT_TRUE(Contains(r.script, "PostDown = iptables -t nat -D POSTROUTING " + rule + "\n"));
  EXPECT_TRUE(Contains(r.script, "[Interface]\nAddress = 10.66.0.1/16\nListenPort = 51820\nMTU = 1200\nPrivateKey = " +
                                     s.wireguard.private_key + "\n"));
  EXPECT_TRUE(Contains(r.script, "\n[Peer]\n# laptop of Ann\nPublicKey = " + s.wireguard.peers[0].public_key +
                                     "\nAllowedIPs = 10.66.0.2/32\nPersistentKeepalive = 25\n"));
  EXPECT_TRUE(Contains(r.script, "# phone\n"));
  // A peer without a keepalive gets PersistentKeepalive = 0. Because the last peer has none, that
  // line directly precedes the WGCONF terminator of the here-document.
  EXPECT_TRUE(Contains(r.script, "PersistentKeepalive = 0\nWGCONF\n"));
  EXPECT_FALSE(Contains(r.script, "keyless")) << "a peer without a public key stays out of the server file";
  EXPECT_TRUE(Contains(r.script, "wg-quick strip \"$work/$iface.conf\""));
  // The service is started, and restarted if the start fails, so a unit that already exists still
  // picks up the new file.
  EXPECT_TRUE(Contains(r.script, "systemctl start \"wg-quick@$iface\" || systemctl restart \"wg-quick@$iface\""));

  // Once snat_source is set, an SNAT rule to that address takes the place of MASQUERADE in both
  // PostUp and PostDown.
  s.wireguard.snat_source = "203.0.113.10";
  r = RenderStep(s, "wireguard");
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  EXPECT_TRUE(Contains(r.script, "-A POSTROUTING -s 10.66.0.0/16 -o ens3 -j SNAT --to-source 203.0.113.10\n"));
  EXPECT_TRUE(Contains(r.script, "-D POSTROUTING -s 10.66.0.0/16 -o ens3 -j SNAT --to-source 203.0.113.10\n"));
}

// RenderStepOn works on the given state, so the public key the step derives and stores back can be
// read from it afterwards. It must equal WGPublicKey of the private key.
TEST(WireGuardStep, StoresTheCompletedRecord) {
  StateData s = WireGuardState();
  s.wireguard.public_key = "";
  wizard::State state(s);
  const Rendered r = RenderStepOn(state, "wireguard");
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  EXPECT_EQ(state.wireguard.public_key, generate::WGPublicKey(s.wireguard.private_key).value());
  EXPECT_TRUE(Contains(r.script, "PrivateKey = " + s.wireguard.private_key));
}

// AdoptWireGuardNodeKey reads PrivateKey from etc/wireguard/<iface>.conf under root and clears the
// public key so it is derived again. It returns false and takes nothing when the answers already
// hold a private key.
TEST(WireGuardNodeFiles, TakesTheServerKeyOfAnEarlierInstallation) {
  const generate::WGKeys keys = Keys();
  TempDir root;
  std::filesystem::create_directories(root.File("etc/wireguard"));
  root.Write("etc/wireguard/wg0.conf", "[Interface]\nAddress = 10.66.0.1/24\nPrivateKey = " + keys.private_key + "\n");
  WireGuardConfig wg{.iface = "wg0", .public_key = "stale"};
  EXPECT_TRUE(steps::AdoptWireGuardNodeKey(wg, root.path()));
  EXPECT_EQ(wg.private_key, keys.private_key);
  EXPECT_EQ(wg.public_key, "") << "derived again from the key taken";

  WireGuardConfig answered{.iface = "wg0", .private_key = Keys().private_key};
  EXPECT_FALSE(steps::AdoptWireGuardNodeKey(answered, root.path())) << "a key in the answers wins";
  // Under root, etc/wireguard/../../etc/wireguard/wg0.conf resolves to the very file written
  // above, yet it is refused. The iface name itself is rejected, not just a missing file.
  WireGuardConfig elsewhere{.iface = "../../etc/wireguard/wg0"};
  EXPECT_FALSE(steps::AdoptWireGuardNodeKey(elsewhere, root.path()));
}

// Each value lands in a file whose PostUp line bash runs: every one that could bend
// that line or the file's structure is refused, naming the field.
TEST(WireGuardStep, RefusesValuesThatCouldReachTheShell) {
  // Each case spoils exactly one field. The error must begin with that field's path, and no script
  // may be rendered.
  struct Case {
    void (*spoil)(WireGuardConfig&);
    std::string error;
  } cases[] = {
      {[](WireGuardConfig& w) { w.postup_iface = "ens3 -j ACCEPT; id"; }, "wireguard.postup_iface: "},
      {[](WireGuardConfig& w) { w.iface = "wg0;id"; }, "wireguard.iface: "},
      {[](WireGuardConfig& w) { w.iface = "../../etc/x"; }, "wireguard.iface: "},
      {[](WireGuardConfig& w) { w.address_cidr = "10.66.0.1/24 -j ACCEPT"; }, "wireguard.address_cidr: "},
      {[](WireGuardConfig& w) { w.snat_source = "1.2.3.4$(id)"; }, "wireguard.snat_source: "},
      {[](WireGuardConfig& w) { w.private_key = "x\nPostUp = id"; }, "wireguard.private_key: "},
      {[](WireGuardConfig& w) { w.peers[0].name = "x\nPostUp = touch /tmp/owned"; }, "wireguard.peers[0].name: "},
      {[](WireGuardConfig& w) { w.peers[0].allowed_ips = "10.66.0.2/32\n[Interface]\nPostUp = id"; },
       "wireguard.peers[0].allowed_ips: "},
      {[](WireGuardConfig& w) { w.peers[2].public_key = "not a key"; }, "wireguard.peers[2].public_key: "},
      {[](WireGuardConfig& w) { w.listen_port = 70000; }, "wireguard.listen_port: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // A fresh state for every case, so only the one spoiled field is wrong.
    StateData s = WireGuardState();
    c.spoil(s.wireguard);
    const Rendered r = RenderStep(s, "wireguard");
    ASSERT_FALSE(r.status.ok());
    // Only the prefix naming the field is compared; the rest of the message is free.
    EXPECT_EQ(r.status.error().substr(0, c.error.size()), c.error) << r.status.error();
    EXPECT_EQ(r.script, "");
  }
}

}  // namespace
}  // namespace brenlo::install::testing
