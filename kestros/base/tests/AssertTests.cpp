/*
 * Checks what a failed assertion writes and what it does next: throw under one policy, abort under
 * the other. The fixture switches to the throwing policy and collects the written text, then puts
 * the earlier policy back. The abort case works without the fixture, in a death test's child
 * process.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestros/base/Assert.h"

namespace kestros {
namespace {

class AssertTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = setAssertionPolicy(AssertionPolicy::Throw);
        setAssertionWriter([this](const std::string& text) { written_.push_back(text); });
    }
    void TearDown() override {
        // The writer captures this, so it has to go before the fixture and written_ are destroyed.
        setAssertionWriter(nullptr);
        setAssertionPolicy(previous_);
    }

    std::vector<std::string> written_;
    AssertionPolicy previous_{};
};

TEST_F(AssertTest, FailedConditionWritesTheDocumentedTextAndThrows) {
    int line = 0;
    try {
        // The assertion must stay on the very next line, or the expected line number is off.
        line = __LINE__ + 1;
        KESTROS_ASSERT(1 + 1 == 3);
        FAIL() << "no throw";
    } catch (const AssertionFailure& f) {
        std::string expected = "Assertion failure: ( 1 + 1 == 3 ), in file " + std::string(__FILE__) +
                               ", line: " + std::to_string(line);
        EXPECT_EQ(f.what(), expected);
        ASSERT_EQ(written_.size(), 1u);
        EXPECT_EQ(written_[0], expected);
    }
}

TEST_F(AssertTest, HoldingConditionDoesNothing) {
    EXPECT_NO_THROW(KESTROS_ASSERT(2 > 1));
    EXPECT_TRUE(written_.empty());
}

TEST_F(AssertTest, GenericFailureWritesItsMessageAsItStands) {
    EXPECT_THROW(assertionFailed("Invalid parameter not satisfying: queue"), AssertionFailure);
    ASSERT_EQ(written_.size(), 1u);
    EXPECT_EQ(written_[0], "Invalid parameter not satisfying: queue");
}

TEST(AssertDeathTest, AbortsUnderTheDefaultPolicy) {
    // This style starts the test binary anew for the child instead of only forking, which matters
    // when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            setAssertionPolicy(AssertionPolicy::Abort);
            KESTROS_ASSERT(false);
        },
        "Assertion failure: \\( false \\), in file .*AssertTests.cpp, line: [0-9]+");
}

}  // namespace
}  // namespace kestros
