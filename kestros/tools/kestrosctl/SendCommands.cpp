#include "Commands.h"

namespace kestrosctl {
int runSend(const Args&) { return fail("send: not built yet"); }
}  // namespace kestrosctl
