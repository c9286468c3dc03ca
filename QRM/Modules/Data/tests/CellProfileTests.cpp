#include "QRM/Modules/Data/CellProfile.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "QRM/Modules/Data/PDPContexts.h"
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
};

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
