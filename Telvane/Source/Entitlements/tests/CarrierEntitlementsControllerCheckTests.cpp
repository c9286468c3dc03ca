// The cellular controller's checks: results stored before clients hear of them, and the check
// at start with event 136.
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

}  // namespace
}  // namespace entitlements::controller_tests
