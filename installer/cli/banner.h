// The access banner that tells the operator where the wizard is and how to log in.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "common/local_addresses.h"

namespace brenlo::cli {

struct AccessInfo {
  std::string host;
  std::int64_t port = 0;
  bool no_tls = false;
  std::string login;
  std::string password;    // as it should be shown (already masked where needed)
  bool generated = false;  // adds the note to save the generated password
};

void PrintAccess(std::ostream& out, const AccessInfo& info);

// What a copy writing into the system journal shows instead of the password.
inline constexpr char kMaskedPassword[] = "********";

using brenlo::LocalIPv4s;

// The host shown in the banner: the listen address, or for "0.0.0.0"/"" the first
// local IPv4 address (the listen address stays when there is none).
std::string BannerHost(const std::string& listen_ip, const std::vector<std::string>& local_ipv4s);

}  // namespace brenlo::cli
