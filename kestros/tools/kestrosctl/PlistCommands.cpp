#include "Commands.h"

namespace kestrosctl {
int runPlist(const Args&) { return fail("plist: not built yet"); }
}  // namespace kestrosctl
