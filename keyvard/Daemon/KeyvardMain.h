#pragma once

namespace keyvard {

// The process entry: logs the start, starts the connection manager, runs the main run loop and
// logs the end. Returns the exit status.
int keyvardMain();

}  // namespace keyvard
