// What the cellular controller tells: the status dump, and no publication for repeats.
#include "Telvane/Source/Entitlements/tests/CarrierEntitlementsControllerTestFixture.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "Telvane/Source/TVNQpcServer/FNKEvent.h"

namespace entitlements::controller_tests {
namespace {

using namespace std::chrono_literals;

TEST_F(ControllerTest, StatusDumpListsDriverSupportAndKnownResults) {
    start();
    // The two codes give both outcomes for the dump: 6101 is read as Forbidden and 6100 as
    // Allowed.
    transport_->answerEntitlements({{"VoLTE", 6101}, {"VoWiFi", 6100}});
    drain();
    // Drops the lines logged during the query, so the strings found below come from the dump.
    writer_->clear();
    event::global::dumpState.fire();
    drain();
    const std::string dump = writer_->all();
    EXPECT_NE(dump.find("Carrier Entitlements Controller:"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Has driver: true; has update timer: true"), std::string::npos) << dump;
    EXPECT_NE(dump.find("UpdatePushToken acknowledged: false"), std::string::npos) << dump;
    // The mask is printed with bit 0 at the right: 1 << 6 | 1 << 7 is 0xC0, the value SetUp wrote,
    // and shows as two ones followed by six zeros.
    EXPECT_NE(dump.find("Supported Entitlements: 00000011000000"), std::string::npos) << dump;  // types 6 and 7
    EXPECT_NE(dump.find(" - VoWiFi = Allowed"), std::string::npos) << dump;
    EXPECT_NE(dump.find(" - Agent = Forbidden"), std::string::npos) << dump;  // type 6 by its type name
    EXPECT_NE(dump.find("0 Failures, 0 interim failures"), std::string::npos) << dump;  // the driver's own dump
}

TEST_F(ControllerTest, IdenticalResultsPublishNothing) {
    start();
    transport_->answerEntitlements({{"VoLTE", 6100}, {"VoWiFi", 6100}});
    drain();
    // Both counts are taken after the first answer has been published, so the comparisons at the
    // end measure the second round alone.
    const int before = changedCount_;
    const size_t eventsBefore = events(kFNKEventCarrierEntitlementsQueryComplete).size();
    // The push check asks again for types 6 and 7, and the same codes then come back.
    controller_->checkEntitlementsForPush(EntitlementMask(0xC0));
    drain();
    transport_->answerEntitlements({{"VoLTE", 6100}, {"VoWiFi", 6100}});
    drain();
    EXPECT_EQ(changedCount_, before);
    EXPECT_EQ(events(kFNKEventCarrierEntitlementsQueryComplete).size(), eventsBefore);
    EXPECT_TRUE(writer_->contains("Entitlement results have not changed, not sending entitlement_changed event"));
}

}  // namespace
}  // namespace entitlements::controller_tests
