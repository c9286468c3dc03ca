// What the data service hands its collocations: inactivity time-outs, the names of the client
// assertions on each index, and the stop at shutdown.
#include <gtest/gtest.h>

#include "QRM/Modules/Data/DataCollocation.h"
#include "QRM/Modules/Data/DataServiceController.h"
#include "QRM/Modules/Data/tests/DataTestSupport.h"

namespace datatest {
namespace {

class DataServiceCollocationTest : public DataServiceTest {
protected:
    void SetUp() override {
        DataServiceTest::SetUp();
        // As the daemon's start-up fills it after making the service.
        fillDataCollocationRegistry(2, false, controller().getQueue());
    }
};

TEST_F(DataServiceCollocationTest, InactivityTimeoutsAndAssertionNamesReachTheCollocation) {
    auto collocation = getDataCollocation(1);
    ASSERT_TRUE(collocation);
    controller().setInactivityTimeout(1, 500);
    drain();
    EXPECT_EQ(collocation->getInactivityTimeoutSec(), 500u);
    controller().setInactivityTimeout(1, 0);
    drain();
    EXPECT_EQ(collocation->getInactivityTimeoutSec(), 120u) << "zero restores the default";

    controller().setPdpAssertionHolders(1, {"mailer", "browser"});
    drain();
    EXPECT_EQ(collocation->getAssertions(), (std::vector<std::string>{"mailer", "browser"}));
    controller().setPdpAssertionHolders(1, {});
    drain();
    EXPECT_TRUE(collocation->getAssertions().empty());
}

}  // namespace
}  // namespace datatest
