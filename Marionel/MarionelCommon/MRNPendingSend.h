#pragma once

// A send handed to the messaging layer and not yet answered, and what its caller is told.

#include <functional>
#include <optional>
#include <string>

#include "kestros/base/Error.h"

namespace marionel {

// What every send's completion receives: the error of a failed send, none when the send
// succeeded (or was skipped in the demo program).
struct MRNTransportResult {
    std::optional<kestros::Error> error;
};
using MRNTransportCompletion = std::function<void(const MRNTransportResult& result)>;

struct MRNPendingSend {
    std::string id;  // the identifier the messaging layer gave the send
    MRNTransportCompletion completion;
};

}  // namespace marionel
