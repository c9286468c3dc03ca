#pragma once

// App crash history (test 3734): the crash lines of the last fourteen days ("crashTypes", by
// default "109" and "288"), reported as the sorted user-facing names of the crashing apps; -101
// when there is at least one. Crashes of the maker's own apps count only when "whitelistedAppNames"
// is empty or names them.

#include <cstdint>
#include <string>
#include <vector>

#include "PeltoDiagnostics/History/DALogCollectionOperation.h"

namespace diagnostics {

inline constexpr int64_t kDAAppCrashHistoryTestID = 3734;

class DAAppCrashHistoryTest : public DALogCollectionOperation, public DALogCollectionOperationDataSource {
public:
    void start() override;
    // "crashTypes" when it is an array (of its texts), else "109", "288".
    DALogIDs getLogIDs() override;
    void parseLogs();

    std::vector<std::string> crashingApps() const;
    void setCrashingApps(std::vector<std::string> apps);

private:
    mutable std::mutex crashMutex_;
    std::vector<std::string> crashingApps_;
    bool stoppedEarly_ = false;
};

}  // namespace diagnostics
