/*
 * These functions turn request bodies into HTTP answers for the answers file. Export decodes an
 * optional password, builds the file through Export, and names the download after the state's host
 * name, passed through sanitizeFilename. Import decodes the Base64 upload and hands the bytes to
 * Import. It answers with the new state's encoding and passes that state on for the caller to
 * install. Each failure becomes a 400 or 500 answer with a JSON error body.
 */
#include "answers/endpoints.h"

#include <algorithm>

#include "answers/answers_file.h"
#include "answers/messages.h"
#include "common/base64.h"
#include "wizard/json_codec.h"
#include "wizard/text.h"

namespace brenlo::answers {
namespace {

using wizard::Json;

// A missing or mistyped password leaves this empty, which writes a clear file.
struct ExportRequest {
  std::string password;

  static constexpr auto JsonFields() { return std::tuple{wizard::Field("password", &ExportRequest::password)}; }
};

struct ImportRequest {
  std::string data;  // standard Base64 of the file bytes
  std::string password;

  static constexpr auto JsonFields() {
    using R = ImportRequest;
    return std::tuple{wizard::Field("data", &R::data), wizard::Field("password", &R::password)};
  }
};

// Every JSON answer ends with a newline.
HttpAnswer JsonAnswer(int status, const std::string& json) {
  return HttpAnswer{status, {{"Content-Type", "application/json"}}, json + "\n"};
}

HttpAnswer ErrorAnswer(int status, std::string_view message) {
  Json body = Json::object();
  body["error"] = message;
  return JsonAnswer(status, wizard::DumpJson(body));
}

// The byte length of the UTF-8 character at the start of `s`, or 0 when the bytes
// there are not a valid (shortest-form, non-surrogate, <= U+10FFFF) character.
size_t Utf8CharLength(std::string_view s) {
  // Precondition: s is not empty, since byte(0) is read unconditionally.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  struct Shape {
    size_t length;
    unsigned char low, high;  // allowed range of the second byte
  };
  // Example: "é" is C3 A9, a 2-byte shape. Lead E0 needs A0..BF and F0 needs 90..BF, which refuses
  // overlong forms. ED stops at 9F, which refuses surrogates, and F4 stops at 8F, which refuses
  // values past U+10FFFF. Leads C0, C1, 80..BF and F5..FF give 0.
  Shape shape{0, 0x80, 0xBF};
  if (lead >= 0xC2 && lead <= 0xDF) {
    shape.length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    shape = {3, static_cast<unsigned char>(lead == 0xE0 ? 0xA0 : 0x80),
             static_cast<unsigned char>(lead == 0xED ? 0x9F : 0xBF)};
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    shape = {4, static_cast<unsigned char>(lead == 0xF0 ? 0x90 : 0x80),
             static_cast<unsigned char>(lead == 0xF4 ? 0x8F : 0xBF)};
  } else {
    return 0;
  }
  // The size is checked before byte(1) is read, so a character cut short at the end of s is never
  // read past.
  if (s.size() < shape.length || byte(1) < shape.low || byte(1) > shape.high) return 0;
  for (size_t i = 2; i < shape.length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return shape.length;
}

bool IsFileNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

}  // namespace

// Each step consumes either one valid character or exactly one invalid byte (the max with 1), so
// the loop always advances. Example: "Иван" is four 2-byte characters and gives "----"; "web 1"
// gives "web-1".
std::string sanitizeFilename(std::string_view name) {
  std::string out;
  while (!name.empty()) {
    const size_t length = std::max<size_t>(Utf8CharLength(name), 1);
    out += length == 1 && IsFileNameChar(name.front()) ? name.front() : '-';
    name.remove_prefix(length);
  }
  return out.empty() ? "node" : out;
}

std::string AnswersFileName(std::string_view hostname) {
  hostname = wizard::TrimSpace(hostname);
  // Only surrounding whitespace is trimmed, so "  " gets the generic name, while "  db " gives
  // "brenlo-config-db.brenlocfg".
  if (hostname.empty()) return "brenlo-installer-config.brenlocfg";
  return "brenlo-config-" + sanitizeFilename(hostname) + ".brenlocfg";
}

HttpAnswer handleConfigExport(const wizard::State& state, std::string_view installer_version,
                              std::string_view body) {
  ExportRequest request;
  // A body that fails to parse or merge is ignored, not refused.
  if (auto json = wizard::ParseJson(body)) (void)wizard::MergeJson(*json, request);
  auto file = Export(state, installer_version, request.password);
  if (!file) return ErrorAnswer(500, file.error());

  std::string hostname;
  {
    // The host name is read under a second lock after Export, separate from the one taken during
    // export.
    auto lock = state.ReadLock();
    hostname = state.system.hostname;
  }
  HttpAnswer answer;
  answer.headers = {{"Content-Type", "application/octet-stream"},
                    {"Content-Disposition", "attachment; filename=\"" + AnswersFileName(hostname) + "\""}};
  answer.body = std::move(*file);
  return answer;
}

ImportAnswer handleConfigImport(std::string_view body) {
  ImportRequest request;
  auto json = wizard::ParseJson(body);
  // Any malformed body, including wrong member types, gives 400 "invalid body".
  if (!json || !wizard::MergeJson(*json, request).ok()) return {ErrorAnswer(400, kInvalidBody), nullptr};
  // Surrounding whitespace in the Base64 is trimmed before decoding.
  auto bytes = Base64Decode(wizard::TrimSpace(request.data));
  if (!bytes) return {ErrorAnswer(400, kUnreadableUpload), nullptr};
  auto state = Import(*bytes, request.password);
  if (!state) return {ErrorAnswer(400, state.error()), nullptr};

  (*state)->current_step = "install";
  // Nobody else holds the new object yet, so it is encoded without its lock.
  ImportAnswer out{JsonAnswer(200, wizard::EncodeJson(static_cast<const wizard::StateData&>(**state))), nullptr};
  // The move comes only after the answer body has been encoded from **state.
  out.state = std::move(*state);
  return out;
}

}  // namespace brenlo::answers
