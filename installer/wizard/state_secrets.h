// The secrets a wizard state holds (passwords, private keys, pre-shared keys, DNS
// provider credentials), so that the install journal can mask them wherever a script
// happens to print one.
#pragma once

#include <string>
#include <vector>

#include "wizard/state.h"

namespace brenlo::wizard {

// Every non-empty secret text of the state, in field order, each once. Found by field
// name, so that fields added later are covered: names holding "password" or "secret",
// names ending in "_key" (public and SSH keys, which are public, aside), "key_pem",
// "key_content", and every text below "dns_creds". The caller holds a lock.
std::vector<std::string> SecretTexts(const StateData& state);

}  // namespace brenlo::wizard
