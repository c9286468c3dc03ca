#pragma once

// Usage profile (test 3732) from the usage lines of the general log ("1" reset, "2" on power,
// "3" off power): the last usage period, the longest usage and standby periods among the
// on-power lines with the battery level of each, and whether the device went on power after its
// last reset. The status stays 0.

#include <cstdint>
#include <mutex>
#include <optional>

#include "PeltoDiagnostics/History/DALogCollectionOperation.h"
#include "PeltoDiagnostics/History/DAUsageLogLine.h"

namespace diagnostics {

inline constexpr int64_t kDAUsageProfileTestID = 3732;

class DAUsageProfileTest : public DALogCollectionOperation, public DALogCollectionOperationDataSource {
public:
    // A usage time up to one second under fourteen days makes a last-usage line.
    static constexpr int32_t kMaxLastUsageSeconds = 1209599;
    // Reset and on-power lines dated within this of the present are too fresh to count as markers.
    static constexpr double kMarkerRecencySeconds = 300;

    void start() override;
    // "1", "2", "3".
    DALogIDs getLogIDs() override;
    void parseLogs();
    // Whether a reset or on-power line may become a marker.
    static bool passesRecencyTest(const DALogLine& line, double now);

    struct Profile {
        int32_t lastUsageLength = 0;
        int32_t lastStandbyLength = 0;
        int32_t batteryLevelAfterLastUsage = 0;
        int32_t longestUsageLength = 0;
        int32_t batteryLevelAfterLongestUsage = 0;
        int32_t longestStandbyLength = 0;
        int32_t batteryLevelAfterLongestStandby = 0;
        bool pluggedInAfterLastUsage = false;
        std::optional<double> longestUsageDate;
        std::optional<double> longestStandbyDate;
    };
    Profile profile() const;
    // The result data.
    kestros::plist::Value dataDictionary() const;

private:
    mutable std::mutex profileMutex_;
    Profile profile_;
};

}  // namespace diagnostics
