// Operations of the service whose areas are still being written: each completes with the
// request-failed error (or answers nothing) so that the daemon links and a client always hears
// back. An area deletes its entries here when it defines them.

#include "keyvard/Daemon/VRLQuillonIDAuthenticationService.h"

namespace keyvard {

namespace {
[[maybe_unused]] Error pendingError() { return Error("VRLQuillonIDAuthenticationErrorDomain", -7029, "not available"); }
}  // namespace

}  // namespace keyvard
