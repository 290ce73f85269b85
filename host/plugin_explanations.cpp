/*
 * Hands out the built-in explanation texts for a plug-in that matches a known entry by unique ID,
 * by name, and by the name of every parameter at its index; any other plug-in gets an empty
 * result. Each entry points into its effect family's own tables. Entries of one family therefore
 * share parameter names and explanations and differ only in the plug-in text.
 */
#include "host/plugin_explanations.h"

#include "effects/inferno/inferno_parameters.h"
#include "effects/particles/particles_parameters.h"
#include "effects/stains/stains_parameters.h"

namespace qelfx {
namespace {

// count is how many names and explanations the two arrays hold; every parameter index is checked
// against it before either array is read.
struct KnownPlugin {
  const char* uniqueId;
  const char* name;
  const char* explanation;
  const char* const* names;         // the effect family's parameter names
  const char* const* explanations;  // and their explanations, as many
  size_t count;
};

const KnownPlugin kKnownPlugins[] = {
    {"kv71", "QelParticles1", particles::kQelParticles1Explanation, particles::kParameterNames,
     particles::kParameterExplanations, particles::kMaxParamCount},
    {"kv72", "QelParticles2", particles::kQelParticles2Explanation, particles::kParameterNames,
     particles::kParameterExplanations, particles::kMaxParamCount},
    {"kv73", "QelParticles3", particles::kQelParticles3Explanation, particles::kParameterNames,
     particles::kParameterExplanations, particles::kMaxParamCount},
    {"kv81", "QelInferno1", inferno::kQelInferno1Explanation, inferno::kParameterNames,
     inferno::kParameterExplanations, inferno::kParamCount},
    {"kv82", "QelInferno2", inferno::kQelInferno2Explanation, inferno::kParameterNames,
     inferno::kParameterExplanations, inferno::kParamCount},
    {"kv91", "QelStains1", stains::kQelStains1Explanation, stains::kParameterNames,
     stains::kParameterExplanations, stains::kParamCount},
};

}  // namespace

PluginExplanations explanationsFor(const PluginIdentity& identity,
                                   const std::vector<ParameterInfo>& parameters) {
  for (const KnownPlugin& known : kKnownPlugins) {
    // A plug-in with more parameters than the table holds is ruled out at once. Fewer are allowed,
    // and each one is then checked by its index.
    if (identity.uniqueId != known.uniqueId || identity.name != known.name || parameters.size() > known.count) continue;
    PluginExplanations found;
    for (const ParameterInfo& parameter : parameters) {
      // A plug-in that only shares the name does not get our explanations.
      if (parameter.index >= known.count || parameter.name != known.names[parameter.index]) {
        // One mismatched name returns the empty result at once rather than trying the next entry.
        return {};
      }
      found.parameters.push_back(known.explanations[parameter.index]);
    }
    found.plugin = known.explanation;
    return found;
  }
  return {};
}

}  // namespace qelfx
