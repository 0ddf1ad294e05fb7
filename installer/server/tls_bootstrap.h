// The TLS start-up: load or create the installer's CA, then load or issue the server
// certificate for the address the server listens on.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/local_addresses.h"
#include "server/net_addr.h"

namespace brenlo::server {

struct TLSMaterial {
  std::string ca_pem;    // the content of ca.crt, as offered for download
  std::string cert_pem;  // the server certificate
  std::string key_pem;   // its private key
};

// Files of the folder: ca.crt (0644), ca.key (0600), server.crt (0644),
// server.key (0600); the folder is created with mode 0700 when missing.
// Errors: "CA setup: ..." or "server cert: ...".
Result<TLSMaterial> BootstrapTLS(std::string_view listen_addr, const std::string& dir,
                                 const LocalAddresses& local_ipv4s = LocalIPv4s);

}  // namespace brenlo::server
