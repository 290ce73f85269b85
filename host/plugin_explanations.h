// Explanations of the Qel plug-ins' parameters for `qelfx info`. FreeFrame 1.0 has no call
// that hands out explanations, so qelfx carries the effects' own tables and shows them for
// a plug-in that is one of ours: the same unique ID, name and parameter names. Any other plug-in gets none.
#pragma once

#include <string>
#include <vector>

#include "host/plugin_library.h"

namespace qelfx {

struct PluginExplanations {
  const char* plugin = nullptr;                   // what sets the plug-in apart
  std::vector<const char*> parameters;            // one per parameter, in index order
};

// Empty (plugin null, no parameters) for a plug-in that is not one of ours.
PluginExplanations explanationsFor(const PluginIdentity& identity,
                                   const std::vector<ParameterInfo>& parameters);

}  // namespace qelfx
