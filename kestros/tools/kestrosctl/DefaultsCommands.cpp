#include "Commands.h"

namespace kestrosctl {
int runDefaults(const Args&) { return fail("defaults: not built yet"); }
}  // namespace kestrosctl
