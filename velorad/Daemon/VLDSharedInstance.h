#pragma once

// The daemon's process-wide objects: the platform layer's shared instance.

#include "kestros/base/SharedInstance.h"

template <class T>
using VLDSharedInstance = kestros::SharedInstance<T>;
