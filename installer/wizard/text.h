// Small text helpers shared by the wizard records.
#pragma once

#include <string>
#include <string_view>

namespace brenlo::wizard {

// Removes leading and trailing ASCII white space (blank, tab, line ends, vertical
// tab, form feed).
inline std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

// The text with ASCII letters in lower case; other bytes stay as they are.
inline std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace brenlo::wizard
