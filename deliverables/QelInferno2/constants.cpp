// Build-time constants of QelInferno2: identity, parameters, capabilities.
#include "effects/inferno/inferno_parameters.h"
#include "shell/deliverable.h"

namespace {

// This is the same table as QelInferno1's, so changing a default in inferno::kDefaults changes
// both deliverables.
constexpr auto kParams = makeParamTable(inferno::kParameterNames, inferno::kDefaults);

}  // namespace

// Shares capability table A and the parameter explanations with QelInferno1; the table's data and
// size are passed together.
const DeliverableConstants kDeliverable = {
    {'k', 'v', '8', '2'},
    "QelInferno2",
    888,
    "Put anything filmed or still into flames",
    "QelInferno2 - Version 3.x - " QEL_MAKER_NOTICE,
    kParams.data(),
    kParams.size(),
    kCapabilityTableA,
    kCapabilityTableASize,
    inferno::kQelInferno2Explanation,
    inferno::kParameterExplanations,
};
