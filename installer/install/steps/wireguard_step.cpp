// The WireGuard server: the record is completed (key pair, egress interface), stored
// back into the state, and the interface configuration is written and brought up.
#include <algorithm>
#include <functional>
#include <string>

#include "common/file_io.h"
#include "generate/detect.h"
#include "generate/secrets.h"
#include "install/steps/step_support.h"
#include "install/steps/steps.h"
#include "install/steps/wireguard.h"
#include "wizard/json_codec.h"
#include "wizard/text.h"

namespace brenlo::install::steps {
namespace {

using wizard::Json;

// Every value that reaches the configuration file, whose PostUp and PostDown lines
// wg-quick hands to bash, is checked here.
Status CheckWireGuard(const wizard::WireGuardConfig& wg) {
  // Fields are checked in a fixed order and the first failure is returned. This runs after
  // CompleteWireGuard, so the private key and postup_iface are already filled in.
  if (Status s = RequireInterfaceName("wireguard.iface", wg.iface); !s) return s;
  if (Status s = RequireAddressOrNetwork("wireguard.address_cidr", wg.address_cidr); !s) return s;
  if (Status s = RequireInterfaceName("wireguard.postup_iface", wg.postup_iface); !s) return s;
  if (!wg.snat_source.empty()) {
    if (Status s = RequireAddressOrNetwork("wireguard.snat_source", wg.snat_source); !s) return s;
  }
  if (wg.listen_port < 1 || wg.listen_port > 65535) {
    return FieldError("wireguard.listen_port", std::to_string(wg.listen_port) + " is not a port (1 to 65535)");
  }
  if (wg.mtu < 576 || wg.mtu > 9000) {
    return FieldError("wireguard.mtu", std::to_string(wg.mtu) + " is not an MTU (576 to 9000)");
  }
  if (Status s = RequireWireGuardKey("wireguard.private_key", wg.private_key); !s) return s;
  for (size_t i = 0; i < wg.peers.size(); ++i) {
    const wizard::WGPeer& peer = wg.peers[i];
    if (peer.public_key.empty()) continue;  // left out of the server file
    // Field names carry the peer's index, as in "wireguard.peers[2].allowed_ips".
    const std::string field = "wireguard.peers[" + std::to_string(i) + "]";
    if (Status s = RequireOneLine(field + ".name", peer.name); !s) return s;
    if (Status s = RequireWireGuardKey(field + ".public_key", peer.public_key); !s) return s;
    if (Status s = RequireAddressList(field + ".allowed_ips", peer.allowed_ips); !s) return s;
    if (peer.keepalive < 0 || peer.keepalive > 65535) {
      return FieldError(field + ".keepalive", std::to_string(peer.keepalive) + " is not 0 to 65535 seconds");
    }
  }
  return Status::Ok();
}

// Starts from the record's JSON and replaces two entries, so the template sees a derived NAT
// source and only the peers that CheckWireGuard validated.
Json WireGuardData(const wizard::WireGuardConfig& wg) {
  Json data = wizard::ToJson(wg);
  // The NAT source: the tunnel address masked by its prefix (/24 when none is given).
  data["nat_source"] = normSubnet(wg.address_cidr, 24).value_or(IPNetwork{}).String();
  Json peers = Json::array();
  for (const wizard::WGPeer& peer : wg.peers) {
    // Uses the same filter as CheckWireGuard, so a peer whose fields were never checked never
    // reaches the server file.
    if (!peer.public_key.empty()) peers.push_back(wizard::ToJson(peer));
  }
  data["peers"] = std::move(peers);
  return data;
}

// Copies the state under the read lock and releases it before the node file is read, keys are made
// or the WAN is detected. The completed record is checked before it is written back, so a failing
// record never replaces the stored one.
Status StepWireGuard(Runner& runner) {
  wizard::WireGuardConfig wg;
  std::string wan_iface;
  {
    auto lock = runner.state().ReadLock();
    wg = runner.state().wireguard;
    wan_iface = runner.state().system.wan_iface;
  }
  // An adopted key leaves public_key empty, so CompleteWireGuard derives the public key from it
  // instead of making a new pair.
  const bool key_from_node = AdoptWireGuardNodeKey(wg, "/");
  Result<WireGuardCompletion> completed =
      CompleteWireGuard(std::move(wg), wan_iface, [] { return generate::WGKeyPair(); },
                        [] { return generate::DetectWANIface(); });
  if (!completed.ok()) return completed.AsError();
  if (Status s = CheckWireGuard(completed->config); !s) return s;
  {
    auto lock = runner.state().WriteLock();
    // From here the state holds the generated or adopted keys and the chosen egress interface.
    runner.state().wireguard = completed->config;
  }
  if (key_from_node) {
    runner.log("info", "wireguard", "WireGuard: ключ сервера взят из /etc/wireguard/" + completed->config.iface + ".conf");
  }
  for (const std::string& message : completed->messages) runner.log("info", "wireguard", message);
  return runner.runScript("wireguard", WireGuardData(completed->config));
}

}  // namespace

Result<WireGuardCompletion> CompleteWireGuard(wizard::WireGuardConfig wg, std::string_view wan_iface,
                                              const KeyPairMaker& make_keys, const WanDetector& detect_wan) {
  WireGuardCompletion out;
  // A blank or whitespace-only key counts as missing. A private key that is present keeps whatever
  // public key the record already has.
  if (wizard::TrimSpace(wg.private_key).empty()) {
    Result<generate::WGKeys> keys = make_keys();
    if (!keys.ok()) return Error{"generate WireGuard keypair: " + keys.error()};
    wg.private_key = keys->private_key;
    wg.public_key = keys->public_key;
    // The message quotes the first eight characters, so it is only written when the key has at
    // least that many.
    if (wg.public_key.size() > 7) {
      out.messages.push_back("WireGuard: ключи сгенерированы автоматически (public=" + wg.public_key.substr(0, 8) +
                             "…)");
    }
  } else if (wizard::TrimSpace(wg.public_key).empty()) {
    // A private key alone would give clients an empty server key: derive its partner.
    Result<std::string> public_key = generate::WGPublicKey(wizard::TrimSpace(wg.private_key));
    if (!public_key.ok()) return FieldError("wireguard.private_key", "is not a WireGuard key (" + public_key.error() + ")");
    wg.public_key = *public_key;
    out.messages.push_back("WireGuard: публичный ключ вычислен из приватного (public=" + wg.public_key.substr(0, 8) +
                           "…)");
  }
  // The order of choice is the record's trimmed value, then the trimmed wan_iface, then detection.
  // For example, record "" with wan_iface "eth0 " gives "eth0".
  wg.postup_iface = std::string(wizard::TrimSpace(wg.postup_iface));
  if (wg.postup_iface.empty()) wg.postup_iface = std::string(wizard::TrimSpace(wan_iface));
  if (wg.postup_iface.empty()) {
    Result<std::string> detected = detect_wan();
    // A failed or empty detection is not reported by itself; it ends in the PostUpIface error
    // below.
    if (detected.ok() && !detected->empty()) {
      wg.postup_iface = *detected;
      out.messages.push_back("WireGuard: PostUpIface определён автоматически: " + wg.postup_iface);
    }
  }
  if (wg.postup_iface.empty()) {
    return Error{"WireGuard: PostUpIface пустой; задайте WAN интерфейс в настройках системы"};
  }
  out.config = std::move(wg);
  return out;
}

bool AdoptWireGuardNodeKey(wizard::WireGuardConfig& wg, const std::string& root) {
  // Only a record without a private key adopts one. The name must pass RequireInterfaceName, which
  // admits no "/" and refuses "..", so it stays a single name inside the WireGuard folder.
  if (!wizard::TrimSpace(wg.private_key).empty() || !RequireInterfaceName("iface", wg.iface).ok()) return false;
  Result<std::string> conf = ReadFile(root + "/etc/wireguard/" + wg.iface + ".conf");
  if (!conf.ok()) return false;
  constexpr std::string_view kKey = "PrivateKey = ";
  for (size_t at = 0; at < conf->size();) {
    // find gives npos for a last line without a newline, and min clamps it to the file's end.
    const size_t end = std::min(conf->find('\n', at), conf->size());
    const std::string_view line = std::string_view(*conf).substr(at, end - at);
    // The line must start with exactly "PrivateKey = " and the rest must be a whole valid key. A
    // trailing carriage return or blank makes it 45 characters, so that line is skipped. The first
    // line that passes wins.
    if (line.rfind(kKey, 0) == 0 && RequireWireGuardKey("key", line.substr(kKey.size())).ok()) {
      wg.private_key = std::string(line.substr(kKey.size()));
      wg.public_key.clear();  // derived from the key taken
      return true;
    }
    at = end + 1;
  }
  return false;
}

void AddWireGuardStep(StepOperations& operations) { operations["wireguard"] = StepWireGuard; }

}  // namespace brenlo::install::steps
