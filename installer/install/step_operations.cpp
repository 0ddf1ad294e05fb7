/*
 * Collects each step family's operations into one table keyed by step id and looks operations up
 * in it. A lookup never returns an empty operation: an unknown id, or an entry with no function,
 * yields one that fails with a "not available" error.
 */
#include "install/step_operations.h"

#include "install/steps/steps.h"

namespace brenlo::install {

Error StepNotAvailable(std::string_view id) {
  return Error{"step " + std::string(id) + ": not available in this installer build yet"};
}

StepOperations BuiltInStepOperations() {
  // Each step family adds its operations here as its work lands.
  StepOperations operations;
  steps::AddBaseSteps(operations);
  steps::AddWireGuardStep(operations);
  steps::AddOpenVPNSteps(operations);
  steps::AddCertificateSteps(operations);
  steps::AddProxySteps(operations);
  steps::AddMTProxyStep(operations);
  steps::AddMonitoringSteps(operations);
  steps::AddAdminSteps(operations);
  steps::AddPanelSteps(operations);
  steps::AddFirewallStep(operations);
  steps::AddClusterStep(operations);
  return operations;
}

StepOperation FindStepOperation(const StepOperations& operations, std::string_view id) {
  auto it = operations.find(id);
  if (it != operations.end() && it->second) return it->second;
  // The id is copied into the lambda because the string_view may not outlive this call.
  return [id = std::string(id)](Runner&) -> Status { return StepNotAvailable(id); };
}

}  // namespace brenlo::install
