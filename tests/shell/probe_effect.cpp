/*
 * Provides the test effect's hooks so the shell can create, run and release it while each call is
 * tallied in the global gProbe. Allocation and release are counted in pairs. processFrameMulti
 * runs the shell's frame prologue first and then copies what it was handed into gProbe: geometry,
 * parameter values, input and output bytes, and float mode. Tests set gProbe's fail flags and
 * writeValue before calling to steer the result.
 */
#include "tests/shell/probe_effect.h"

#include <new>

#include "shell/deliverable.h"
#include "core/float_mode.h"

ProbeRecord gProbe;

struct EffectState {
  int frames = 0;
};

namespace {
const ParamRecord kProbeParams[] = {{0.25f, "First"}, {1.0f, "Second"}, {0.0f, ""}};
}  // namespace

const DeliverableConstants kDeliverable = {
    {'t', 's', 't', '1'}, "ShellProbe", 1, "Records what the shell hands it",
    "ShellProbe - Version 3.x - test", kProbeParams, 3, kCapabilityTableA, kCapabilityTableASize, nullptr, nullptr,
};

bool createEffectState(PlugObj* pPlugObj) {
  if (gProbe.failCreate) return false;
  pPlugObj->fEffect = new EffectState;
  ++gProbe.creates;
  return true;
}

void releaseEffectState(PlugObj* pPlugObj) {
  if (pPlugObj->fEffect) ++gProbe.releases;
  delete pPlugObj->fEffect;
  pPlugObj->fEffect = nullptr;
}

uint32_t processFrameMulti(PlugObj* pPlugObj, MultiFrames* pFrameData) {
  FrameContext frame;
  const uint32_t status = beginFrameMulti(pPlugObj, pFrameData, frame);
  // A refused prologue returns before any counter or record changes, so a refused frame leaves
  // gProbe.frames as it was.
  if (status != FF_SUCCESS) return status;
  ++gProbe.frames;
  ++pPlugObj->fEffect->frames;
  gProbe.lastFrame = frame;
  gProbe.paramsSeen.assign(kDeliverable.numParams, 0.0f);
  for (uint32_t i = 0; i < kDeliverable.numParams; ++i) {
    gProbe.paramsSeen[i] = pPlugObj->fParams[i].value;
  }
  // Example: a 7 x 5 frame at 4 bytes per pixel gives 140 bytes for both snapshots.
  const size_t bytes = static_cast<size_t>(frame.width) * frame.height * frame.bytesPerPixel;
  gProbe.inputSeen.assign(frame.input, frame.input + bytes);
  gProbe.outputSeen.assign(frame.output, frame.output + bytes);
#ifdef QEL_HAVE_FLOAT_CONTROL
  gProbe.floatModeSeen = readFloatControl();
#endif
  // The failure comes after recording, so a failing frame is still fully captured but its output
  // is left unwritten.
  if (gProbe.failFrames) return FF_FAIL;
  for (size_t i = 0; i < bytes; ++i) {
    // uint8_t arithmetic wraps, so writeValue 10 over input 250 gives 4.
    frame.output[i] = static_cast<uint8_t>(gProbe.writeValue + gProbe.inputSeen[i]);
  }
  return FF_SUCCESS;
}
