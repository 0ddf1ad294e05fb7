// File names from operator-chosen names: nothing but letters, digits, "-" and "_"
// survives, one "_" per character whatever its length in bytes.
#include <gtest/gtest.h>

#include "report/file_names.h"

namespace brenlo::report {
namespace {

TEST(SanitizeFileName, KeepsOnlyPlainCharactersOneUnderscorePerCharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {"peer_01-a", "peer_01-a"},
      {"Мой телефон", "___________"},
      {"phone #1", "phone__1"},
      {"../../etc/passwd", "______etc_passwd"},
      {"a b\tc\nd", "a_b_c_d"},
      {"stunnel → OpenVPN TCP", "stunnel___OpenVPN_TCP"},
      {"\xff\xfe" "x", "__x"},  // bytes that are no UTF-8: one each
      {"", ""},
  };
  for (const auto& [name, file] : cases) EXPECT_EQ(SanitizeFileName(name), file) << name;
}

}  // namespace
}  // namespace brenlo::report
