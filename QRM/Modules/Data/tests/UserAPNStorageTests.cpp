/*
 * Checks that user-entered APNs are kept per SIM in the preferences domain and come back with the
 * right masks and passwords. A test selects a SIM with refresh, hands a configuration to setApns
 * and reads it back through getAPN, getAPNCount or copyApns. The SIM has to be known first,
 * because a configuration set before that is dropped. Some checks bypass the store and look at the
 * preferences directly, either by key or as the raw bytes of the domain's file.
 */
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "QRM/Modules/Data/PDPContexts.h"
#include "QRM/Modules/Data/tests/DataContextsTestSupport.h"
#include "kestros/prefs/Preferences.h"

namespace dctxtest {
namespace {

using kestros::plist::Value;
namespace prefs = kestros::prefs;

constexpr const char* kDomain = "com.quillon.telvane.user_apns";

class UserAPNStorageTest : public DataContextsTest {
protected:
    // A null source leaves the key out altogether, which is a case of its own: the store then
    // treats the list like the user's own settings.
    static Value config(const char* source, std::initializer_list<Value> apns) {
        kestros::plist::Dictionary d;
        d.set("apns", Value::array(std::vector<Value>(apns)));
        if (source) d.set("source", Value(source));
        return std::move(d).freeze();
    }
    static Value apn(const char* name, int64_t mask, const char* password = "") {
        return Value::dictionary({{"apn", Value(name)}, {"type-mask", Value(mask)}, {"username", Value("u")},
                                  {"password", Value(password)}});
    }
    // Returns the raw bytes, so a search finds text wherever in the file it was written. Without a
    // path or a readable file the result is empty.
    std::string domainFile() {
        auto path = prefs::domainPath(kDomain, prefs::kCurrentUser, prefs::kAnyHost);
        if (!path) return {};
        std::ifstream in(*path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// refresh answers true when the SIM changes and false when the same ICCID comes again. Switching
// to a second SIM shows no APNs, and switching back brings the first one's list and password back.
TEST_F(UserAPNStorageTest, EachSimKeepsItsOwnApnsWithThePasswordsOutOfTheDomain) {
    auto& store = UI_APN_Storage::instance();
    ASSERT_TRUE(store.refresh("8901000000000000011"));
    EXPECT_TRUE(store.setApns(config("profile", {apn("sim.one", 1, "pw-1357")})));
    ASSERT_EQ(store.getAPNCount(), 1u);

    EXPECT_TRUE(store.refresh("8901000000000000022"));
    EXPECT_EQ(store.getAPNCount(), 0u);
    EXPECT_FALSE(store.copyApns());
    EXPECT_FALSE(store.refresh("8901000000000000022"));

    EXPECT_TRUE(store.refresh("8901000000000000011"));
    auto r = store.getAPN(1, std::nullopt, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name, "sim.one");
    EXPECT_EQ(r->password, "pw-1357");
    EXPECT_EQ(domainFile().find("pw-1357"), std::string::npos);
    // Shows that the file was really read: the password check above would also hold for an empty
    // string.
    EXPECT_NE(domainFile().find("sim.one"), std::string::npos);
    expectNoneHolds({"pw-1357", "8901000000000000011"});

    // A fresh store starts with the SIM saved last.
    kestros::resetSingletonsForTests();
    // The reset discards the old singleton, so instance is called anew instead of using the
    // earlier reference. The subscriber can now come only from what was saved.
    EXPECT_EQ(UI_APN_Storage::instance().getSubscriber(), "8901000000000000011");
    EXPECT_EQ(UI_APN_Storage::instance().getAPNCount(), 1u);

    // Null removes only this SIM's entry.
    UI_APN_Storage::instance().setApns(std::nullopt);
    EXPECT_EQ(UI_APN_Storage::instance().getAPNCount(), 0u);
    EXPECT_EQ(domainFile().find("sim.one"), std::string::npos);
}

// The older key holds a list with no ICCID. It counts for nothing until a SIM is known, and then
// becomes that SIM's entry.
TEST_F(UserAPNStorageTest, AnOlderUnboundConfigurationMovesToTheFirstKnownSim) {
    // Written straight into the preferences before the store is first used, so the store meets it
    // as existing data.
    prefs::setValue("apns stuff", config("profile", {apn("old", 1)}), kDomain, prefs::kCurrentUser, prefs::kAnyHost);
    prefs::synchronize(kDomain, prefs::kCurrentUser, prefs::kAnyHost);
    auto& store = UI_APN_Storage::instance();
    EXPECT_EQ(store.getAPNCount(), 0u);
    store.refresh("8901000000000000033");
    EXPECT_EQ(store.getAPNCount(), 1u);
    // The old key is gone after the move, so the same list cannot pass to a second SIM as well.
    EXPECT_FALSE(prefs::copyValue("apns stuff", kDomain, prefs::kCurrentUser, prefs::kAnyHost));
    auto per = prefs::copyValue("apns.per.iccid", kDomain, prefs::kCurrentUser, prefs::kAnyHost);
    ASSERT_TRUE(per);
    EXPECT_EQ(per->getString("last.iccid"), "8901000000000000033");
}

TEST_F(UserAPNStorageTest, TheCarrierLimitsApplyToUserSettingsAndZeroMasksAreCompleted) {
    auto& store = UI_APN_Storage::instance();
    store.refresh("8901000000000000044");
    // The carrier allows no editing here: the user's own settings give nothing.
    store.setApns(config("usersettings", {apn("mine", 7)}));
    EXPECT_EQ(store.getAPNCount(), 0u);
    // No source gives the same result as usersettings: the carrier's ban on editing applies.
    store.setApns(config(nullptr, {apn("mine", 7)}));
    EXPECT_EQ(store.getAPNCount(), 0u);
    // Another source is not bound by them.
    store.setApns(config("profile", {apn("mine", 7)}));
    // Type mask 7 is 1 + 2 + 4, so a request for 4 matches. The entry names no technology or
    // protocol masks, and the values below are what the store fills in.
    auto r = store.getAPN(4, std::nullopt, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->typeMask, 7u);
    EXPECT_EQ(r->technologyMask, 44u);
    EXPECT_EQ(r->allowedProtocolMask, 1u);
    EXPECT_EQ(r->defaultProtocolMask, 1u);
    APNInfo cb;
    cb.allowedProtocolMask = 3;
    cb.defaultProtocolMask = 2;
    cb.allowedProtocolMaskInRoaming = 1;
    cb.allowNoDNS = true;
    // With a carrier APN passed in, the missing protocol masks are taken from it: 3 and 2 here,
    // where the call without one gave 1 and 1.
    r = store.getAPN(1, cb, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->allowedProtocolMask, 3u);
    EXPECT_EQ(r->defaultProtocolMask, 2u);
    EXPECT_TRUE(r->allowNoDNS);

    store.setApns(Value::dictionary({{"apns", Value("not a list")}}));
    EXPECT_TRUE(logged("Invalid UI dictionary"));
    // The malformed list replaces the valid one set before it; the old APN does not stay in use.
    EXPECT_EQ(store.getAPNCount(), 0u);
}

// An empty ICCID is not a change of SIM: the store keeps its subscriber and loads that SIM's list
// again.
TEST_F(UserAPNStorageTest, NoIccidKeepsTheSimAndItsApnsWhichAreReadFromStorage) {
    auto& store = UI_APN_Storage::instance();
    // Before any SIM is known a configuration is not kept.
    store.setApns(config("profile", {apn("nobody", 1)}));
    EXPECT_TRUE(logged("UI APN(s) cannot be stored, no ICCID to tie to"));
    EXPECT_FALSE(store.copyApns()) << "answered from storage, where nothing was written";
    EXPECT_TRUE(logged("reading UI configuration from storage"));

    ASSERT_TRUE(store.refresh("8901000000000000055"));
    store.setApns(config("profile", {apn("sim.five", 1)}));
    EXPECT_FALSE(store.refresh("")) << "no ICCID keeps the SIM";
    EXPECT_EQ(store.getSubscriber(), "8901000000000000055");
    EXPECT_EQ(store.getAPNCount(), 1u) << "and reloads its APNs";
    // Only the last four digits of the ICCID appear in the log.
    EXPECT_TRUE(logged("refresh for subscriber:'***************0055' (same)"));
    auto stored = store.copyApns();
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["apns"][0].getString("apn"), "sim.five");

    EXPECT_FALSE(store.getAttachAPN());
    EXPECT_TRUE(logged("not implemented yet"));
    store.dump();
    EXPECT_TRUE(logged("UI_APN_Storage:"));
    EXPECT_TRUE(logged("\t1 APN(s) found"));
    EXPECT_TRUE(logged("\tAPNx0: src:UI.10, name:'sim.five'"));
}

}  // namespace
}  // namespace dctxtest
