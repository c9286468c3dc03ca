#include "Commands.h"

namespace kestrosctl {
int runNotify(const Args&) { return fail("notify: not built yet"); }
}  // namespace kestrosctl
