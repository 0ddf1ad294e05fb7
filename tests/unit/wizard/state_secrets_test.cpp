// Which texts of a state count as secrets for the install journal's masking.
#include "wizard/state_secrets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace brenlo::wizard {
namespace {

bool Has(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST(StateSecrets, FindsPasswordsKeysAndCredentialsByFieldName) {
  StateData state;
  state.users = List<OSUser>{OSUser{.username = "ops", .password = "user-pass-1", .ssh_key = "ssh-ed25519 AAAA pub"}};
  state.wireguard.private_key = "wg-server-private";
  state.wireguard.public_key = "wg-server-public";
  state.wireguard.peers = List<WGPeer>{WGPeer{.name = "phone", .public_key = "peer-pub", .private_key = "peer-priv"}};
  TLSCertificate cert{.id = "cert-1", .domain = "node.example"};
  cert.key_pem = "-----BEGIN EC PRIVATE KEY-----\nabc\n-----END EC PRIVATE KEY-----\n";
  cert.dns_creds = Map<std::string>(std::map<std::string, std::string>{{"CF_Token", "cloudflare-token"},
                                                                        {"CF_Account_ID", "acct-42"}});
  state.certificates = List<TLSCertificate>{cert};

  const std::vector<std::string> secrets = SecretTexts(state);
  for (const char* secret : {"user-pass-1", "wg-server-private", "peer-priv", "cloudflare-token", "acct-42"}) {
    EXPECT_TRUE(Has(secrets, secret)) << secret;
  }
  EXPECT_TRUE(Has(secrets, cert.key_pem));
  for (const char* open : {"ops", "ssh-ed25519 AAAA pub", "wg-server-public", "peer-pub", "node.example", "cert-1"}) {
    EXPECT_FALSE(Has(secrets, open)) << open;
  }
  EXPECT_EQ(std::count(secrets.begin(), secrets.end(), ""), 0) << "empty fields are no secrets";
}

TEST(StateSecrets, EachSecretOnce) {
  StateData state;
  state.users = List<OSUser>{OSUser{.username = "a", .password = "same-pass"}, OSUser{.username = "b", .password = "same-pass"}};
  const std::vector<std::string> secrets = SecretTexts(state);
  EXPECT_EQ(std::count(secrets.begin(), secrets.end(), "same-pass"), 1);
}

}  // namespace
}  // namespace brenlo::wizard
