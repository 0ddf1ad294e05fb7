/*
 * Restores generated values that a rebuilt section left empty, taking them from the section as it
 * was before. Only empty texts are filled, so any value the new answers carry wins.
 */
#include "wizard/generated_fields.h"

#include <string>

namespace brenlo::wizard {
namespace {

void FillEmpty(std::string& target, const std::string& source) {
  if (target.empty()) target = source;
}

}  // namespace

void KeepGenerated(WireGuardConfig& section, const WireGuardConfig& before) {
  FillEmpty(section.private_key, before.private_key);
  // A new private key makes the old public key stale, so the old public key is kept only when the
  // private key is unchanged or was itself restored.
  if (section.private_key == before.private_key) FillEmpty(section.public_key, before.public_key);
  FillEmpty(section.postup_iface, before.postup_iface);
}

void KeepGenerated(OpenVPNConfig& section, const OpenVPNConfig& before) {
  for (std::string OpenVPNConfig::*part : {&OpenVPNConfig::ca_cert, &OpenVPNConfig::ca_key, &OpenVPNConfig::server_cert,
                                           &OpenVPNConfig::server_key, &OpenVPNConfig::dh_params,
                                           &OpenVPNConfig::tls_auth_key}) {
    FillEmpty(section.*part, before.*part);
  }
  // Users are matched by username; a user with no namesake in before keeps exactly what it
  // carries.
  for (OVPNCCDUser& user : section.ccd_users) {
    for (const OVPNCCDUser& old : before.ccd_users) {
      if (old.username != user.username) continue;
      FillEmpty(user.ip, old.ip);
      FillEmpty(user.password, old.password);
      // A certificate and its key belong together.
      if (user.client_cert.empty() && user.client_key.empty()) {
        user.client_cert = old.client_cert;
        user.client_key = old.client_key;
      }
      break;
    }
  }
}

}  // namespace brenlo::wizard
