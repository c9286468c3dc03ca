#pragma once

// Property-list results of the shell's routines: binary property lists carried out of line.

#include <optional>
#include <vector>

#include "kestros/mach/Message.h"
#include "kestros/plist/Value.h"

namespace whirlex {

// No value gives an empty block and success; otherwise the binary (1.0) encoding, or 5 with a log
// line when the value cannot be encoded.
kestros::mach::kern_return_t WLXSerializeReplyPropertyList(const std::optional<kestros::plist::Value>& value,
                                                           std::vector<uint8_t>& out);

}  // namespace whirlex
