// The "reg" assertion against the daemon's client service: what the registration model is told as
// clients take and release it.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "QRM/Modules/Registration/NoBBRegistrationController.h"
#include "QRM/Modules/Registration/RegNotificationAssertion.h"
#include "Telvane/Source/TVNQpcServer/tests/QpcServerTestSupport.h"

namespace {

using namespace telvane::testing;
using kestros::qpc::qpc_connection_t;

class RecordingModel : public RegistrationInterface {
public:
    void setRegNotificationStatus(bool enabled) override {
        std::lock_guard lock(mutex);
        calls.push_back(enabled);
    }
    std::vector<bool> seen() {
        std::lock_guard lock(mutex);
        return calls;
    }
    std::mutex mutex;
    std::vector<bool> calls;
};

class RegNotificationAssertionTest : public QpcServerTest {
protected:
    void SetUp() override {
        QpcServerTest::SetUp();
        server().addAssertion(RegNotificationAssertion::create([m = model] { return m; }));
        drain();
    }
    qpc_connection_t serverSideOf(const std::shared_ptr<QpcTestClient>& client) {
        qpc_connection_t out;
        server().execute_sync([&] {
            server().forEachClient_sync([&](const qpc_connection_t& c, TVNQpcServer::ClientInfo& info) {
                if (info.proc && info.proc->pid == client->pid()) out = c;
            });
        });
        return out;
    }
    std::shared_ptr<RecordingModel> model = std::make_shared<RecordingModel>();
};

TEST_F(RegNotificationAssertionTest, EveryHolderTurnsNotificationsOnAndTheLastReleaseTurnsThemOff) {
    auto a = connect();
    auto b = connect();
    server().addClientAssertion("reg", serverSideOf(a), "maps");
    server().addClientAssertion("reg", serverSideOf(b), "health");
    drain();
    EXPECT_EQ(model->seen(), (std::vector<bool>{true, true})) << "the model is asked for every holder";
    EXPECT_EQ(server().getAssertionHolderNames("reg"), (std::vector<std::string>{"maps", "health"}));

    server().removeClientAssertion("reg", serverSideOf(a));
    drain();
    EXPECT_TRUE(logged("maps is releasing its registration notification assertion."));
    EXPECT_EQ(model->seen(), (std::vector<bool>{true, true})) << "one holder is left";

    server().removeClientAssertion("reg", serverSideOf(b));
    drain();
    EXPECT_EQ(model->seen(), (std::vector<bool>{true, true, false}));
}

TEST_F(RegNotificationAssertionTest, AClosedConnectionReleasesItsHolding) {
    auto a = connect();
    server().addClientAssertion("reg", serverSideOf(a), "maps");
    drain();
    a->cancel();
    drain();
    EXPECT_EQ(model->seen(), (std::vector<bool>{true, false}));
}

TEST(NoBBRegistrationNotifications, TheControllerKeepsTheLastRequest) {
    NoBBRegistrationController controller;
    EXPECT_FALSE(controller.isRegNotificationRequested());
    controller.setRegNotificationStatus(true);
    EXPECT_TRUE(controller.isRegNotificationRequested());
    controller.setRegNotificationStatus(false);
    EXPECT_FALSE(controller.isRegNotificationRequested());
}

}  // namespace
