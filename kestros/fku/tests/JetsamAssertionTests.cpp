#include <gtest/gtest.h>

#include "kestros/fku/QpcJetsamAssertion.h"
#include "kestros/launch/CheckIn.h"
#include "kestros/testing/DeviceTest.h"

namespace fku = kestros::fku;
namespace launch = kestros::launch;

namespace {

class JetsamAssertionTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        base = launch::transactionCount();
    }
    size_t open() const { return launch::transactionCount() - base; }
    size_t base = 0;
};

TEST_F(JetsamAssertionTest, EachHolderKeepsOneTransactionOpenUntilReleased) {
    auto assertion = fku::QpcJetsamAssertion::create();
    auto a = assertion->createActivity("client-a");
    auto b = assertion->createActivity("other");
    EXPECT_EQ(open(), 2u);
    EXPECT_EQ(assertion->activeNames(), (std::vector<std::string>{"client-a", "other"}));
    a->release();
    EXPECT_EQ(open(), 1u);
    EXPECT_FALSE(a->isHeld());
    // A second release and the destructor do not end another holder's transaction.
    a->release();
    a.reset();
    EXPECT_EQ(open(), 1u);
    EXPECT_EQ(assertion->activeNames(), (std::vector<std::string>{"other"}));
    b.reset();
    EXPECT_EQ(open(), 0u);
    EXPECT_EQ(assertion->activeCount(), 0u);
}

TEST_F(JetsamAssertionTest, ActivityThatOutlivesItsAssertionStillEndsItsTransaction) {
    auto assertion = fku::QpcJetsamAssertion::create();
    auto activity = assertion->createActivity("main");
    assertion.reset();
    EXPECT_EQ(open(), 1u);
    activity.reset();
    EXPECT_EQ(open(), 0u);
}

TEST_F(JetsamAssertionTest, DefaultAssertionIsProcessWide) {
    auto main = fku::QpcJetsamAssertion::defaultAssertion()->createActivity("main");
    EXPECT_EQ(fku::QpcJetsamAssertion::defaultAssertion(), fku::QpcJetsamAssertion::defaultAssertion());
    EXPECT_EQ(fku::QpcJetsamAssertion::defaultAssertion()->activeNames(), (std::vector<std::string>{"main"}));
    main.reset();
    EXPECT_EQ(open(), 0u);
}

}  // namespace
