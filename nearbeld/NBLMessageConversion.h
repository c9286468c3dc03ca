#pragma once

// Payload values between the message format and the daemon's objects. A value of a type the
// other side cannot hold becomes nothing: the key is absent, the array element skipped.

#include "kestros/qpc/Api.h"
#include "nearbeld/NBLObject.h"

namespace nearbeld {

// Unknown message types are logged "Unknown QPC type: %p" and give Object() (none).
Object convertMessageToObject(const kestros::qpc::qpc_object_t& message);
// nullptr for an object no message carries.
kestros::qpc::qpc_object_t convertObjectToMessage(const Object& object);

}  // namespace nearbeld
