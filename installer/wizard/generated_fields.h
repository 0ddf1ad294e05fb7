// What the install steps generate and store in the per-service sections (server keys,
// the egress interface, the OpenVPN PKI, client addresses, passwords and
// certificates). Answers that rebuild a section, posted again or migrated at the next
// run, must not throw it away where they hold nothing in its place.
#pragma once

#include "wizard/records.h"

namespace brenlo::wizard {

// Fills the fields `section` leaves empty from `before`: the private key (and the
// public key when the private key is the same) and the egress interface.
void KeepGenerated(WireGuardConfig& section, const WireGuardConfig& before);

// Fills the empty PKI parts, and per user of the same name the empty address,
// password and certificate with its key.
void KeepGenerated(OpenVPNConfig& section, const OpenVPNConfig& before);

}  // namespace brenlo::wizard
