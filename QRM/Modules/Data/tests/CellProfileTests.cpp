#include "QRM/Modules/Data/CellProfile.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "QRM/Modules/Data/CBAPNStorage.h"
#include "QRM/Modules/Data/PDPContexts.h"
#include "Telvane/Source/KernixPDPManager/KernixPDPConfig.h"
#include "QRM/Modules/Data/tests/DataTestSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"

namespace datatest {
namespace {

Value apnDictionary(const char* name) {
    return Value::dictionary({{"apn", Value(name)},
                              {"username", Value("corp-user")},
                              {"password", Value("corp-secret-77")},
                              {"type-mask", Value(int64_t{1})}});
}

class CellProfileTest : public DataServiceTest {
protected:
    bool withTunnel() const override { return false; }
    Mardel_CellProfile& store() { return Mardel_CellProfile::instance(); }
    void writeManagedFile(const Value& v) {
        const auto path = kestros::root::path(Mardel_CellProfile::kOldManagedFile);
        std::filesystem::create_directories(path.parent_path());
        ASSERT_TRUE(writeDictionaryToFile(&v, path.string()));
    }
    void TearDown() override {
        CB_APN_Storage::setReaderForTesting(nullptr);
        DataServiceTest::TearDown();
    }
    // The carrier bundle's APNs: one section of LTE (bundle bit 8, wireless technology 32).
    static void carrierApns(std::optional<Value> internet) {
        std::optional<Value> apns;
        if (internet)
            apns = Value::array({Value::dictionary({{"technology-mask", Value(int64_t{8})},
                                                    {"configuration", Value::array({*internet})}})});
        CB_APN_Storage::setReaderForTesting([apns](const std::string&, const std::string& key) -> std::optional<Value> {
            return key == "apns" ? apns : std::nullopt;
        });
        CB_APN_Storage::instance().refresh();
    }
    void addProfileApn(const char* name) {
        ASSERT_TRUE(store().addProfile(Value::dictionary({{"APNs", Value::array({apnDictionary(name)})}})));
    }
};

TEST_F(CellProfileTest, OffItsTechnologyTheProfileApnTakesFamiliesAndTechnologiesFromTheBundle) {
    carrierApns(Value::dictionary({{"apn", Value("cb.internet")},
                                   {"type-mask", Value(int64_t{1})},
                                   {"AllowedProtocolMask", Value(int64_t{3})},
                                   {"DefaultProtocolMask", Value(int64_t{2})}}));
    addProfileApn("corp.example");
    std::optional<APNInfo> apn = store().getAPNInfo(kDataConnectionMaskInternet, 32);
    ASSERT_TRUE(apn);
    EXPECT_EQ(apn->name, "corp.example");
    EXPECT_EQ(apn->allowedProtocolMask, 3u);
    EXPECT_EQ(apn->defaultProtocolMask, 2u);
    EXPECT_EQ(apn->technologyMask, 32u);
    EXPECT_TRUE(apn->allowNoDNS);

    // A bundle without an APN on the technology leaves the profile's own families.
    carrierApns(std::nullopt);
    store().reload();
    apn = store().getAPNInfo(kDataConnectionMaskInternet, 32);
    ASSERT_TRUE(apn);
    EXPECT_EQ(apn->allowedProtocolMask, uint32_t{kDataProtocolFamilyIPv4});
    EXPECT_EQ(apn->technologyMask, 44u);
}

TEST_F(CellProfileTest, TetheringKindsAreDroppedOnlyWhenTheTetheringCheckRefuses) {
    struct Case {
        int64_t typemask;
        bool modem;
        uint32_t expected;
    };
    const Case cases[] = {
        {0x31, true, 0x31},   // the check lets the profile carry both kinds
        {0x31, false, 0x01},  // refused: both kinds go
        {0x11, false, 0x11},  // only one of the two kinds: kept as the bundle says
    };
    carrierApns(std::nullopt);
    for (const Case& c : cases) {
        writeCarrierBundle(Value::dictionary({{"MardelApnTypemask", Value(c.typemask)}}));
        getProductCapabilities().fSupportsWirelessModem = c.modem;
        addProfileApn("corp.example");
        std::optional<APNInfo> apn = store().getAPNInfo(0xFFFFFFFF, 32);
        ASSERT_TRUE(apn) << c.typemask;
        EXPECT_EQ(apn->typeMask, c.expected) << std::hex << c.typemask << " modem " << c.modem;
        ASSERT_TRUE(store().delProfile());
    }
}

TEST_F(CellProfileTest, ACarrierBundleChangeRereadsTheProfileTypemask) {
    carrierApns(std::nullopt);
    addProfileApn("corp.example");
    const uint32_t mms = 1u << kDataConnectionMMS;
    EXPECT_FALSE(store().getAPNInfo(mms, 32));  // without the key: internet only

    writeCarrierBundle(Value::dictionary({{"MardelApnTypemask", Value(int64_t{kDataConnectionMaskInternet | mms})}}));
    APNStorage::refreshAll(KernixPDPConfig::instance(), 0);
    std::optional<APNInfo> apn = store().getAPNInfo(mms, 32);
    ASSERT_TRUE(apn);
    EXPECT_EQ(apn->typeMask, kDataConnectionMaskInternet | mms);
}

TEST_F(CellProfileTest, ProfileIsStoredInAFileOnlyItsOwnerReads) {
    const Value profile = Value::dictionary({{"APNs", Value::array({apnDictionary("corp.example")})},
                                             {"AttachAPN", Value::dictionary({{"apn", Value("attach.example")}})}});
    ASSERT_TRUE(store().addProfile(profile));
    auto path = kestros::prefs::domainPath(Mardel_CellProfile::kDomain, kestros::prefs::kCurrentUser,
                                           kestros::prefs::kCurrentHost);
    ASSERT_TRUE(path);
    struct stat st {};
    ASSERT_EQ(::stat(path->c_str(), &st), 0) << path->string();
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(store().copyProfile(), profile);
    EXPECT_EQ(store().getAttachAPN()->getString("apn"), "attach.example");
    std::optional<APNInfo> apn = store().getAPNInfo(kDataConnectionMaskInternet, 0);
    ASSERT_TRUE(apn);
    EXPECT_EQ(apn->name, "corp.example");
    EXPECT_EQ(apn->source, APNInfo::kMardel);
    EXPECT_FALSE(store().getAPNInfo(1u << kDataConnectionMMS, 0));  // serves internet only by default

    store().dumpState();
    EXPECT_TRUE(logged("corp.example"));
    EXPECT_FALSE(logged("corp-secret-77"));

    ASSERT_TRUE(store().delProfile());
    EXPECT_FALSE(store().copyProfile());
    EXPECT_FALSE(store().getAPNInfo(kDataConnectionMaskInternet, 0));
}

TEST_F(CellProfileTest, ProfileApnsThatAreNotDictionariesCountAsAbsent) {
    writeManagedFile(Value::dictionary({{"apns", Value::array({apnDictionary("managed.example")})}}));
    const Value odd = Value::dictionary({{"APNs", Value::array({Value("not a dictionary")})}});
    ASSERT_TRUE(store().addProfile(odd));
    EXPECT_TRUE(logged("No APN in Mardel profile"));
    // Falls back to the older managed file.
    EXPECT_EQ(store().getAPN(false)->getString("apn"), "managed.example");
    EXPECT_FALSE(store().getAPN(true));
    EXPECT_FALSE(store().addProfile(Value("a text, not a profile")));
}

TEST_F(CellProfileTest, OldManagedFileVariants) {
    struct Case {
        Value file;
        std::optional<std::string> apn;
        const char* log;
    };
    const Case cases[] = {
        {Value::dictionary({{"apns", apnDictionary("one.example")}}), "one.example",
         "Found a dictionary of APN settings in the managed profile"},
        {Value::dictionary({{"apns", Value::array({})}}), std::nullopt, "Mardel APN not found (old style)"},
        {Value::dictionary({{"apns", Value(int64_t{4})}}), std::nullopt,
         "Found garbage for the APN settings in the managed profile"},
    };
    for (const Case& c : cases) {
        writeManagedFile(c.file);
        clearLogged();
        std::optional<Value> apn = store().getAPN(false);
        EXPECT_EQ(apn ? apn->getString("apn") : std::nullopt, c.apn) << c.log;
        EXPECT_TRUE(logged(c.log)) << c.log;
    }
}

// Without a profile APN and without a usable older file there is no APN; each reason is logged.
TEST_F(CellProfileTest, NoProfileAndNoUsableOldFileGiveNoApn) {
    clearLogged();
    EXPECT_FALSE(store().getAPN(false));
    EXPECT_TRUE(logged("No Mardel profile or missing key 'profile'"));
    EXPECT_TRUE(logged("Pulling APN settings for 0 from profile or carrier settings"));
    EXPECT_TRUE(logged("Mardel file DOES NOT exist - old style profile reading skipped"));
    EXPECT_FALSE(store().getAttachAPN());

    {
        // An older file whose top level is a list, not a dictionary.
        const auto path = kestros::root::path(Mardel_CellProfile::kOldManagedFile);
        std::filesystem::create_directories(path.parent_path());
        (void)kestros::plist::writeFile(path, Value::array({apnDictionary("listed.example")}), kestros::plist::Format::Xml);
        ASSERT_TRUE(std::filesystem::exists(path));
    }
    clearLogged();
    EXPECT_FALSE(store().getAPN(false));
    EXPECT_TRUE(logged("Mardel old style file is of incompatible format - skipped"));

    ASSERT_TRUE(store().addProfile(Value::dictionary({{"APNs", Value::array({})}})));
    clearLogged();
    EXPECT_FALSE(store().getAttachAPN());
    EXPECT_TRUE(logged("No AttachAPN in Mardel profile"));
    EXPECT_FALSE(store().getAPNInfo(kDataConnectionMaskInternet, 32));
}

// On one of its own technologies the record is answered as the profile built it.
TEST_F(CellProfileTest, OnItsOwnTechnologyTheRecordIsLeftAsBuilt) {
    writeCarrierBundle(Value::dictionary({{"MardelApnTypemask", Value(int64_t{0x31})}}));
    carrierApns(std::nullopt);
    addProfileApn("corp.example");
    std::optional<APNInfo> built = store().getAPNInfo(kDataConnectionMaskInternet, 0);
    ASSERT_TRUE(built);
    ASSERT_NE(built->technologyMask, 0u);
    std::optional<APNInfo> same = store().getAPNInfo(kDataConnectionMaskInternet, built->technologyMask);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->typeMask, built->typeMask);
    EXPECT_FALSE(same->allowNoDNS && !built->allowNoDNS);
}

// The state dump shows the record the store holds, loading it first.
TEST_F(CellProfileTest, DumpShowsTheLoadedRecord) {
    addProfileApn("corp.example");
    clearLogged();
    store().dumpState();
    EXPECT_TRUE(logged("Mardel_CellProfile:"));
    EXPECT_TRUE(logged("corp.example"));
    EXPECT_TRUE(logged("fMardelApnTypemask: 0x1"));
    EXPECT_TRUE(logged("IPFamilyFromCB:   true"));
}

TEST_F(CellProfileTest, ManagedProfileRequestsReachTheStore) {
    // The device-management requests go through the older facade, which the store now backs.
    const Value profile = Value::dictionary({{"APNs", Value::array({apnDictionary("dm.example")})}});
    EXPECT_TRUE(IPCU_CellProfile::instance().loadProfile(profile));
    EXPECT_FALSE(IPCU_CellProfile::instance().loadProfile(profile));  // unchanged
    EXPECT_EQ(store().copyProfile(), profile);
    IPCU_CellProfile::instance().unloadProfile();
    EXPECT_FALSE(IPCU_CellProfile::instance().copyProfile());
}

}  // namespace
}  // namespace datatest
