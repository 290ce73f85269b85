// Build-time constants of QelStains1: identity, parameter defaults, capabilities.
#include "effects/stains/stains_parameters.h"
#include "shell/deliverable.h"

namespace {

constexpr float kDefaults[] = {
    1.0f,   // Drawing
    0.4f,   // Dot Scale
    0.5f,   // Colorize Speed
    0.3f,   // Num Particles
    0.73f,  // Rot Angle X
    0.18f,  // Rot Angle Y
    0.94f,  // Rot Angle Z
    0.5f,   // Step Max
    0.5f,   // Magnet Force
};
constexpr auto kParams = makeParamTable(stains::kParameterNames, kDefaults);

}  // namespace

const DeliverableConstants kDeliverable = {
    {'k', 'v', '9', '1'},
    "QelStains1",
    908,
    "Input produces dots (stains), that are drawn with controllable transparency onto previous (persistent buffer)",
    "QelStains1 - Version 3.x - " QEL_MAKER_NOTICE,
    kParams.data(),
    kParams.size(),
    kCapabilityTableB,
    kCapabilityTableBSize,
    stains::kQelStains1Explanation,
    stains::kParameterExplanations,
};
