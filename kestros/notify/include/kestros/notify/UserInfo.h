#pragma once

// The payload that travels with in-process and distributed notifications: a property-list
// dictionary (or the null value for none). Values are immutable and shared, so one payload is
// handed to every observer and every queue without copying, and it can be encoded when it has to
// leave the process.

#include "kestros/plist/Value.h"

namespace kestros::notify {

using UserInfo = plist::Value;

}  // namespace kestros::notify
