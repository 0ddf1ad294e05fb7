/*
 * Tests the HTTP handlers that export and import answers files, and the filename helpers they use.
 * Export tests run handleConfigExport on the sample state, then check the headers and that the
 * body parses back; a sealed file is opened with ImportData. Import tests send JSON bodies to
 * handleConfigImport and compare the status, the headers and the whole error body against the
 * message constants, or inspect the state it returns.
 */
#include "answers/endpoints.h"

#include "answers/answers_file.h"
#include "answers/messages.h"
#include "answers_fixtures.h"
#include "common/base64.h"

namespace brenlo::answers::testing {
namespace {

using wizard::Json;

// Returns the first header whose name matches exactly; "<missing>" makes an absent header show as
// a readable mismatch.
std::string Header(const HttpAnswer& answer, const std::string& name) {
  for (const auto& [key, value] : answer.headers) {
    if (key == name) return value;
  }
  return "<missing>";
}

// The exact bytes an error response must carry: the dumped {"error": message} plus a newline.
std::string ErrorBody(std::string_view message) {
  Json body = Json::object();
  body["error"] = message;
  return wizard::DumpJson(body) + "\n";
}

// Each well-formed character outside the kept ASCII set becomes one hyphen whatever its byte
// length, while each byte that begins no valid sequence becomes its own hyphen; e.g. "Узел 1"
// gives four letters plus a blank, five hyphens, then "1". An empty name gives "node".
TEST(SanitizeFilename, OneHyphenPerCharacter) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Узел 1", "-----1"},  // four Cyrillic letters (two bytes each), a blank and a digit
      {"edge-1.example_net", "edge-1.example_net"},
      {"a/b\\c\"d;e", "a-b-c-d-e"},
      {"日本", "--"},                // three bytes each
      {"x\xF0\x9F\x98\x80y", "x-y"},  // four bytes
      {"\xFF\xFE", "--"},            // bytes that are not UTF-8: one hyphen each
      {"\xD0", "-"},                 // a character cut short
      {"\xE0\x80\x80", "---"},       // an overlong form is three stray bytes
      {"", "node"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(sanitizeFilename(name), want) << name;
}

// A name that is blank after trimming falls back to the fixed installer name, not to
// sanitizeFilename's "node".
TEST(AnswersFileName, UsesTheTrimmedHostName) {
  EXPECT_EQ(AnswersFileName(" edge-1 "), "brenlo-config-edge-1.brenlocfg");
  EXPECT_EQ(AnswersFileName("Узел 1"), "brenlo-config------1.brenlocfg");
  EXPECT_EQ(AnswersFileName(" \t\n "), "brenlo-installer-config.brenlocfg");
  EXPECT_EQ(AnswersFileName(""), "brenlo-installer-config.brenlocfg");
}

// Any body lacking a non-empty string "password" still gives 200 and an unencrypted file, so a
// malformed request never fails the export.
TEST(ConfigExport, BodiesWithoutAPasswordGiveAClearFile) {
  auto state = SampleStateObject();
  for (const std::string body : {"", "not json", "[1]", R"({"password":5})", R"({"password":""})", "{}"}) {
    const HttpAnswer answer = handleConfigExport(*state, "2.0.0", body);
    EXPECT_EQ(answer.status, 200) << body;
    EXPECT_EQ(Header(answer, "Content-Type"), "application/octet-stream");
    EXPECT_EQ(Header(answer, "Content-Disposition"), "attachment; filename=\"brenlo-config-edge-1.brenlocfg\"");
    auto file = wizard::ParseJson(answer.body);
    ASSERT_TRUE(file.ok()) << body;
    EXPECT_EQ((*file)["encrypted"], false) << body;
    EXPECT_EQ((*file)["installer_version"], "2.0.0");
  }
}

TEST(ConfigExport, PasswordSealsTheFile) {
  auto state = SampleStateObject();
  {
    // The block scope releases the write lock before the export call.
    auto lock = state->WriteLock();
    state->system.hostname = "   ";
  }
  const HttpAnswer answer = handleConfigExport(*state, "2.0.0", R"({"password":"s3cret"})");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(Header(answer, "Content-Disposition"), "attachment; filename=\"brenlo-installer-config.brenlocfg\"");
  auto imported = ImportData(answer.body, "s3cret");
  ASSERT_TRUE(imported.ok()) << imported.error();
  EXPECT_EQ(imported->users[0].password, state->users[0].password);
}

// Bodies that are not an object with a string "data" give kInvalidBody, data that fails base64
// decoding gives kUnreadableUpload, and decodable bytes that are no answers file give
// kNotAnswersFile.
TEST(ConfigImport, RefusesBadRequests) {
  struct Case {
    std::string body;
    std::string_view want;
  };
  const std::vector<Case> cases = {
      {"", kInvalidBody},
      {"{", kInvalidBody},
      {"[1]", kInvalidBody},
      {R"({"data":5})", kInvalidBody},
      {R"({"data":"not base64!"})", kUnreadableUpload},
      {R"({"data":"QUJD="})", kUnreadableUpload},
      {R"({"data":""})", kNotAnswersFile},  // no bytes at all
      {R"({"data":"  e30=  "})", kNotAnswersFile},  // "{}" after trimming
  };
  for (const auto& c : cases) {
    ImportAnswer out = handleConfigImport(c.body);
    EXPECT_EQ(out.answer.status, 400) << c.body;
    EXPECT_EQ(Header(out.answer, "Content-Type"), "application/json");
    EXPECT_EQ(out.answer.body, ErrorBody(c.want)) << c.body;
    // A refused import returns no state.
    EXPECT_EQ(out.state, nullptr) << c.body;
  }
}

TEST(ConfigImport, AnswersWithTheNewStateReadyToInstall) {
  auto old_state = SampleStateObject();
  auto file = Export(*old_state, "2.0.0", "");
  ASSERT_TRUE(file.ok()) << file.error();
  Json request = Json::object();
  // The blank and newline around the data check that the handler trims it before decoding.
  request["data"] = " " + Base64Encode(*file) + "\n";
  request["password"] = "";

  ImportAnswer out = handleConfigImport(wizard::DumpJson(request));
  ASSERT_EQ(out.answer.status, 200) << out.answer.body;
  ASSERT_NE(out.state, nullptr);
  EXPECT_EQ(Header(out.answer, "Content-Type"), "application/json");
  EXPECT_EQ(out.state->current_step, "install");
  EXPECT_EQ(out.answer.body, wizard::EncodeJson(static_cast<const wizard::StateData&>(*out.state)) + "\n");
  EXPECT_EQ(out.state->system.hostname, "edge-1");
  // Runtime members are reset on import, while the step moves to "install".
  EXPECT_TRUE(out.state->log_buf.IsNull());
  EXPECT_FALSE(out.state->report.has_value());
  EXPECT_FALSE(out.state->installing);
}

// The format check's message is returned unchanged: schema version 3 gives kIncompatible followed
// by the file's version and the supported range.
TEST(ConfigImport, PassesTheImportMessageOn) {
  Json request = Json::object();
  request["data"] = Base64Encode(R"({"format":"brenlo-installer-answers","schema_version":3,"state":{}})");
  ImportAnswer out = handleConfigImport(wizard::DumpJson(request));
  EXPECT_EQ(out.answer.status, 400);
  EXPECT_EQ(out.answer.body, ErrorBody(std::string(kIncompatible) + " (файл: v3, поддерживается v1–v1)"));
  EXPECT_EQ(out.state, nullptr);
}

}  // namespace
}  // namespace brenlo::answers::testing
