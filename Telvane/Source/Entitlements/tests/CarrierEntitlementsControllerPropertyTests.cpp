// The property sinks the controller binds beside the active subscription: a radio SIM mode
// reaches the driver only when it changed, the SIM list and the device IMEI reach the drivers,
// and a malformed value is a logged drop that keeps what was there. No identifier is logged in
// clear.
#include <optional>

#include "Telvane/Source/Entitlements/tests/CarrierEntitlementsControllerTestFixture.h"
#include "Telvane/Source/TVNRestServer/TVNRestServer.h"

namespace entitlements::controller_tests {
namespace {

namespace q = kestros::qpc;

// The expected log lines quote these values by length and last two digits, as in <15 chars, ..01>
// for the IMSI and <15 chars, ..09> for the IMEI, so changing a value means changing those strings
// too.
constexpr const char* kImsi = "310260000000001";
constexpr const char* kIccid = "8901260000000000001";
constexpr const char* kImei = "356938035643809";

// A null imsi or iccid leaves its key out instead of storing an empty string. The controller's
// SimCard then holds "" for it.
q::qpc_object_t card(int64_t state, const char* imsi, const char* iccid) {
    auto d = q::qpc_dictionary_create();
    q::qpc_dictionary_set_int64(d, "state", state);
    if (imsi) q::qpc_dictionary_set_string(d, "imsi", imsi);
    if (iccid) q::qpc_dictionary_set_string(d, "iccid", iccid);
    return d;
}

q::qpc_object_t list(std::vector<q::qpc_object_t> elements) {
    auto a = q::qpc_array_create();
    for (auto& e : elements) q::qpc_array_append_value(a, e);
    return a;
}

// Searches what the writer holds at the time of the call, so it has to come before the next
// clear().
void expectNoIdentifierInClear(const testing::CapturingWriter& writer) {
    const std::string all = writer.all();
    for (const char* id : {kImsi, kIccid, kImei}) EXPECT_EQ(all.find(id), std::string::npos) << id << "\n" << all;
}

// One controller takes the cases in order, and each starts from the mode left by the one before: 1
// is the starting value and is silent, 2 is a change, a second 2 is silent, and 7, the string "2"
// and null are dropped.
TEST_F(ControllerTest, RadioSimModeReachesTheDriverOnlyWhenItChanges) {
    start();
    // Without a driver the silent cases would pass and prove nothing.
    ASSERT_TRUE(controller_->primaryDriverForTests());
    writer_->clear();
    struct Case {
        q::qpc_object_t value;
        const char* logged;  // nullptr: nothing logged
    };
    const Case cases[] = {
        {q::qpc_int64_create(1), nullptr},  // the value drivers start with
        {q::qpc_int64_create(2), "Radio mode is changing from kModeOne, to kModeTwo"},
        {q::qpc_int64_create(2), nullptr},
        {q::qpc_int64_create(7), "Dropping radio SIM mode delivery that is not 0, 1 or 2"},
        {q::qpc_string_create("2"), "Dropping radio SIM mode delivery that is not 0, 1 or 2"},
        {q::qpc_null_create(), "Dropping radio SIM mode delivery that is not 0, 1 or 2"},
    };
    for (const auto& c : cases) {
        writer_->clear();
        controller_->radioSimModeDelivered(c.value);
        drain();
        if (c.logged) {
            EXPECT_TRUE(writer_->contains(c.logged)) << c.logged << "\n" << writer_->all();
        } else {
            // Looks for the two change messages rather than for an empty log, so an unrelated line
            // cannot fail a silent case.
            EXPECT_FALSE(writer_->contains("Radio mode is changing")) << writer_->all();
            EXPECT_FALSE(writer_->contains("SIM mode update to")) << writer_->all();
        }
    }
}

// The kept list carries over from case to case. Once "a ready card" has been stored, a malformed
// delivery must leave it standing, while a well-formed list replaces it, the empty one included.
TEST_F(ControllerTest, SimListReachesTheDriverAndMalformedListsAreDropped) {
    start();
    ASSERT_TRUE(controller_->primaryDriverForTests());
    // Nine well-formed cards, one over the limit of 8, so the count alone is the reason for the
    // drop.
    std::vector<q::qpc_object_t> nine;
    for (int i = 0; i < 9; ++i) nine.push_back(card(6, nullptr, nullptr));
    // The fields are slot, state, IMSI and ICCID. Slots count from 1 in list order, and state 6 is
    // logged as kSimStateReady.
    const SimCard ready{1, 6, kImsi, kIccid};
    const SimCard absent{1, 1, "", ""};
    const SimCard second{2, 6, "310260000000002", ""};
    struct Case {
        const char* what;
        q::qpc_object_t value;
        const char* logged;  // the controller's line; nullptr: none expected
        std::vector<SimCard> kept;
    };
    // The out-of-range state is (1LL << 32) | 6, or 4294967302, whose low 32 bits are 6. Cut to 32
    // bits it would pass for a ready card, so the case expects state 0 with the card still listed.
    const Case cases[] = {
        {"nothing published", q::qpc_null_create(), "Dropping SIM list delivery: no SIM list published", {}},
        {"a ready card", list({card(6, kImsi, kIccid)}), "SIM 1: kSimStateReady", {ready}},
        {"a number", q::qpc_int64_create(1), "Dropping SIM list delivery: not a list", {ready}},
        {"a non-dictionary card", list({q::qpc_string_create(kImsi)}), "card 1 is not a dictionary", {ready}},
        {"an IMSI with letters", list({card(6, "31026000000000A", kIccid)}), "card 1 has a malformed identity", {ready}},
        {"a short IMSI", list({card(6, "31026", kIccid)}), "card 1 has a malformed identity", {ready}},
        {"an ICCID with letters", list({card(6, kImsi, "89012600000000X0001")}), "card 1 has a malformed identity", {ready}},
        {"a bad second card", list({card(6, kImsi, kIccid), q::qpc_int64_create(2)}), "card 2 is not a dictionary", {ready}},
        {"too many cards", list(nine), "Dropping SIM list delivery: more than 8 cards", {ready}},
        {"a state out of range", list({card(1LL << 32 | 6, nullptr, nullptr)}), "SIM 1: kSimStateUnknown", {{1, 0, "", ""}}},
        {"two cards", list({card(1, nullptr, nullptr), card(6, "310260000000002", nullptr)}), "SIM 2: kSimStateReady",
         {absent, second}},
        {"no cards", list({}), nullptr, {}},
    };
    for (const auto& c : cases) {
        writer_->clear();
        controller_->simsDelivered(c.value);
        drain();
        if (c.logged) {
            EXPECT_TRUE(writer_->contains(c.logged)) << c.what << "\n" << writer_->all();
        }
        EXPECT_EQ(controller_->simCardsForTests(), c.kept) << c.what;
    }
    // The driver's view: a card in its slot is what it builds the subscriber's identity from.
    writer_->clear();
    // The last case left the controller without cards, so this delivery is a change of state for
    // the driver to log.
    controller_->simsDelivered(list({card(6, kImsi, kIccid)}));
    drain();
    EXPECT_TRUE(writer_->contains("SIM state is changing to kSimStateReady, with IMSI = <15 chars, ..01>")) << writer_->all();
    expectNoIdentifierInClear(*writer_);
}

TEST_F(ControllerTest, PublishedCardNamesTheSubscriberOfATokenWithoutASimModel) {
    start();
    const std::vector<uint8_t> token = {'T', 'O', 'K', 'E', 'N', '-', '1'};
    // The handler runs on the controller's queue, and the block holds its own reference so that
    // the controller lives until the block has run. The second argument is the token that
    // getUserAuthToken returns.
    auto authenticate = [&] {
        controller_->queue()->async([c = controller_, token] { c->handleAuthenticationResponse_sync(token, token, std::nullopt); });
        drain();
    };
    authenticate();
    EXPECT_FALSE(controller_->getUserAuthToken());
    // A card without its ICCID is not yet an identity a token can belong to.
    controller_->simsDelivered(list({card(6, kImsi, nullptr)}));
    drain();
    authenticate();
    EXPECT_FALSE(controller_->getUserAuthToken());
    controller_->simsDelivered(list({card(6, kImsi, kIccid)}));
    drain();
    authenticate();
    EXPECT_EQ(controller_->getUserAuthToken(), token);
    expectNoIdentifierInClear(*writer_);
}

TEST_F(ControllerTest, DeviceImeiBecomesTheCellularUniqueId) {
    start();
    EXPECT_EQ(controller_->getUniqueId(), "");
    drain();
    struct Case {
        const char* what;
        q::qpc_object_t value;
        const char* uniqueId;  // what getUniqueId answers afterwards
        const char* logged;
    };
    // Null is a valid delivery that clears the IMEI, while a malformed value leaves the last one
    // in place. The right digits sent as a number are dropped too, since the type counts as well.
    // A null `logged` means that no line is looked for.
    const Case cases[] = {
        {"nothing published", q::qpc_null_create(), "", nullptr},
        {"an IMEI", q::qpc_string_create(kImei), kImei, "Unique ID from BB is <15 chars, ..09>"},
        {"letters", q::qpc_string_create("35693803564380X"), kImei, "Dropping device IMEI delivery that is not 14 to 16 digits"},
        {"too short", q::qpc_string_create("3569380356"), kImei, "Dropping device IMEI delivery that is not 14 to 16 digits"},
        {"a number", q::qpc_int64_create(356938035643809), kImei, "Dropping device IMEI delivery that is not 14 to 16 digits"},
        {"the IMEI with its software version", q::qpc_string_create("3569380356438091"), "3569380356438091",
         "Changing Unique ID from <15 chars, ..09> to <16 chars, ..91>"},
        {"cleared", q::qpc_null_create(), "", "Device IMEI is now absent"},
    };
    for (const auto& c : cases) {
        writer_->clear();
        controller_->deviceImeiDelivered(c.value);
        drain();
        EXPECT_EQ(controller_->getUniqueId(), c.uniqueId) << c.what;
        // Lets anything getUniqueId queued finish before the log is searched.
        drain();
        if (c.logged) {
            EXPECT_TRUE(writer_->contains(c.logged)) << c.what << "\n" << writer_->all();
        }
    }
    expectNoIdentifierInClear(*writer_);
}

// The sinks are bound to the daemon's property server under their paths.
TEST_F(ControllerTest, SinksFollowThePropertyServer) {
    auto server = TVNRestServer::instance();
    // The server is running before start() creates the controller that binds its sinks to it.
    server->execute_async([server] { server->start_sync(); });
    drain();
    start();
    // Publishes through the server instead of calling the controller, so a result below shows that
    // the path is bound to its sink.
    auto set = [&](const char* path, const q::qpc_object_t& value) {
        server->setInternalNode(path, value, [](const q::qpc_object_t&) {});
        drain();
    };
    writer_->clear();
    set("/tvn/props/sims", list({card(6, kImsi, kIccid)}));
    EXPECT_TRUE(writer_->contains("SIM state is changing to")) << writer_->all();
    set("/tvn/device_info/imei", q::qpc_string_create(kImei));
    EXPECT_EQ(controller_->getUniqueId(), kImei);
    expectNoIdentifierInClear(*writer_);
    // The controller goes first, while the server its sinks are bound to still exists. TearDown
    // resets the pointer again, which does nothing on an empty one.
    controller_.reset();
    TVNRestServer::resetInstanceForTests();
    drain();
}

}  // namespace
}  // namespace entitlements::controller_tests
