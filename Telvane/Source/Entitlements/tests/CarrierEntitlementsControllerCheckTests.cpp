// The cellular controller's checks: results stored before clients hear of them, the check
// at start with event 136, and the check again on a data attach while a result is open.
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "Telvane/Source/Entitlements/tests/CarrierEntitlementsControllerTestFixture.h"
#include "Telvane/Source/Preferences/KeychainCache.h"
#include "Telvane/Source/TVNQpcServer/FNKEvent.h"
#include "kestros/plist/Serialization.h"

namespace entitlements::controller_tests {
namespace {

using namespace std::chrono_literals;

TEST_F(ControllerTest, AnsweredResultsAreStoredBeforeClientsHearOfThem) {
    start();
    ASSERT_EQ(transport_->sent.size(), 1u);
    std::vector<std::string> storedAtEvent;
    auto watch = event::entitlements::entitlement_changed.connect(
        [&](EntitlementMask, EntitlementMask, EntitlementMask, EntitlementResults r) {
            if (r.getStatus(7) != Allowed) return;
            std::optional<Value> generic, data;
            if (readKeychainCache("kEntitlementCacheKey", &generic, &data) != kKeychainCacheFound || !generic ||
                !generic->isData()) {
                storedAtEvent.push_back("nothing stored");
                return;
            }
            const auto& bytes = generic->dataValue();
            auto dict = kestros::plist::decode(std::span<const uint8_t>(bytes.data(), bytes.size()));
            storedAtEvent.push_back(dict.ok() ? dict->getString("kFNKCarrierEntitlementKeyVoWiFi").value_or("none")
                                              : "unreadable");
        });
    transport_->answerEntitlements({{"VoLTE", 6101}, {"VoWiFi", 6100}});
    drain();
    watch.disconnect();
    ASSERT_FALSE(storedAtEvent.empty());
    EXPECT_EQ(storedAtEvent.front(), "kFNKCarrierEntitlementResultAllowed");
}

TEST_F(ControllerTest, ChecksSupportedTypesAtStartAndTellsClients) {
    start();
    ASSERT_EQ(transport_->sent.size(), 1u);
    EXPECT_EQ(transport_->sent[0].body[0]["entitlement-names"], Json::array({"VoLTE", "VoWiFi"}));
    transport_->answerEntitlements({{"VoLTE", 6101}, {"VoWiFi", 6100}});
    drain();
    auto published = events(kFNKEventCarrierEntitlementsQueryComplete);
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(published.back(), Value::dictionary({{"kFNKCarrierEntitlementKeyLTE", Value(std::string("kFNKCarrierEntitlementResultForbidden"))},
                                                   {"kFNKCarrierEntitlementKeyVoWiFi", Value(std::string("kFNKCarrierEntitlementResultAllowed"))}}));
    auto view = controller_->getEntitlements();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->getString("kFNKCarrierEntitlementKeyVoWiFi"), "kFNKCarrierEntitlementResultAllowed");
    EXPECT_FALSE(view->contains("kFNKCarrierEntitlementKeyTethering"));
}

// The driver sends only what is pending on a data attach; a result the server left open is asked
// again only through the controller's own subscription, and a closed one is not.
TEST_F(ControllerTest, DataAttachChecksAgainOnlyWhileAResultIsOpen) {
    start();
    ASSERT_EQ(transport_->sent.size(), 1u);
    transport_->answerEntitlements({{"VoLTE", 6100}, {"VoWiFi", 6102}});  // VoWiFi stays unknown
    drain();
    writer_->clear();
    event::global::dataAttached.fire();
    drain();
    ASSERT_EQ(transport_->sent.size(), 2u);
    EXPECT_EQ(transport_->sent[1].body[0]["action-name"], "getEntitlement");
    EXPECT_TRUE(writer_->contains("VoWiFi known result is Unknown, entitlements need to be updated")) << writer_->all();

    transport_->answerEntitlements({{"VoLTE", 6100}, {"VoWiFi", 6101}});
    drain();
    event::global::dataAttached.fire();
    drain();
    EXPECT_EQ(transport_->sent.size(), 2u);  // the next periodic update lies ahead

    // A controller that is gone is no longer called.
    for (auto& s : transport_->sent) s.completion = nullptr;
    controller_.reset();
    drain();
    event::global::dataAttached.fire();
    drain();
    EXPECT_EQ(transport_->sent.size(), 2u);
}

}  // namespace
}  // namespace entitlements::controller_tests
