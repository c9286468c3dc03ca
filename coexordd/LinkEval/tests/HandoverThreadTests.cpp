// The hand-over manager under real queues: sessions on the server queue and the Wi-Fi service
// hand it registrations and messages from other threads while its own queue works them off.
#include <thread>

#include <gtest/gtest.h>

#include "coexordd/Coex/CXN_PolicyManager.h"
#include "coexordd/LinkEval/CXO_HandoverManager.h"
#include "coexordd/LinkEval/CXO_iRATClientController.h"
#include "kestros/testing/DeviceTest.h"

using kestros::plist::Value;

namespace {

class QuietClient : public CXO_iRATClientController {
public:
    int sent = 0;  // on the hand-over queue

protected:
    void sendLinkPreference(uint64_t, const Value&) override { ++sent; }
};

class Policy : public CXN_PolicyManager {
public:
    bool iRATSupported() override { return true; }
};

class HandoverThreadTest : public kestros::testing::ThreadedDeviceTest {};

TEST_F(HandoverThreadTest, RegistrationsAndMessagesFromOtherThreadsAreSerialised) {
    CXN_InstallPolicyManager(std::make_shared<Policy>());
    auto manager = CXO_HandoverManager::CXO_HandoverManagerSingleton();
    auto client = std::make_shared<QuietClient>();
    client->initWithConnection(nullptr, 7);
    manager->updateControllerSession(client, 7);
    const Value subscribe = Value::dictionary(
        {{"kMessageId", Value(uint64_t(400))},
         {"kClientType", Value(uint64_t(1))},
         {"kMessageArgs", Value::dictionary({{"kCXOApplicationTypeList",
                                              Value::array({Value::dictionary({{"kCXOApplicationType", Value(uint64_t(1))}})})}})}});
    std::thread sessions([&] {
        for (int i = 0; i < 100; ++i) {
            manager->updateControllerState(subscribe);
            auto other = std::make_shared<QuietClient>();
            other->initWithConnection(nullptr, 8);
            manager->updateControllerSession(other, 8);
            manager->releaseControllerSession(other, 8);
        }
    });
    std::thread wifi([&] {
        for (int i = 0; i < 100; ++i) {
            manager->updateControllerState(Value::dictionary({{"kMessageId", Value(uint64_t(102))}}));
            manager->setWiFiLinkDown(i % 2 == 0);
            manager->updateControllerState(Value::dictionary(
                {{"kMessageId", Value(uint64_t(103))}, {"kMessageArgs", Value::dictionary({{"kCXO_WiFi_LINK_STATUS", Value(int64_t(i % 2))}})}}));
        }
    });
    sessions.join();
    wifi.join();
    manager->getQueue()->sync([&] {
        EXPECT_EQ(manager->iRATClients().size(), 1u);
        EXPECT_EQ(client->getHandoverContexts().size(), 1u);
        // Without a Wi-Fi controller the voice context is on cellular, and the client was told.
        EXPECT_EQ(client->getHandoverContexts()[0]->getConnectedLinkType(), CXO_IWLAN_CELLULAR);
        EXPECT_GT(client->sent, 0);
    });
}

}  // namespace
