#include "Commands.h"

namespace kestrosctl {
int runLaunch(const Args&) { return fail("launch: not built yet"); }
int runServices(const Args&) { return fail("services: not built yet"); }
int runRoot(const Args&) { return fail("root: not built yet"); }
}  // namespace kestrosctl
