// Downloads of the installer's own CA certificate and of the panels' CA certificate.
#include <cerrno>

#include "common/file_io.h"
#include "server/handlers.h"
#include "server/json_answer.h"

namespace brenlo::server {
namespace {

// Wraps the body as a download: the Content-Disposition header makes the browser save it under
// file_name instead of showing it.
Response Attachment(std::string content, std::string content_type, std::string_view file_name) {
  Response response;
  response.SetHeader("Content-Type", std::move(content_type));
  response.SetHeader("Content-Disposition",
                     "attachment; filename=\"" + std::string(file_name) + "\"");
  response.body = std::move(content);
  return response;
}

}  // namespace

Response HandleInstallerCA(Core& core, const Request&) {
  // ca_pem stays empty in plain-HTTP mode, so this route answers 404 as plain text rather than
  // sending an empty file.
  if (core.ca_pem.empty()) return PlainText("CA certificate not available", 404);
  return Attachment(core.ca_pem, "application/x-x509-ca-cert", "brenlo-installer-ca.crt");
}

Response HandleAdminCA(Core& core, const Request&) {
  int error_number = 0;
  Result<std::string> content = ReadFile(core.config.admin_ca_path, &error_number);
  if (!content) {
    // ENOENT means the file is absent rather than unreadable, and the message suggests the TLS
    // mode as the likely reason; any other read error becomes a 500 with the reader's own text.
    if (error_number == ENOENT) {
      return JsonErr("CA certificate not found (was self-signed TLS mode selected?)", 404);
    }
    return JsonErr(content.error(), 500);
  }
  return Attachment(std::move(content).value(), "application/x-pem-file", "brenlo-admin-ca.crt");
}

}  // namespace brenlo::server
