#pragma once

// Unclean shutdown history (test 2386): resets ("115") against panics ("210") of the last
// fourteen days. Unclean when resets exceed "minResetCount" and 1.1 times the panics; then
// "uncleanShutdownCount" = resets - panics and status -101.

#include <cstdint>
#include <memory>
#include <vector>

#include "PeltoDiagnostics/History/DALogCollectionOperation.h"

namespace diagnostics {

inline constexpr int64_t kDAUncleanShutdownHistoryTestID = 2386;

class DAUncleanShutdownHistoryTest : public DALogCollectionOperation, public DALogCollectionOperationDataSource {
public:
    void start() override;
    // "115".
    DALogIDs getLogIDs() override;
    void parseLogs();

    std::vector<std::shared_ptr<DALogLine>> panicLogLines() const;
    void setPanicLogLines(std::vector<std::shared_ptr<DALogLine>> lines);
    uint32_t uncleanShutdownCount() const;
    bool cleanlyShutdown() const;

private:
    mutable std::mutex shutdownMutex_;
    std::vector<std::shared_ptr<DALogLine>> panicLogLines_;
    uint32_t uncleanShutdownCount_ = 0;
    bool cleanlyShutdown_ = false;
};

}  // namespace diagnostics
