#include "Telvane/Source/TVNQpcServer/TVNQpcServerEntitlementChecker.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Telvane/Source/Logging/FNKLogServer.h"
#include "Telvane/Source/TVNQpcServer/QpcEntitlement.h"
#include "Telvane/Source/Logging/tests/LoggingTestSupport.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::plist::Value;
namespace qpc = kestros::qpc;

Value fineGrained(std::vector<Value> names, std::vector<kestros::plist::Entry> more = {}) {
    more.insert(more.begin(), {kFineGrainedEntitlementKey, Value::array(std::move(names))});
    return Value::dictionary(std::move(more));
}

class EntitlementCheckerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        writer_ = std::make_shared<RecordingWriter>();
        FNKLogServer::instance()->addWriter(writer_);
    }
    std::vector<RecordingWriter::Line> lines() {
        drain();
        return writer_->lines();
    }
    std::shared_ptr<RecordingWriter> writer_;
};

TEST_F(EntitlementCheckerTest, UnknownNameIsLoggedOnceAndTheRestStillCounts) {
    auto checker = makeEntitlementChecker(fineGrained({"spi", "teleport"}));
    EXPECT_EQ(checker->describe(), "supported=[spi]");
    EXPECT_NE(dynamic_cast<NewStyleEntitlementChecker*>(checker.get()), nullptr);
    EXPECT_TRUE(checker->hasEntitlement(kQpcEntitlementPhone));
    EXPECT_FALSE(checker->hasEntitlement(kQpcEntitlementDataUsage));
    int unknown = 0;
    for (const auto& l : lines()) {
        if (l.text.find("Unrecognized entitlement!") == std::string::npos) continue;
        ++unknown;
        EXPECT_EQ(l.text, "Unrecognized entitlement! Ignored: 'teleport'");
        EXPECT_EQ(l.level, fku::level::kError);
        EXPECT_EQ(l.name, "qpc.entitle");
    }
    EXPECT_EQ(unknown, 1);
}

TEST_F(EntitlementCheckerTest, NonStringArrayElementsAreUnknownEmptyNames) {
    auto checker = makeEntitlementChecker(fineGrained({Value(7), "sms"}));
    EXPECT_EQ(checker->describe(), "supported=[sms]");
    lines();
    EXPECT_TRUE(writer_->has(fku::level::kError, "Unrecognized entitlement! Ignored: ''"));
}

TEST_F(EntitlementCheckerTest, DescribesTheSortedListAndTheStyle) {
    struct Case {
        const char* what;
        Value entitlements;
        std::string description;
    };
    const Case cases[] = {
        {"nothing at all", Value(), "supported=[] (old-style)"},
        {"not a dictionary", Value::array({"spi"}), "supported=[] (old-style)"},
        {"empty array", fineGrained({}), "supported=[]"},
        {"array sorted with duplicates", fineGrained({"dm", "spi", "spi", "(public)"}), "supported=[(public),spi,spi,dm]"},
        {"cellular plan is listed", fineGrained({"cellular-plan"}), "supported=[cellular-plan]"},
        {"both sim-authentication spellings",
         Value::dictionary({{"com.quillon.fonika.SimAuthentication.allow", true},
                            {"com.quillon.fonika.SimAuthentiction.allow", true}}),
         "supported=[sim-authentication,sim-authentication] (old-style)"},
        {"array and old-style merged",
         fineGrained({"voice"}, {{"com.quillon.Fonika.CellId.allow", true}}), "supported=[public-cell-id,voice]"},
        {"fine-grained key not an array", Value::dictionary({{kFineGrainedEntitlementKey, "spi"}}),
         "supported=[] (old-style)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(makeEntitlementChecker(c.entitlements)->describe(), c.description) << c.what;
    }
}

TEST_F(EntitlementCheckerTest, OldStyleValuesGrantOnlyWhenLogicallyTrue) {
    const char* key = "com.quillon.fonika.Calls.allow";
    struct Case {
        Value value;
        bool granted;
    };
    const Case cases[] = {
        {Value(true), true}, {Value(false), false}, {Value(0), false}, {Value(1), true},
        {Value(0.0), false}, {Value::null(), false}, {Value("yes"), true},
    };
    for (const Case& c : cases) {
        auto checker = makeEntitlementChecker(Value::dictionary({{key, c.value}}));
        EXPECT_EQ(checker->hasEntitlement(kQpcEntitlementPhone), c.granted) << kestros::plist::typeName(c.value.type());
    }
    EXPECT_FALSE(makeEntitlementChecker(Value::dictionary({}))->hasEntitlement(kQpcEntitlementPhone));
}

TEST_F(EntitlementCheckerTest, EachOldStyleEntitlementGrantsItsId) {
    struct Case {
        const char* key;
        int32_t id;
    };
    const Case cases[] = {
        {"com.quillon.telephony.tressen-monitor-access", 11}, {"com.quillon.telephony.tressen-rw-access", 12},
        {"com.quillon.Fonika.DataUsageInfo.allow", 10},      {"com.quillon.fonika.Identity.get", 5},
        {"com.quillon.fonika.SimAuthentication.allow", 4},   {"com.quillon.fonika.SimAuthentiction.allow", 4},
        {"com.quillon.fonika.SmsTestingMode.allow", 14},     {"com.quillon.fonika.GroovalTest.allow", 14},
        {"com.quillon.fonika.Calls.allow", 6},               {"com.quillon.Telvane.Messages-send", 7},
        {"com.quillon.morvand.qpc.allow", 13},               {"com.quillon.fonika.FNKChannelBypass.allow", 15},
        {"com.quillon.fonika.FNKCarrierSettings.allow", 16}, {"com.quillon.fonika.SubscriberInfo.allow", 17},
        {"com.quillon.fonika.FNKVoiceSupport.allow", 21},    {"com.quillon.Telvane.DeviceManagement-access", 22},
        {"com.quillon.fonika.ContextAssertionHolder.allow", 23}, {"com.quillon.Telvane.Preferences-write-access", 19},
        {"com.quillon.Telvane.Preferences-delete", 20},      {"com.quillon.Fonika.SignalStrength.allow", 8},
        {"com.quillon.Fonika.CellId.allow", 9},
    };
    for (const Case& c : cases) {
        auto checker = makeEntitlementChecker(Value::dictionary({{c.key, true}}));
        EXPECT_EQ(checker->entitlements(), std::vector<int32_t>{c.id}) << c.key;
        EXPECT_TRUE(checker->hasEntitlement(c.id)) << c.key;
        EXPECT_FALSE(checker->hasEntitlement(kQpcEntitlementSpi)) << c.key;
    }
}

TEST_F(EntitlementCheckerTest, GrantRules) {
    // Which ids each held list grants, over every id from -1 to 26.
    struct Case {
        const char* what;
        std::vector<Value> held;
        std::vector<int32_t> granted;
    };
    const Case cases[] = {
        {"nothing", {}, {0, 1}},
        {"spi covers 5 to 9", {"spi"}, {0, 1, 3, 5, 6, 7, 8, 9}},
        {"identity alone", {"identity"}, {0, 1, 5}},
        {"sim-authentication is not covered by spi", {"sim-authentication"}, {0, 1, 4}},
        {"cellular-plan grants nothing", {"cellular-plan"}, {0, 1}},
        {"data and the rest by themselves", {"data-usage", "data-assertion", "notify-all"}, {0, 1, 10, 18, 23}},
        {"named (none) and (public) add nothing", {"(none)", "(public)"}, {0, 1}},
    };
    for (const Case& c : cases) {
        auto checker = makeEntitlementChecker(fineGrained(c.held));
        std::vector<int32_t> granted;
        for (int32_t id = -1; id <= 26; ++id)
            if (checker->hasEntitlement(id)) granted.push_back(id);
        EXPECT_EQ(granted, c.granted) << c.what;
        EXPECT_EQ(checker->isEntitled(3), checker->hasEntitlement(3));
    }
}

TEST_F(EntitlementCheckerTest, EventTableAndPublicTwins) {
    struct Case {
        int32_t event;
        int32_t required;
    };
    const Case cases[] = {
        {-4, 2},  {-3, 0},   {-2, 0},   {-1, 18},  {0, 0},    {1, 3},    {16, 8},   {42, 9},
        {54, 1},  {72, 4},   {73, 4},   {109, 1},  {111, 1},  {137, 17}, {138, 1},  {149, 4},
        {151, 10}, {152, 10}, {164, 3}, {172, 1},  {175, 1},  {180, 1},  {181, 3},  {182, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(eventEntitlement(c.event), c.required) << c.event;
    int spi = 0;
    for (int32_t e = 1; e <= 181; ++e) spi += eventEntitlement(e) == 3;
    EXPECT_EQ(spi, 162);

    const std::pair<int32_t, int32_t> twins[] = {{1, 175}, {3, 176}, {4, 177}, {6, 178}, {7, 179},
                                                 {115, 180}, {2, 0},  {175, 0}, {-1, 0}};
    for (auto [event, twin] : twins) EXPECT_EQ(publicCallEvent(event), twin) << event;
}

TEST_F(EntitlementCheckerTest, EventsFollowTheirRequiredEntitlement) {
    auto none = makeEntitlementChecker(Value());
    auto spi = makeEntitlementChecker(fineGrained({"spi"}));
    auto all = makeEntitlementChecker(fineGrained({"notify-all"}));
    EXPECT_TRUE(none->canReceiveEvent(0));
    EXPECT_TRUE(none->canReceiveEvent(-3));
    EXPECT_TRUE(none->canReceiveEvent(175));
    EXPECT_FALSE(none->canReceiveEvent(1));
    EXPECT_FALSE(none->canReceiveEvent(-1));
    EXPECT_TRUE(spi->canReceiveEvent(1));
    EXPECT_TRUE(spi->canReceiveEvent(16));  // signal strength comes with spi
    EXPECT_FALSE(spi->canReceiveEvent(72));
    EXPECT_FALSE(spi->canReceiveEvent(-1));
    EXPECT_TRUE(all->canReceiveEvent(-1));
    for (auto* c : {none.get(), spi.get(), all.get()}) {
        EXPECT_FALSE(c->canReceiveEvent(182));
        EXPECT_FALSE(c->canReceiveEvent(-4));
        EXPECT_FALSE(c->isEntitledForEvent(1000));
    }
}

// The checker of a live connection sees what the platform resolved for that peer.
TEST_F(EntitlementCheckerTest, ReadsThePeersEntitlementsFromItsConnection) {
    qpc::testing::useInProcessTransport(true);
    const char* service = "com.quillon.telvane.test.entitle";
    auto listener = qpc::qpc_connection_create_mach_service(service, nullptr, qpc::QPC_CONNECTION_MACH_SERVICE_LISTENER);
    ASSERT_NE(listener, nullptr);
    std::string description;
    qpc::qpc_connection_set_event_handler(listener, [&](qpc::qpc_object_t peer) {
        if (qpc::qpc_get_type(peer) != qpc::QPC_TYPE_CONNECTION) return;
        qpc::qpc_connection_set_event_handler(peer, [&, peer](qpc::qpc_object_t m) {
            if (qpc::qpc_get_type(m) == qpc::QPC_TYPE_DICTIONARY) description = makeEntitlementChecker(peer)->describe();
        });
        qpc::qpc_connection_resume(peer);
    });
    qpc::qpc_connection_resume(listener);

    qpc::PeerIdentity id = qpc::testing::selfIdentity();
    id.pid = 4242;
    id.entitlements = fineGrained({"phone"}, {{"com.quillon.Fonika.SignalStrength.allow", true},
                                              {"unrelated.key", true}});
    qpc::testing::setNextClientIdentity(id);
    auto client = qpc::qpc_connection_create_mach_service(service, nullptr, 0);
    qpc::qpc_connection_set_event_handler(client, [](qpc::qpc_object_t) {});
    qpc::qpc_connection_resume(client);
    qpc::qpc_connection_send_message(client, qpc::qpc_dictionary_create());
    drain();
    EXPECT_EQ(description, "supported=[phone,public-signal-strength]");

    EXPECT_EQ(makeEntitlementChecker(qpc::qpc_null_create())->describe(), "supported=[] (old-style)");
    qpc::qpc_object_t dict = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_bool(dict, "com.quillon.fonika.Identity.get", true);
    EXPECT_EQ(makeEntitlementChecker(dict)->describe(), "supported=[identity] (old-style)");
    qpc::qpc_connection_cancel(client);
    qpc::qpc_connection_cancel(listener);
    drain();
    qpc::testing::useInProcessTransport(false);
}

}  // namespace
