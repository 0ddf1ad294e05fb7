/*
 * Builds every JSON and plain-text answer. The JSON answers go through one private builder that
 * sets the status, the content type and a body ending in a single line end.
 */
#include "server/json_answer.h"

namespace brenlo::server {
namespace {

Response JsonAnswer(const wizard::Json& value, int status) {
  Response response;
  response.status = status;
  response.SetHeader("Content-Type", "application/json");
  response.body = wizard::DumpJson(value);
  // The line end is added after the dump, so each JSON body ends in exactly one "\n".
  response.body += '\n';
  return response;
}

}  // namespace

Response JsonOK(const wizard::Json& value) { return JsonAnswer(value, 200); }

Response JsonErr(std::string_view message, int status) {
  wizard::Json body = wizard::Json::object();
  // The message is copied into the body under the "error" key.
  body["error"] = std::string(message);
  return JsonAnswer(body, status);
}

Response PlainText(std::string_view text, int status) {
  Response response;
  response.status = status;
  response.SetHeader("Content-Type", "text/plain; charset=utf-8");
  // This header tells browsers to keep the declared text/plain type rather than guessing one from
  // the body.
  response.SetHeader("X-Content-Type-Options", "nosniff");
  response.body = std::string(text);
  response.body += '\n';
  return response;
}

}  // namespace brenlo::server
