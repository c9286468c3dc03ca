#pragma once

#include <atomic>
#include <cstdint>

#include "kestros/health/Query.h"

namespace kestros::health {

// The service's bookkeeping of one execution of a query (on the service queue).
struct Query::Run {
    uint64_t anchor = 0;     // anchored queries: the last sample number handed out
    bool answered = false;   // anchored queries: the first answer went out
};

}  // namespace kestros::health
