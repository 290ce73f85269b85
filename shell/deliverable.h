// The build-time constants that make one deliverable out of the shared shell and one
// effect: identity, parameter table and capability table. Each deliverable's folder
// defines kDeliverable; the effect's own per-deliverable settings sit beside it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "shell/freeframe.h"

struct DeliverableConstants {
  char uniqueId[4];           // PluginUniqueID, no terminator
  const char* name;           // PluginName, at most 15 characters
  uint32_t minorVersion;      // PluginMinorVersion (the major version is 3)
  const char* description;    // Description
  const char* about;          // About: name, " - Version 3.x - ", maker notice
  const ParamRecord* params;  // defaults and names, in index order
  uint32_t numParams;
  const uint32_t* caps;       // answers of FF_GETPLUGINCAPS by capability index
  uint32_t numCaps;
  // Not FreeFrame's: one sentence on what sets this deliverable apart, and one per
  // parameter (numParams of them), for hosts that show explanations (frei0r).
  const char* explanation;
  const char* const* paramExplanations;
};

extern const DeliverableConstants kDeliverable;

// Capability tables shared by the deliverables: A for Particles and Inferno, B for Stains.
constexpr uint32_t kCapabilityTableASize = 22;
constexpr uint32_t kCapabilityTableBSize = 16;
extern const uint32_t kCapabilityTableA[kCapabilityTableASize];
extern const uint32_t kCapabilityTableB[kCapabilityTableBSize];

// The maker notice that ends every About text.
#define QEL_MAKER_NOTICE "Qel video effects for FreeFrame hosts"

// A deliverable's parameter table from its effect's names (the first N of them) and the
// deliverable's N defaults, made at compile time: names that do not fit the 16-byte field
// stop the build.
template <size_t N, size_t NamesCount>
constexpr std::array<ParamRecord, N> makeParamTable(const char* const (&names)[NamesCount],
                                                    const float (&defaults)[N]) {
  static_assert(N <= NamesCount, "a default for a parameter the effect does not have");
  std::array<ParamRecord, N> table{};
  for (size_t i = 0; i < N; ++i) {
    table[i].value = defaults[i];
    size_t length = 0;
    while (names[i][length] != '\0') ++length;
    if (length >= sizeof table[i].text) throw "parameter name longer than 15 characters";
    for (size_t k = 0; k < length; ++k) table[i].text[k] = names[i][k];
  }
  return table;
}
