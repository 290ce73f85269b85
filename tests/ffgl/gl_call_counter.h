// Counts the GL calls that make, size or delete GL objects, made through the entry points
// that a plug-in looks up while lookups are watched (Linux: the test program's own
// eglGetProcAddress stands in front of EGL's). The host's own entry points, looked up
// outside that window, are not counted.
#pragma once

#include <map>
#include <string>

namespace qelffgltest {

// Lookups made from now on (until unwatched) hand out counting entry points.
void watchGlLookups(bool on);
// Calls per GL function name through the counting entry points since the last reset.
std::map<std::string, int> glCallCounts();
void resetGlCallCounts();

}  // namespace qelffgltest
