#pragma once

// Unsupported applications (test 3737): the crash lines ("109", "116", "298") of the last
// fourteen days whose process name (field 4) is one of a fixed list, compared exactly; any found
// gives status -101.

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "PeltoDiagnostics/History/DALogCollectionOperation.h"

namespace diagnostics {

inline constexpr int64_t kDAUnsupportedAppTestID = 3737;

class DAUnsupportedAppTest : public DALogCollectionOperation, public DALogCollectionOperationDataSource {
public:
    void start() override;
    DALogIDs getLogIDs() override;
    void parseLogs();

    // "Cydia", "Cydia_", "Installer".
    std::set<std::string> unsupportedApplicationsList() const;
    // The names found, ascending.
    std::vector<std::string> unsupportedApps() const;

private:
    mutable std::mutex appsMutex_;
    std::set<std::string> unsupportedApplicationsList_;
    std::vector<std::string> unsupportedApps_;
};

}  // namespace diagnostics
