#include <gtest/gtest.h>

#include "QRM/Modules/Data/DataContextEvents.h"
#include "QRM/Modules/Data/DataWifiMonitor.h"
#include "QRM/Modules/Data/tests/DataContextsTestSupport.h"
#include "kestros/net/PathEvaluator.h"

namespace dctxtest {
namespace {

using kestros::net::InterfaceType;
using kestros::net::PathEvaluator;

class DataWifiMonitorTest : public DataContextsTest {
protected:
    void SetUp() override {
        DataContextsTest::SetUp();
        PathEvaluator::resetForTests();
        connection_ = event::data::dataWifiAvailable.connect(
            [this](bool wifi, InterfaceNameList names) { fired.emplace_back(wifi, names); });
    }
    void TearDown() override {
        connection_.disconnect();
        PathEvaluator::resetForTests();
        DataContextsTest::TearDown();
    }
    void useDefault(const std::string& name, InterfaceType type) {
        PathEvaluator::setInterface(name, type, true);
        PathEvaluator::setDefaultInterface(name);
        drain();
    }
    // The queries wait for the monitor's queue; ask from another queue, as the components do.
    std::pair<bool, std::string> ask(const std::shared_ptr<DataWifiMonitor>& m) {
        auto q = kestros::dispatch::Queue::createSerial("asker");
        std::pair<bool, std::string> out;
        q->async([&] { out = {m->isWifiAvailable(), m->getInterfaceName()}; });
        drain();
        return out;
    }
    std::vector<std::pair<bool, InterfaceNameList>> fired;

private:
    boost::signals2::connection connection_;
};

TEST_F(DataWifiMonitorTest, OnlyChangesOfTheWifiAnswerFireAndTheNameFollowsThePath) {
    useDefault("pdp_ip0", InterfaceType::kCellular);
    auto monitor = DataWifiMonitor::instance();
    drain();
    EXPECT_EQ(ask(monitor), (std::pair<bool, std::string>{false, "pdp_ip0"}));
    EXPECT_TRUE(fired.empty());

    useDefault("en0", InterfaceType::kWifi);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_TRUE(fired[0].first);
    EXPECT_EQ(fired[0].second, InterfaceNameList{{"en0"}});
    EXPECT_EQ(ask(monitor), (std::pair<bool, std::string>{true, "en0"}));
    EXPECT_TRUE(logged("Firing event 'dataWifiAvailable': with params= 1, {en0}"));

    useDefault("en1", InterfaceType::kWifi);
    EXPECT_EQ(fired.size(), 1u);
    EXPECT_EQ(ask(monitor).second, "en1");

    useDefault("pdp_ip0", InterfaceType::kCellular);
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_FALSE(fired[1].first);
    EXPECT_EQ(fired[1].second, InterfaceNameList{{"pdp_ip0"}});
}

TEST_F(DataWifiMonitorTest, AFirstPathOverWifiFiresAtOnce) {
    useDefault("en0", InterfaceType::kWifi);
    auto monitor = DataWifiMonitor::instance();
    drain();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_TRUE(ask(monitor).first);
}

TEST_F(DataWifiMonitorTest, ADefaultPathOnWifiCountsWhileItsTrafficIsHeldUp) {
    PathEvaluator::setInterface("en0", InterfaceType::kWifi, false);
    PathEvaluator::setDefaultInterface("en0");
    drain();
    auto monitor = DataWifiMonitor::instance();
    drain();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_TRUE(fired[0].first);
    EXPECT_EQ(ask(monitor), (std::pair<bool, std::string>{true, "en0"}));
}

}  // namespace
}  // namespace dctxtest
