/*
 * Export turns a State into file bytes. It encodes the state under its read lock and strips
 * runtime keys with CleanedState. It then embeds the result under "state", or seals it with the
 * password and stores Base64 salt, nonce and ciphertext beside the header members. Import goes the
 * other way: ParseFile checks the format tag and reads the header, ImportData checks the schema
 * version, MergeState merges the clear or unsealed state over fresh defaults, and ClearRuntime
 * resets the run fields. Import only wraps that data in a new State.
 */
#include "answers/answers_file.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "answers/messages.h"
#include "answers/sealing.h"
#include "common/base64.h"
#include "wizard/defaults.h"

namespace brenlo::answers {
namespace {

using wizard::Json;

// Top-level keys CleanedState leaves out; nested values of the kept keys are copied whole.
constexpr std::array<std::string_view, 8> kNotExported = {"current_step", "completed_steps", "installing", "done",
                                                          "error",        "log_buf",         "report",
                                                          "installer_port"};

// The members of the file other than the state itself.
struct FileHeader {
  std::string format;
  std::int64_t schema_version = 0;
  std::int64_t schema_min_compatible = 0;
  std::string installer_version;
  bool encrypted = false;
  std::string kdf;
  std::string salt;
  std::string nonce;
  std::string ciphertext;

  // The member names MergeJson uses in ParseFile; "state" is not listed, so ParseFile reads it
  // separately.
  static constexpr auto JsonFields() {
    using R = FileHeader;
    using wizard::Field;
    return std::tuple{Field("format", &R::format),
                      Field("schema_version", &R::schema_version),
                      Field("schema_min_compatible", &R::schema_min_compatible),
                      Field("installer_version", &R::installer_version),
                      Field("encrypted", &R::encrypted),
                      Field("kdf", &R::kdf),
                      Field("salt", &R::salt),
                      Field("nonce", &R::nonce),
                      Field("ciphertext", &R::ciphertext)};
  }
};

struct ParsedFile {
  FileHeader header;
  std::optional<Json> state;  // absent when the file has no "state" member
};

// Every refusal yields the same kNotAnswersFile error: JSON that does not parse, a value that is
// neither object nor null, header members of the wrong type, or a wrong format tag. A null
// document passes the first check but is refused at a later one.
Result<ParsedFile> ParseFile(std::string_view bytes) {
  const Error not_answers{std::string(kNotAnswersFile)};
  auto json = wizard::ParseJson(bytes);
  if (!json || !(json->is_object() || json->is_null())) return not_answers;
  ParsedFile parsed;
  if (!wizard::MergeJson(*json, parsed.header).ok()) return not_answers;
  if (parsed.header.format != kFileFormat) return not_answers;
  // The state is copied only when present, so MergeState can tell a file without "state" from one
  // that has it.
  if (json->contains("state")) parsed.state = (*json)["state"];
  return parsed;
}

// With both constants at 1, a file of version 2 reads "... (файл: v2, поддерживается v1–v1)".
Error IncompatibleVersion(std::int64_t version) {
  return Error{std::string(kIncompatible) + " (файл: v" + std::to_string(version) + ", поддерживается v" +
               std::to_string(kSchemaMinCompatible) + "–v" + std::to_string(kSchemaVersion) + ")"};
}

// The state JSON text inside a sealed file.
Result<std::string> Unseal(const FileHeader& header, std::string_view password) {
  // A sealed file with an empty password is refused before any Base64 or scrypt work.
  if (password.empty()) return Error{std::string(kPasswordRequired)};
  auto salt = Base64Decode(header.salt);
  auto nonce = Base64Decode(header.nonce);
  auto ciphertext = Base64Decode(header.ciphertext);
  // Broken Base64 gives the same text as a failed authentication, so damage in any of the three
  // members looks alike.
  if (!salt || !nonce || !ciphertext) return Error{std::string(kBadPasswordOrDamaged)};
  return Open(Sealed{std::move(*salt), std::move(*nonce), std::move(*ciphertext)}, password);
}

// Unseal errors come back unwrapped, while decoding errors of the clear or decrypted state get the
// kDamagedPrefix. The encrypted flag wins over a "state" member, so a sealed file's clear state is
// never read.
Status MergeState(const ParsedFile& file, std::string_view password, wizard::StateData& data) {
  Status merged;
  if (file.header.encrypted) {
    auto text = Unseal(file.header, password);
    if (!text) return text.AsError();
    merged = wizard::DecodeJson(*text, data);
  } else if (file.state) {
    merged = wizard::MergeJson(*file.state, data);
  } else {
    merged = wizard::DecodeJson("", data);  // a missing state reads as empty input
  }
  if (!merged.ok()) return Wrap(kDamagedPrefix, merged.AsError());
  return Status::Ok();
}

// Runs after the merge, so values a file holds for these fields never reach the new state;
// current_step and completed_steps are not touched here.
void ClearRuntime(wizard::StateData& data) {
  data.installing = false;
  data.done = false;
  data.error.clear();
  data.log_buf.SetNull();
  data.report.reset();
}

// Header members shared by both forms; Export adds either "state" or the kdf, salt, nonce and
// ciphertext members.
Json FileObject(std::string_view installer_version, bool encrypted) {
  Json file = Json::object();
  file["format"] = kFileFormat;
  file["schema_version"] = kSchemaVersion;
  file["schema_min_compatible"] = kSchemaMinCompatible;
  file["installer_version"] = installer_version;
  file["encrypted"] = encrypted;
  return file;
}

}  // namespace

// Only top-level keys are filtered. They are collected and sorted first, then copied in that
// sorted order.
Json CleanedState(const Json& state) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : state.items()) {
    if (std::find(kNotExported.begin(), kNotExported.end(), key) == kNotExported.end()) keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  Json cleaned = Json::object();
  for (const auto& key : keys) cleaned[key] = state.at(key);
  return cleaned;
}

// The lock covers only the encoding; scrypt and the file dump run after it is released.
Result<std::string> Export(const wizard::State& state, std::string_view installer_version,
                           std::string_view password, const generate::RandomReader& random) {
  Json cleaned;
  {
    auto lock = state.ReadLock();
    cleaned = CleanedState(wizard::ToJson(static_cast<const wizard::StateData&>(state)));
  }
  // The encrypted flag follows the password alone: any non-empty password seals.
  Json file = FileObject(installer_version, !password.empty());
  if (password.empty()) {
    file["state"] = std::move(cleaned);
  } else {
    // The sealed text uses the default dump options, while the outer file is indented.
    auto sealed = Seal(wizard::DumpJson(cleaned), password, random);
    if (!sealed) return sealed.AsError();
    file["kdf"] = kKdfName;
    file["salt"] = Base64Encode(sealed->salt);
    file["nonce"] = Base64Encode(sealed->nonce);
    file["ciphertext"] = Base64Encode(sealed->ciphertext);
  }
  wizard::DumpOptions indented;
  indented.style = wizard::JsonStyle::kIndented;
  return wizard::DumpJson(file, indented);
}

// The version must equal kSchemaVersion exactly; the file's schema_min_compatible is read but not
// consulted.
Result<wizard::StateData> ImportData(std::string_view file, std::string_view password) {
  auto parsed = ParseFile(file);
  if (!parsed) return parsed.AsError();
  if (parsed->header.schema_version != kSchemaVersion) return IncompatibleVersion(parsed->header.schema_version);
  // Fresh defaults come first, so answers the file lacks keep their default values.
  wizard::StateData data = wizard::FreshStateData();
  if (Status merged = MergeState(*parsed, password, data); !merged.ok()) return merged.AsError();
  ClearRuntime(data);
  return data;
}

// All checks live in ImportData; this only moves the data into a new State.
Result<std::unique_ptr<wizard::State>> Import(std::string_view file, std::string_view password) {
  auto data = ImportData(file, password);
  if (!data) return data.AsError();
  return std::make_unique<wizard::State>(std::move(*data));
}

}  // namespace brenlo::answers
