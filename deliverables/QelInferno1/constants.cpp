// Build-time constants of QelInferno1: identity, parameters, capabilities.
#include "effects/inferno/inferno_parameters.h"
#include "shell/deliverable.h"

namespace {

// Built at compile time from the shared inferno names and defaults, so both Inferno deliverables
// start from identical parameter values.
constexpr auto kParams = makeParamTable(inferno::kParameterNames, inferno::kDefaults);

}  // namespace

// Differs from QelInferno2's record only in its code, name, number, notice and explanation text.
const DeliverableConstants kDeliverable = {
    {'k', 'v', '8', '1'},
    "QelInferno1",
    891,
    "Put anything filmed or still into flames",
    "QelInferno1 - Version 3.x - " QEL_MAKER_NOTICE,
    kParams.data(),
    kParams.size(),
    kCapabilityTableA,
    kCapabilityTableASize,
    inferno::kQelInferno1Explanation,
    inferno::kParameterExplanations,
};
