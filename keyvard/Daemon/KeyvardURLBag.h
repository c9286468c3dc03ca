#pragma once

// The identity server's endpoints as the daemon looks them up. The daemon runs from the device's
// start, and the identity server may write or replace the bag file at any time after it: every
// lookup first looks at the file (one stat) and has the shared bag read it again when it has
// appeared, changed or gone since the last look.

#include "kestros/account/VRLURLBag.h"

namespace keyvard {

// The shared bag, current with its file.
kestros::account::VRLURLBag& currentURLBag();

}  // namespace keyvard
