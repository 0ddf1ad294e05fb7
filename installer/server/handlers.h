// The request handlers of the wizard server and the routing that picks them. Every
// handler returns the whole answer; it runs on a request thread of its own unless it
// answers from memory at once (AnswersAtOnce).
#pragma once

#include <string_view>

#include "server/core.h"
#include "server/http_types.h"

namespace brenlo::server {

// The routing entry for every request: logs it, checks access and dispatches.
Response Route(Core& core, const Request& request);

// Routing below "/api/" once the session is known to be valid.
Response RouteAPI(Core& core, const Request& request);

// Requests whose handlers answer from memory at once and never block or stream (the
// wizard state, the login's own details, the front end's files): the connection's own
// thread runs them instead of handing them to a handler thread.
bool AnswersAtOnce(const Request& request);

Response HandleLogin(Core& core, const Request& request);
Response HandleLogout(Core& core, const Request& request);
Response HandleMe(Core& core, const Request& request);
Response HandleWizardState(Core& core, const Request& request);
Response HandleWizardStep(Core& core, const Request& request);
Response HandleWizardCurrent(Core& core, const Request& request);
Response HandleGenerate(Core& core, const Request& request);
Response HandleCertCreate(Core& core, const Request& request);
Response HandleCertDelete(Core& core, const Request& request);
Response HandleDetectIP(Core& core, const Request& request);
Response HandleDetectInterfaces(Core& core, const Request& request);
Response HandleDetectInstall(Core& core, const Request& request);
Response HandleConfigExport(Core& core, const Request& request);
Response HandleConfigImport(Core& core, const Request& request);
Response HandleInstallStart(Core& core, const Request& request);
Response HandleInstallStatus(Core& core, const Request& request);
Response HandleInstallPreview(Core& core, const Request& request);
Response HandleReport(Core& core, const Request& request);
Response HandleReportZip(Core& core, const Request& request);
Response HandleInstallerCA(Core& core, const Request& request);
Response HandleAdminCA(Core& core, const Request& request);
Response HandleInstallLog(Core& core, const Request& request);
Response HandleStatic(Core& core, const Request& request);

// The whole state as GET /api/wizard/state answers it, read under the state's lock.
Response StateAnswer(const wizard::State& state);

// Whether the byte strings are equal, in time that depends on neither content.
bool SecretEquals(std::string_view a, std::string_view b);

// Whether a WebSocket upgrade may proceed: no Origin header, or an Origin whose host
// equals the Host header.
bool SameOrigin(const Request& request);

}  // namespace brenlo::server
