#pragma once

// The daemon's process-wide objects: the platform layer's shared instance.

#include "kestros/base/SharedInstance.h"

namespace marionel {

template <class T>
using MRNSharedInstance = kestros::SharedInstance<T>;

}  // namespace marionel
