/*
 * Checks the pure functions of the subscriber definitions: state names and tests, number and key
 * parsing, and the printed forms. Nothing is shared between the tests, so they need no fixture and
 * can run in any order. Values outside an enum are made with casts, to pin down what each function
 * answers for them.
 */
#include "QRM/Modules/Subscriber/SubscriberDefinitions.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace subscriber;
using kestros::plist::Value;

// Present and absent are not opposites: an unknown state is neither. An inserted blank card counts
// as absent yet settled, while detected and auto-unlock are present but not settled. A new state
// needs a row here.
TEST(SubscriberDefinitionsTest, SimStateTestsFollowTheStateTable) {
    struct Case {
        SimState state;
        const char* name;
        bool present, absent, ready, settled;
    };
    const Case cases[] = {
        {kSimStateUnknown, "kSimStateUnknown", false, false, false, false},
        {kSimStateNoSim, "kSimStateNoSim", false, true, false, true},
        {kSimStateDetected, "kSimStateDetected", true, false, false, false},
        {kSimStateLocked, "kSimStateLocked", true, false, false, true},
        {kSimStateAutoUnlock, "kSimStateAutoUnlock", true, false, false, false},
        {kSimStateBlocked, "kSimStateBlocked", true, false, false, true},
        {kSimStateReady, "kSimStateReady", true, false, true, true},
        {kSimStatePermanentlyBlocked, "kSimStatePermanentlyBlocked", true, false, false, true},
        {kSimStateDead, "kSimStateDead", true, false, false, true},
        {kSimStateInsertedBlank, "kSimStateInsertedBlank", false, true, false, true},
        // Only a cast makes these; they answer as unknown and never stop the process.
        {static_cast<SimState>(10), "???", false, false, false, false},
        {static_cast<SimState>(-1), "???", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        EXPECT_STREQ(getSimStateName(c.state), c.name);
        EXPECT_EQ(isSimPresent(c.state), c.present);
        EXPECT_EQ(isSimAbsent(c.state), c.absent);
        EXPECT_EQ(isSimReady(c.state), c.ready);
        EXPECT_EQ(isSimStateSettled(c.state), c.settled);
    }
}

// The boundary lies between 9, the last state, and 10, the first number outside.
TEST(SubscriberDefinitionsTest, OutsideStateNumbersReadAsUnknown) {
    EXPECT_EQ(simStateFromValue(6), kSimStateReady);
    EXPECT_EQ(simStateFromValue(9), kSimStateInsertedBlank);
    EXPECT_EQ(simStateFromValue(10), kSimStateUnknown);
    EXPECT_EQ(simStateFromValue(-3), kSimStateUnknown);
    EXPECT_EQ(simStateFromValue(INT64_MAX), kSimStateUnknown);
}

TEST(SubscriberDefinitionsTest, NamesOutsideTheirRangeAreQuestionMarks) {
    EXPECT_STREQ(getSimCardName(kSimCardNp), "kSimCardNp");
    EXPECT_STREQ(getSimCardName(static_cast<SimCard>(3)), "???");
    EXPECT_STREQ(getSimAuthTypeName(kIMS_GBA_NAF), "kIMS_GBA_NAF");
    EXPECT_STREQ(getSimAuthTypeName(static_cast<SimAuthType>(5)), "???");
}

// Ties each enum value to its key in both directions, so reordering the keys or the enum alone
// breaks the test.
TEST(SubscriberDefinitionsTest, AuthParameterKeysRoundTripInValueOrder) {
    for (int32_t i = 0; i <= 9; ++i) {
        const char* key = getSimAuthParameterKey(static_cast<SimAuthParameter>(i));
        // Fatal on purpose: building a std::string from a null key on the next line would be
        // undefined behaviour.
        ASSERT_NE(key, nullptr);
        Value v(std::string{key});
        EXPECT_EQ(parseSimAuthParameter(&v), std::optional<SimAuthParameter>(static_cast<SimAuthParameter>(i)));
    }
    EXPECT_STREQ(getSimAuthParameterKey(kSimAuthRes), "kFNKSimSupportUICCAuthenticationResKey");
    EXPECT_STREQ(getSimAuthParameterKey(kSimAuthAuts), "kFNKSimSupportUICCAuthenticationAutsKey");
    EXPECT_EQ(getSimAuthParameterKey(static_cast<SimAuthParameter>(10)), nullptr);
    // The type key shares the long prefix of the parameter keys but is not one of them, so a
    // prefix match is not enough.
    Value other(std::string{"kFNKSimSupportUICCAuthenticationTypeKey"});
    EXPECT_EQ(parseSimAuthParameter(&other), std::nullopt);
    EXPECT_EQ(parseSimAuthParameter(nullptr), std::nullopt);
}

TEST(SubscriberDefinitionsTest, AuthTypeParsesOnlyTheTwoEapValues) {
    Value aka(std::string{kSimAuthTypeEapAka}), sim(std::string{kSimAuthTypeEapSim});
    // The number 1 equals kEAP_AKA, yet it must be refused: only the two strings are accepted. The
    // rand key is a string of the same family that names no type.
    Value rand(std::string{"kFNKSimSupportUICCAuthenticationRandKey"}), number(int32_t{1});
    EXPECT_EQ(parseSimAuthType(&aka), std::optional<SimAuthType>(kEAP_AKA));
    EXPECT_EQ(parseSimAuthType(&sim), std::optional<SimAuthType>(kEAP_SIM));
    EXPECT_EQ(parseSimAuthType(&rand), std::nullopt);
    EXPECT_EQ(parseSimAuthType(&number), std::nullopt);
    EXPECT_EQ(parseSimAuthType(nullptr), std::nullopt);
}

TEST(SubscriberDefinitionsTest, SubscriberIdInfoPrintsItsName) {
    std::ostringstream s;
    // 4 is the first value past kSubscriberIDChange. This operator prints four question marks,
    // where the name functions give three.
    s << kSubscriberIDAvailable << "|" << static_cast<SubscriberIDInfo>(4);
    EXPECT_EQ(s.str(), "Available|????");
}

TEST(SubscriberDefinitionsTest, ImsInfoPrintsEveryPublicIdentityButTheLogFormNone) {
    t_ims_info none{"p", {}, "d"};
    t_ims_info two{"p", {"x", "y"}, "d"};
    // With no public identity there is no empty slot between the private identity and the domain.
    EXPECT_EQ(printImsInfo(none), "t_ims_info(p, d)");
    EXPECT_EQ(printImsInfo(two), "t_ims_info(p, x, y, d)");
    t_ims_info real{"310260123456789@ims.example", {"sip:+15551234567@ims.example"}, "ims.example"};
    // The subscriber number, the phone number and the domain must all be gone; the count of public
    // identities is the part that stays.
    std::string redacted = printImsInfoRedacted(real);
    EXPECT_EQ(redacted.find("310260"), std::string::npos);
    EXPECT_EQ(redacted.find("5551234567"), std::string::npos);
    EXPECT_EQ(redacted.find("ims.example"), std::string::npos);
    EXPECT_NE(redacted.find("1 impu"), std::string::npos);
}

}  // namespace
