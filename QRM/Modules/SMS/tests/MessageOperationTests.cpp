// Retry arithmetic of message operations: doubling delays capped at the maximum, readiness by
// the next-attempt time, and the attempt bound.
#include <gtest/gtest.h>

#include <vector>

#include "QRM/Modules/SMS/MessageOperation.h"

namespace {

constexpr int64_t kSecond = MessageOperation::kNanosecondsPerSecond;

TEST(MessageOperation, RetriesDoubleFromTheBaseUpToTheMaximum) {
    struct Case {
        const char* name;
        int64_t base;
        uint32_t maxAttempts;
        std::vector<int64_t> delays;  // seconds before each counted try
    } cases[] = {
        {"Download", 60, 10, {60, 120, 240, 480, 960, 1920, 3600, 3600, 3600, 3600}},
        {"Send", 1, 1, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MessageOperation op;
        op.retryBaseDelay = c.base;
        op.maxAttempts = c.maxAttempts;
        int64_t now = 5 * kSecond;
        for (size_t i = 0; i < c.delays.size(); ++i) {
            ASSERT_TRUE(op.canRetry());
            EXPECT_EQ(op.countRetry(now), i + 1);
            EXPECT_EQ(op.secondsUntilReady(now), c.delays[i]);
            // Whole seconds count: within the last second the operation is ready.
            EXPECT_FALSE(op.isReady(now + (c.delays[i] - 1) * kSecond - 1));
            EXPECT_TRUE(op.isReady(now + c.delays[i] * kSecond - 1));
            EXPECT_TRUE(op.isReady(now + c.delays[i] * kSecond));
            now += c.delays[i] * kSecond;
        }
        EXPECT_FALSE(op.canRetry());
    }
}

TEST(MessageOperation, ManyAttemptsNeverOverflowTheDelay) {
    MessageOperation op;
    op.attempts = 200;
    EXPECT_EQ(op.nextRetryDelay(), 3600);
    op.retryBaseDelay = 0;
    EXPECT_EQ(op.nextRetryDelay(), 0);
    MessageOperation fresh;
    EXPECT_TRUE(fresh.isReady(0));  // never counted: ready at once
    fresh.setFailure(224, 15);
    EXPECT_EQ(fresh.failureCode, 224);
    EXPECT_EQ(fresh.failureDetail, 15);
}

}  // namespace
