#pragma once

// The radio-client tool's message forms: a JSON object becomes a QPC dictionary the way the
// radios' clients build theirs (non-negative integers unsigned, negative ones signed;
// {"$int64": n} forces a signed value, {"$data": "hex"} gives data), and a received dictionary
// prints as one line of JSON.

#include <string>

#include "kestros/base/Error.h"
#include "kestros/qpc/Object.h"

namespace kestros::radioclient {

Result<qpc::ObjectPtr> messageFromJson(const std::string& text);
std::string describe(const qpc::ObjectPtr& object);

}  // namespace kestros::radioclient
