#pragma once

// The power log test (3743): the battery's log archive of the power logs (options 1) becomes the
// result's file for upload; the status then keeps the -1 of a new result. A failed archive sets
// the archive step's code (-904 ... -910) and no file.

#include "PeltoDiagnostics/TestFramework/DATestOperation.h"

namespace diagnostics {

inline constexpr int64_t kDAPowerLogDataTestID = 3743;

class DAPowerLogDataTest : public DATestOperation {
public:
    void start() override;
};

}  // namespace diagnostics
