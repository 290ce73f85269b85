// Build-time constants of QelParticles3: identity, parameter defaults, capabilities and the
// Particles effect's settings.
#include "deliverables/QelParticles3/particles_settings.h"
#include "effects/particles/particles_parameters.h"
#include "shell/deliverable.h"

namespace {

constexpr float kDefaults[] = {
    0.26f, // Birth Value
    0.16f, // Birth Range
    0.24f, // Birth Rate
    0.04f, // Fade Strength
    0.49f, // Trail Strength
    0.78f, // Particle Speed
    0.07f, // Max Particles
    0.19f, // Color Keep
    0.5f,  // Alpha Mode
    1.0f,  // FX Amount
};
constexpr auto kParams = makeParamTable(particles::kParameterNames, kDefaults);

}  // namespace

const DeliverableConstants kDeliverable = {
    {'k', 'v', '7', '3'},
    "QelParticles3",
    904,
    "Turns input into bursting particles - biggest (slowest)",
    "QelParticles3 - Version 3.x - " QEL_MAKER_NOTICE,
    kParams.data(),
    kParams.size(),
    kCapabilityTableA,
    kCapabilityTableASize,
    particles::kQelParticles3Explanation,
    particles::kParameterExplanations,
};

const ParticlesSettings kParticlesSettings = kQelParticles3Settings;
