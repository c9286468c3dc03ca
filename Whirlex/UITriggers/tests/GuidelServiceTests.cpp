// The setup assistant's service: entitled peers only, the lock assertion across replaced
// connections, and the dismissal with the last screen's picture.

#include <gtest/gtest.h>

#include "Whirlex/UITriggers/WLXGuidelService.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {
namespace {

using namespace kestros;
using namespace kestros::qpc;

class GuidelServiceTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        qpc::testing::useInProcessTransport(true);
        service_ = WLXGuidelService::startService();
        drain();
    }
    void TearDown() override {
        for (auto& c : clients_) qpc_connection_cancel(c);
        drain();
        service_.reset();
        DeviceTest::TearDown();
    }
    qpc_connection_t connect(bool entitled) {
        auto identity = qpc::testing::selfIdentity();
        identity.entitlements = entitled ? plist::Value::dictionary({{wlx::WLXSGuidelServiceEntitlement, plist::Value(true)}})
                                         : plist::Value::dictionary({});
        qpc::testing::setNextClientIdentity(identity);
        auto c = qpc_connection_create_mach_service(wlx::WLXSGuidelServiceMachServiceName, nullptr, 0);
        qpc_connection_set_event_handler(c, [](qpc_object_t) {});
        qpc_connection_resume(c);
        auto m = qpc_dictionary_create();
        qpc_dictionary_set_string(m, "kRequest", "checkin");
        qpc_connection_send_message_with_reply(c, m, nullptr, [](qpc_object_t) {});
        drain();
        clients_.push_back(c);
        return c;
    }
    int locks() { return WLXDeviceLockManager::sharedInstance()->deviceLockDisableAssertions(); }
    std::shared_ptr<WLXGuidelService> service_;
    std::vector<qpc_connection_t> clients_;
};

TEST_F(GuidelServiceTest, ReplacedConnectionDoesNotDropTheNewLockAssertion) {
    auto first = connect(true);
    EXPECT_TRUE(service_->holdsLockAssertion());
    EXPECT_EQ(locks(), 1);
    connect(true);
    EXPECT_EQ(locks(), 1);  // the new one replaced the old
    qpc_connection_cancel(first);
    drain();
    EXPECT_TRUE(service_->holdsLockAssertion());
    EXPECT_EQ(locks(), 1);
    qpc_connection_cancel(clients_.back());
    drain();
    EXPECT_FALSE(service_->holdsLockAssertion());
    EXPECT_EQ(locks(), 0);
}

TEST_F(GuidelServiceTest, UnentitledPeerIsRefused) {
    connect(false);
    EXPECT_FALSE(service_->holdsLockAssertion());
    EXPECT_EQ(service_->refusedPeers(), 1u);
}

TEST_F(GuidelServiceTest, DismissalWithEmptyDataStillMovesOnAndReleasesTheLock) {
    int moves = 0;
    bool hadPicture = true;
    WLXGuidelService::setDismissal([&](const std::optional<std::vector<uint8_t>>& png, std::function<void()> done) {
        ++moves;
        hadPicture = png.has_value();
        done();
    });
    auto c = connect(true);
    auto m = qpc_dictionary_create();
    qpc_dictionary_set_string(m, "kRequest", "requestDismissalWithImageData");
    qpc_dictionary_set_data(m, "kImageData", "", 0);
    qpc_connection_send_message_with_reply(c, m, nullptr, [](qpc_object_t) {});
    drain();
    EXPECT_EQ(moves, 1);
    EXPECT_FALSE(hadPicture);
    EXPECT_FALSE(service_->holdsLockAssertion());
}

}  // namespace
}  // namespace whirlex
