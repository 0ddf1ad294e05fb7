/*
 * Finds secrets by encoding the whole state to JSON and walking it: a string counts once any
 * object key on its path names a secret, so the flag passes down through nested objects and
 * arrays. Texts are kept once each, in first-seen order, and empty texts are skipped.
 */
#include "wizard/state_secrets.h"

#include <algorithm>
#include <string_view>

#include "wizard/json_codec.h"

namespace brenlo::wizard {
namespace {

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool IsSecretName(std::string_view key) {
  // Checked first because both names end in "_key" and would otherwise match below.
  if (key == "public_key" || key == "ssh_key") return false;
  return key.find("password") != std::string_view::npos || key.find("secret") != std::string_view::npos ||
         EndsWith(key, "_key") || key == "key_pem" || key == "key_content";
}

void Collect(const Json& value, bool secret, std::vector<std::string>& out) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (secret && !text.empty() && std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
  } else if (value.is_array()) {
    for (const auto& item : value) Collect(item, secret, out);
  } else if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      Collect(item, secret || IsSecretName(key) || key == "dns_creds", out);
    }
  }
}

}  // namespace

std::vector<std::string> SecretTexts(const StateData& state) {
  std::vector<std::string> out;
  Collect(ToJson(state), false, out);
  return out;
}

}  // namespace brenlo::wizard
