/*
 * Tests the export and import of answer files. Clear files must have a fixed member order and
 * HTML-safe text. Sealed files use an scrypt key, a 16-byte salt, a 12-byte nonce and a 16-byte
 * tag, and are checked against an independent Python implementation in both directions. Further
 * tests cover the errors for wrong passwords, damaged fields, failing random sources and files
 * that are not compatible answers. A shared fixture seals one file per suite because each key
 * derivation is costly.
 */
#include <algorithm>
#include <set>

#include "answers/answers_file.h"
#include "answers/messages.h"
#include "answers_fixtures.h"
#include "common/base64.h"

namespace brenlo::answers::testing {
namespace {

using wizard::Json;

constexpr char kPassword[] = "пароль-Correct horse";

// A parse failure is recorded as a test failure but returns a null Json, so the calling test goes
// on and reports its own mismatches.
Json MustParse(const std::string& text) {
  auto parsed = wizard::ParseJson(text);
  EXPECT_TRUE(parsed.ok()) << parsed.error();
  return parsed.ok() ? *parsed : Json();
}

std::vector<std::string> Keys(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// `cleaned` is `state` without the members a file leaves out, top-level keys sorted,
// every value as the state encodes it.
void ExpectCleanedFrom(const Json& cleaned, const wizard::StateData& state) {
  // The reference is the full encoding of the same state, and each cleaned member must equal its
  // counterpart there exactly.
  const Json full = wizard::ToJson(state);
  const auto keys = Keys(cleaned);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  std::set<std::string> want;
  for (const auto& key : Keys(full)) want.insert(key);
  // kNotExported lists the members a file leaves out. The cleaned key set must be exactly the
  // rest, no more and no fewer.
  for (const char* key : kNotExported) want.erase(key);
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), want);
  for (const auto& key : keys) EXPECT_EQ(cleaned[key], full[key]) << key;
  // Secrets and the failure list travel with the answers.
  EXPECT_EQ(cleaned["users"][0]["password"], state.users[0].password);
  EXPECT_TRUE(cleaned.contains("step_failures"));
}

std::string CleanedText(const wizard::StateData& state) {
  return wizard::DumpJson(CleanedState(wizard::ToJson(state)));
}

// Builds a clear answers file by hand. extra takes the place of the schema_version member, so a
// case can give another version, leave it out or add other members.
std::string ClearFile(const std::string& state_json, const std::string& extra = R"("schema_version":1)") {
  return R"({"format":"brenlo-installer-answers",)" + extra + R"(,"encrypted":false,"state":)" + state_json + "}";
}

TEST(AnswersExport, ClearFileLayout) {
  auto state = SampleStateObject();
  auto file = Export(*state, "1.2.3", "");
  ASSERT_TRUE(file.ok()) << file.error();
  // rfind with position 0 returns 0 only when the file starts with this text. That pins the
  // two-space indent and the member order up to the first state key, admin_group, which leads
  // because state keys are sorted.
  EXPECT_EQ(file->rfind("{\n  \"format\": \"brenlo-installer-answers\",\n  \"schema_version\": 1,\n"
                        "  \"schema_min_compatible\": 1,\n  \"installer_version\": \"1.2.3\",\n"
                        "  \"encrypted\": false,\n  \"state\": {\n    \"admin_group\": ",
                        0),
            0u)
      << *file;
  // Texts are written HTML-safe, as every JSON the installer writes.
  EXPECT_NE(file->find("S3cret\\u003c\\u0026\\u003e\\\""), std::string::npos);
  const Json parsed = MustParse(*file);
  EXPECT_EQ(Keys(parsed), (std::vector<std::string>{"format", "schema_version", "schema_min_compatible",
                                                    "installer_version", "encrypted", "state"}));
  ExpectCleanedFrom(parsed["state"], *state);
}

TEST(AnswersExport, SealedFileOpensWithAnIndependentImplementation) {
  auto state = SampleStateObject();
  auto file = Export(*state, "1.2.3", kPassword);
  ASSERT_TRUE(file.ok()) << file.error();
  const Json parsed = MustParse(*file);
  EXPECT_EQ(Keys(parsed), (std::vector<std::string>{"format", "schema_version", "schema_min_compatible",
                                                    "installer_version", "encrypted", "kdf", "salt", "nonce",
                                                    "ciphertext"}));
  EXPECT_EQ(parsed["encrypted"], true);
  EXPECT_EQ(parsed["kdf"], "scrypt");
  // The salt must decode to 16 bytes and the nonce to 12.
  EXPECT_EQ(Base64Decode(parsed["salt"].get<std::string>())->size(), 16u);
  EXPECT_EQ(Base64Decode(parsed["nonce"].get<std::string>())->size(), 12u);

  // The Python side decrypts independently. Equality with CleanedText shows the plaintext is
  // exactly the compact dump of the cleaned state.
  auto plain = RunPython("decrypt", *file, kPassword);
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(*plain, CleanedText(*state));
  ExpectCleanedFrom(MustParse(*plain), *state);
  // The ciphertext is exactly 16 bytes longer than the plaintext, the size of the authentication
  // tag.
  EXPECT_EQ(Base64Decode(parsed["ciphertext"].get<std::string>())->size(), plain->size() + 16);
}

TEST(AnswersImport, OpensAFileSealedByAnIndependentImplementation) {
  // The sealed state carries runtime fields too: an import clears them.
  const wizard::StateData source = SampleState();
  // EncodeJson gives the full state, so the sealed text includes the fields that CleanedState
  // would drop.
  auto file = RunPython("encrypt", wizard::EncodeJson(source), kPassword);
  ASSERT_TRUE(file.ok()) << file.error();
  auto imported = ImportData(*file, kPassword);
  ASSERT_TRUE(imported.ok()) << imported.error();
  EXPECT_EQ(CleanedText(*imported), CleanedText(source));
  EXPECT_FALSE(imported->installing);
  EXPECT_FALSE(imported->done);
  EXPECT_EQ(imported->error, "");
  EXPECT_TRUE(imported->log_buf.IsNull());
  EXPECT_FALSE(imported->report.has_value());
  // step_failures and completed_steps survive the import, while installing, done, error, log_buf
  // and report are reset.
  EXPECT_EQ(imported->step_failures.size(), 1u);
  EXPECT_EQ(imported->completed_steps, source.completed_steps);
}

// One sealed file serves every test that needs one, since each key derivation costs
// about 32 MiB and a noticeable fraction of a second.
class SealedAnswers : public ::testing::Test {
 protected:
  // Sealed once for the whole suite. If the export fails, the ASSERT returns before file_ is set,
  // and every test checks file_ for null first.
  static void SetUpTestSuite() {
    auto state = SampleStateObject();
    auto file = Export(*state, "1.2.3", kPassword);
    ASSERT_TRUE(file.ok()) << file.error();
    file_ = new std::string(std::move(*file));
  }
  static void TearDownTestSuite() { delete file_; }

  // The file with one member replaced.
  static std::string With(const std::string& key, const Json& value) {
    // Each call parses the shared file again, so a change made for one case never leaks into
    // another.
    Json parsed = MustParse(*file_);
    parsed[key] = value;
    return wizard::DumpJson(parsed);
  }
  static std::string Member(const std::string& key) { return MustParse(*file_)[key].get<std::string>(); }

  static std::string* file_;
};
std::string* SealedAnswers::file_ = nullptr;

TEST_F(SealedAnswers, ImportsWithTheRightPassword) {
  ASSERT_NE(file_, nullptr);
  auto imported = ImportData(*file_, kPassword);
  ASSERT_TRUE(imported.ok()) << imported.error();
  EXPECT_EQ(CleanedText(*imported), CleanedText(SampleState()));
  EXPECT_EQ(imported->current_step, "profile");
  EXPECT_TRUE(imported->completed_steps.IsNull());
  EXPECT_FALSE(imported->installing);
}

TEST_F(SealedAnswers, RefusesWrongPasswordsAndDamage) {
  ASSERT_NE(file_, nullptr);
  std::string flipped = *Base64Decode(Member("ciphertext"));
  // Flipping a single bit in the middle of the ciphertext must fail the tag check.
  flipped[flipped.size() / 2] ^= 0x01;
  struct Case {
    std::string name, file, password;
    std::string_view want;
  };
  // Every damage case gets the same message as a wrong password, so the error never says which
  // field is at fault. Only an empty password gets a message of its own.
  const std::vector<Case> cases = {
      {"wrong password", *file_, "другой", kBadPasswordOrDamaged},
      {"no password", *file_, "", kPasswordRequired},
      {"changed ciphertext", With("ciphertext", Base64Encode(flipped)), kPassword, kBadPasswordOrDamaged},
      {"ciphertext shorter than a tag", With("ciphertext", Base64Encode("short")), kPassword, kBadPasswordOrDamaged},
      {"salt not Base64", With("salt", "@@@@"), kPassword, kBadPasswordOrDamaged},
      {"nonce not Base64", With("nonce", "AAAA*"), kPassword, kBadPasswordOrDamaged},
      {"ciphertext not Base64", With("ciphertext", "AAA"), kPassword, kBadPasswordOrDamaged},
      {"nonce of 9 bytes", With("nonce", Base64Encode("123456789")), kPassword, kBadPasswordOrDamaged},
  };
  for (const auto& c : cases) {
    auto imported = ImportData(c.file, c.password);
    ASSERT_FALSE(imported.ok()) << c.name;
    EXPECT_EQ(imported.error(), c.want) << c.name;
  }
}

TEST_F(SealedAnswers, EveryExportHasItsOwnSaltNonceAndCiphertext) {
  ASSERT_NE(file_, nullptr);
  auto state = SampleStateObject();
  auto again = Export(*state, "1.2.3", kPassword);
  ASSERT_TRUE(again.ok()) << again.error();
  const Json second = MustParse(*again);
  // A second export of the same state with the same password differs in salt, nonce and
  // ciphertext, so fresh random values are drawn on each export.
  for (const char* key : {"salt", "nonce", "ciphertext"}) EXPECT_NE(second[key], Member(key)) << key;
}

TEST(AnswersExport, RandomSourceFailures) {
  auto state = SampleStateObject();
  // The random source is passed in. Failing on the very first call yields an error prefixed with
  // "salt: ", which shows the salt is drawn first.
  const auto always_fails = [](std::span<unsigned char>) { return Status(Error{"no entropy"}); };
  auto no_salt = Export(*state, "v", "pw", always_fails);
  ASSERT_FALSE(no_salt.ok());
  EXPECT_EQ(no_salt.error(), "salt: no entropy");

  int calls = 0;
  // Real randomness on the first call and failure on the second pins the order: salt first, then
  // nonce.
  const auto second_fails = [&calls](std::span<unsigned char> out) {
    return ++calls == 1 ? generate::ReadRandom(out) : Status(Error{"no entropy"});
  };
  auto no_nonce = Export(*state, "v", "pw", second_fails);
  ASSERT_FALSE(no_nonce.ok());
  EXPECT_EQ(no_nonce.error(), "nonce: no entropy");
}

TEST(AnswersImport, ClearRoundTripKeepsEverySection) {
  auto state = SampleStateObject();
  auto file = Export(*state, "1.2.3", "");
  ASSERT_TRUE(file.ok()) << file.error();
  auto imported = Import(*file, "");
  ASSERT_TRUE(imported.ok()) << imported.error();
  EXPECT_EQ(CleanedText(**imported), CleanedText(*state));
  EXPECT_EQ((*imported)->current_step, "profile");
  // A password given for a clear file is simply not needed.
  EXPECT_TRUE(Import(*file, "unused").ok());
}

TEST(AnswersImport, RefusesWhatIsNotACompatibleAnswersFile) {
  const std::string not_answers(kNotAnswersFile);
  // An incompatible file's error ends with its own version and the supported range after this
  // prefix.
  const std::string incompatible = std::string(kIncompatible) + " (файл: ";
  struct Case {
    std::string name, file, want;
    bool prefix_only = false;  // the rest is the JSON parser's own wording
  };
  // A missing schema_version counts as v0, so that file is refused as incompatible rather than as
  // not an answers file. A format in another letter case, or members of the wrong type, make the
  // file not an answers file.
  const std::vector<Case> cases = {
      {"empty", "", not_answers},
      {"not JSON", "hello", not_answers},
      {"trailing bytes", ClearFile("{}") + "x", not_answers},
      {"an array", "[1]", not_answers},
      {"a text", "\"brenlo-installer-answers\"", not_answers},
      {"null", "null", not_answers},
      {"format in other case", R"({"format":"Brenlo-Installer-Answers","schema_version":1,"state":{}})",
       not_answers},
      {"format a number", R"({"format":1,"schema_version":1})", not_answers},
      {"version a text", R"({"format":"brenlo-installer-answers","schema_version":"1"})", not_answers},
      {"encrypted a text", R"({"format":"brenlo-installer-answers","schema_version":1,"encrypted":"no"})",
       not_answers},
      {"version 0", ClearFile("{}", R"("schema_version":0)"), incompatible + "v0, поддерживается v1–v1)"},
      {"version 2", ClearFile("{}", R"("schema_version":2)"), incompatible + "v2, поддерживается v1–v1)"},
      {"no version", ClearFile("{}", R"("installer_version":"x")"), incompatible + "v0, поддерживается v1–v1)"},
      {"section of the wrong type", ClearFile(R"({"users":"admin"})"),
       "конфигурация повреждена: json: cannot decode string into list field \"users\""},
      {"state not an object", ClearFile("[1,2]"), "конфигурация повреждена: json: cannot decode array into object"},
      {"no state", R"({"format":"brenlo-installer-answers","schema_version":1})", "конфигурация повреждена: json: ",
       true},
  };
  for (const auto& c : cases) {
    auto imported = ImportData(c.file, "");
    ASSERT_FALSE(imported.ok()) << c.name;
    // For the no-state case only the prefix is fixed, since the parser's wording follows it.
    if (c.prefix_only) {
      EXPECT_EQ(imported.error().rfind(c.want, 0), 0u) << c.name << ": " << imported.error();
    } else {
      EXPECT_EQ(imported.error(), c.want) << c.name;
    }
  }
}

TEST(AnswersImport, MissingSectionsKeepTheirDefaults) {
  // Only the sections present are merged. Every other section keeps the StateData defaults, and
  // the members a present section leaves out keep theirs too.
  auto imported = ImportData(ClearFile(R"({"system":{"hostname":"h1"},"hysteria":{"listen":":8443"}})"), "");
  ASSERT_TRUE(imported.ok()) << imported.error();
  EXPECT_EQ(imported->system.hostname, "h1");
  EXPECT_EQ(imported->system.timezone, "Europe/Moscow");
  EXPECT_EQ(imported->hysteria.listen, ":8443");
  EXPECT_EQ(imported->hysteria.obfs_type, "salamander");
  EXPECT_EQ(imported->wireguard.listen_port, 51820);
  EXPECT_EQ(imported->admin_group, "web-admin");

  // A null state is accepted and leaves every section at its default.
  auto from_null = ImportData(ClearFile("null"), "");
  ASSERT_TRUE(from_null.ok()) << from_null.error();
  EXPECT_EQ(from_null->wireguard.iface, "wg0");
}

}  // namespace
}  // namespace brenlo::answers::testing
