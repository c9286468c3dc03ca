/*
 * Checks how an APN record is read from a property list, written back, compared and turned into
 * log text, and when it may carry tethering. The record tests work on plain values, several of
 * them on one shared, filled dictionary. Credentials are followed through each form: kept in a
 * round trip, left out for other processes, hidden in logs. The tethering test needs a device
 * fixture instead, because its outcome hangs on the build type and on who owns a preferences file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "QRM/Modules/Data/APNRecord.h"
#include "QRM/Modules/Data/tests/DataContextsTestSupport.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/CarrierBundles/tests/LogCapture.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Users.h"

namespace {

using kestros::plist::Value;

// The user names and passwords are distinct and occur inside no other value here, so finding one
// of them in a text proves a leak. Keep that so when adding keys.
Value fullDictionary() {
    return Value::dictionary({{"apn", Value("corp.example")},
                              {"username", Value("alice")},
                              {"password", Value("s3cret-pw")},
                              {"auth_type", Value("CHAP")},
                              {"type-mask", Value(5)},
                              {"tech-type-mask", Value(4)},
                              {"AllowedProtocolMask", Value(3)},
                              {"AllowedProtocolMaskInRoaming", Value(1)},
                              {"DefaultProtocolMask", Value(3)},
                              {"AllowNoDNS", Value(1)},
                              {"SupportSwitchOver", Value(true)},
                              {"WaitForBringUpComplete", Value(true)},
                              {"PcoContainerId", Value(0xff00)},
                              {"ProxyConfiguration",
                               Value::dictionary({{"HTTPProxy", Value("proxy.example")},
                                                  {"HTTPProxyUsername", Value("proxy-user")},
                                                  {"HTTPProxyPassword", Value("proxy-pw")}})}});
}

// With no keys present, a record from the UI allows no protocol (mask 0), while the other sources
// fall back to mask 1. The index joins position and source: position 2 gives 2 + 10 * source.
TEST(APNRecordTest, EmptyDictionaryGivesDefaultsThatDependOnTheSource) {
    struct Case {
        APNInfo::Source source;
        uint32_t protocols;
    } cases[] = {{APNInfo::kUI, 0}, {APNInfo::kCB, 1}, {APNInfo::kOMA, 1}, {APNInfo::kEULBO, 1}};
    for (const Case& c : cases) {
        APNInfo r = apn::fromDictionary(c.source, Value::dictionary({}), 2);
        EXPECT_EQ(r.index, 2 + 10 * c.source);
        EXPECT_TRUE(r.name.empty());
        EXPECT_EQ(r.typeMask, 0u);
        EXPECT_EQ(r.allowedProtocolMask, c.protocols) << c.source;
        EXPECT_EQ(r.allowedProtocolMaskInRoaming, c.protocols);
        EXPECT_EQ(r.defaultProtocolMask, c.protocols);
        EXPECT_FALSE(r.allowNoDNS);
        EXPECT_FALSE(r.proxyConfiguration);
    }
}

// The two flags are strict in opposite ways: AllowNoDNS ignores a boolean true, and
// SupportSwitchOver ignores the number 1. A wrong type counts as a missing key and does not spoil
// the rest of the record.
TEST(APNRecordTest, MistypedKeysFallBackToDefaults) {
    Value d = Value::dictionary({{"apn", Value(7)},
                                 {"type-mask", Value("5")},
                                 {"AllowNoDNS", Value(true)},  // only the number 1 counts
                                 {"SupportSwitchOver", Value(1)},
                                 {"PcoContainerId", Value("x")},
                                 {"ProxyConfiguration", Value("proxy")}});
    APNInfo r = apn::fromDictionary(APNInfo::kCB, d, 0);
    EXPECT_TRUE(r.name.empty());
    EXPECT_EQ(r.typeMask, 0u);
    EXPECT_FALSE(r.allowNoDNS);
    EXPECT_FALSE(r.supportSwitchOver);
    EXPECT_EQ(r.pcoContainerId, 0);
    EXPECT_FALSE(r.proxyConfiguration);
}

// Both reads pass position 1, so source and index agree and cannot cause the difference. The first
// comparison must fail to show that the proxy is compared at all; once it is removed, the two
// records match.
TEST(APNRecordTest, RoundTripWithCredentialsComparesEqualExceptForTheProxy) {
    APNInfo r = apn::fromDictionary(APNInfo::kCB, fullDictionary(), 1);
    r.inactivity = 60;
    r.technologyMask = 44;
    APNInfo back = apn::fromDictionary(APNInfo::kCB, apn::toDictionary(r, apn::Credentials::kInclude), 1);
    EXPECT_FALSE(apn::sameRecord(r, back));  // the proxy is not written
    r.proxyConfiguration.reset();
    EXPECT_TRUE(apn::sameRecord(r, back));   // inactivity and technology take no part
    EXPECT_EQ(back.password, "s3cret-pw");
}

// The credential keys must be absent, not just blank. The flags go out in the types the reader
// accepts, AllowNoDNS as the number 1 and SupportSwitchOver as a boolean, so they survive being
// read again.
TEST(APNRecordTest, TheDictionaryForOtherProcessesHasNoCredentials) {
    APNInfo r = apn::fromDictionary(APNInfo::kMardel, fullDictionary(), 0);
    Value d = apn::toDictionary(r, apn::Credentials::kLeaveOut);
    EXPECT_EQ(d.getString("apn"), "corp.example");
    EXPECT_FALSE(d.contains("username"));
    EXPECT_FALSE(d.contains("password"));
    EXPECT_EQ(d.getInt("type-mask"), 5);
    EXPECT_EQ(d.getInt("AllowNoDNS"), 1);
    EXPECT_EQ(d.getBool("SupportSwitchOver"), true);
}

TEST(APNRecordTest, LogTextLeavesOutEveryCredential) {
    APNInfo r = apn::fromDictionary(APNInfo::kCB, fullDictionary(), 1);
    r.technologyMask = 44;
    std::string text = apn::toString(r);
    // A search that must match at position 0 is a prefix test, so this fixes the order of the
    // first fields. The 41 is position 1 plus 10 times the source number, which makes kCB 4.
    EXPECT_EQ(text.rfind("src:CB.41, name:'corp.example', auth-type:'CHAP', type-mask:", 0), 0u) << text;
    EXPECT_NE(text.find("Pco Container Id:ff00"), std::string::npos);
    EXPECT_NE(text.find("proxy.example"), std::string::npos);
    for (const char* secret : {"alice", "s3cret-pw", "proxy-user", "proxy-pw"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
    r.proxyConfiguration.reset();
    EXPECT_NE(apn::toString(r).find(", no proxy"), std::string::npos);
}

// The secrets sit in a nested dictionary, in a dictionary inside an array, and at the top level,
// under keys of differing spelling. An ordinary value such as the apn must stay readable.
TEST(APNRecordTest, RedactingPrinterHidesSecretKeysAtAnyDepth) {
    Value v = Value::dictionary({{"Setup", Value::dictionary({{"apn", Value("a")}, {"Password", Value("pw1")}})},
                                 {"list", Value::array({Value::dictionary({{"authToken", Value("tok")}})})},
                                 {"SharedSecret", Value("sec")},
                                 {"UserName", Value("bob")}});
    std::string text = apn::describeRedacted(v);
    // The quote after sec ties that search to the end of a printed value, as strings are printed
    // in quotes.
    for (const char* secret : {"pw1", "tok", "sec\"", "bob"}) EXPECT_EQ(text.find(secret), std::string::npos) << text;
    EXPECT_NE(text.find("apn = \"a\""), std::string::npos) << text;
    EXPECT_NE(text.find("<redacted>"), std::string::npos);
}

// The copy still holds the password, so unlike the log text it must be handled as a secret.
TEST(APNRecordTest, LegacyDictionaryKeepsOnlyItsSixKeys) {
    Value legacy = apn::copyLegacyAPNDictionary(fullDictionary());
    EXPECT_EQ(legacy.size(), 6u);
    EXPECT_TRUE(legacy.contains("password"));
    EXPECT_FALSE(legacy.contains("auth_type"));
}

TEST(APNRecordTest, BundleTechnologyBits) {
    EXPECT_EQ(apn::describeBundleTechnologyMask(0), "[]");
    EXPECT_EQ(apn::describeBundleTechnologyMask(15), "[UMTS, CDMA, eHRPD, LTE]");
    // 44 is 4 + 8 + 32: three bits for four names, because eHRPD, bundle bit 4, has no wireless
    // bit of its own, as the next line shows.
    EXPECT_EQ(apn::bundleTechnologyToWirelessMask(15), 44u);
    EXPECT_EQ(apn::bundleTechnologyToWirelessMask(4), 0u);
}

// The third argument picks the type mask to compare, techTypeMask when true and typeMask when
// false. The fourth picks the protocol mask, home when true and roaming when false.
TEST(APNRecordTest, SameSettingsLooksOnlyAtWhatTheConnectionUses) {
    APNInfo base = apn::fromDictionary(APNInfo::kCB, Value::dictionary({{"apn", Value("inet")}}), 0);
    base.typeMask = 1;
    base.techTypeMask = 2;
    base.allowedProtocolMask = 3;
    base.allowedProtocolMaskInRoaming = 1;
    struct Case {
        const char* what;
        std::function<void(APNInfo&)> change;
        bool sameBaseband, sameTechRoaming;
    } cases[] = {
        {"nothing", [](APNInfo&) {}, true, true},
        {"source and index", [](APNInfo& r) { r.source = APNInfo::kOMA; r.index = 30; }, true, true},
        {"flags", [](APNInfo& r) { r.supportSwitchOver = true; r.allowNoDNS = true; }, true, true},
        {"password", [](APNInfo& r) { r.password = "other"; }, false, false},
        {"auth type", [](APNInfo& r) { r.authType = "CHAP"; }, false, false},
        {"default protocols", [](APNInfo& r) { r.defaultProtocolMask = 2; }, false, false},
        {"baseband types", [](APNInfo& r) { r.typeMask = 5; }, false, true},
        {"Wi-Fi types", [](APNInfo& r) { r.techTypeMask = 0; }, true, false},
        {"home protocols", [](APNInfo& r) { r.allowedProtocolMask = 1; }, false, true},
        {"roaming protocols", [](APNInfo& r) { r.allowedProtocolMaskInRoaming = 3; }, true, false},
    };
    for (const Case& c : cases) {
        APNInfo other = base;
        c.change(other);
        // The two calls flip both arguments, so one table row shows which call looks at the
        // changed field. Setting techTypeMask from 2 to 0 leaves this call at "same" and turns the
        // next one to "different".
        EXPECT_EQ(apn::sameSettings(base, other, false, true), c.sameBaseband) << c.what;
        EXPECT_EQ(apn::sameSettings(base, other, true, false), c.sameTechRoaming) << c.what;
    }
}

// The tethering override lies in mobile's preferences, which any mobile process can write: a
// file mobile owns is refused, with its log line, and the record is judged as without it; root's
// file nobody else can write lets a data-only internal build tether.
class TetheringOverrideTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Before anything reads the build type, which is computed once per device root.
        kestros::device::setAnswerForTests("InternalBuild", Value(true));
        logs_ = carrier::testing::LogCapture::attach();
    }
    void TearDown() override {
        // Drains first, so work still under way ends while the build-type answer is in force.
        drain();
        kestros::device::clearAnswersForTests();
        DeviceTest::TearDown();
    }
    // Drains before searching, so that lines still on their way are not missed.
    bool logged(const std::string& text) {
        drain();
        return logs_->contains(text);
    }
    std::shared_ptr<carrier::testing::LogCapture> logs_;
};

TEST_F(TetheringOverrideTest, AnOverrideFileMobileCouldWriteIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "files of another user need root to make";
    const auto mobile = kestros::root::user("mobile");
    ASSERT_TRUE(mobile);
    // Guards the set-up: without the internal build type, the override could not be what lets the
    // record pass.
    ASSERT_TRUE(IsInternalBuild());
    ProductCapabilities& product = getProductCapabilities();
    // A copy by value, taken before the changes, because product refers to the shared capabilities
    // that later tests read too.
    const ProductCapabilities saved = product;
    product.fSupportsVoice = false;
    product.fSupportsWirelessModem = false;
    auto file = kestros::prefs::domainPath("com.quillon.tethering_override", "mobile", kestros::prefs::kAnyHost);
    ASSERT_TRUE(file.ok());
    std::filesystem::create_directories(file->parent_path());
    ASSERT_TRUE(kestros::plist::writeFile(*file, Value::dictionary({{"AllowTethering", Value(true)}}),
                                          kestros::plist::Format::Xml)
                    .ok());
    // The mode is set outright so that the umask does not matter: 0644 lets the owner alone write.
    ASSERT_EQ(::chmod(file->c_str(), 0644), 0);
    ASSERT_EQ(::chown(file->c_str(), 0, 0), 0);
    APNInfo record;
    record.source = APNInfo::kUI;
    // 0x31 is bits 0x1, 0x10 and 0x20; the last two are the ones the restriction further down
    // takes away.
    record.typeMask = 0x31;
    EXPECT_TRUE(apn::validateWirelessModemConnection(record));
    EXPECT_TRUE(logged("tethering override is in place"));

    // Content and mode stay the same and just the owner changes, so the refusal can come from
    // nothing else. It also shows that the earlier acceptance is not remembered.
    ASSERT_EQ(::chown(file->c_str(), mobile->uid, mobile->gid), 0);
    EXPECT_FALSE(apn::validateWirelessModemConnection(record));
    // Changes the record in place, so it has to follow the check above, which needs the full mask.
    // 0x31 loses 0x30 and keeps 0x1: the record stays usable for its other type.
    apn::restrictWirelessModemTypes(record);
    EXPECT_EQ(record.typeMask, 0x1u);
    EXPECT_TRUE(logged("Refusing the carrier file " + file->string() + ": "));
    EXPECT_TRUE(logged("belongs to another user"));
    EXPECT_TRUE(logged("Failed to validate wireless modem connection: it is not supported"));
    product = saved;
}

}  // namespace
