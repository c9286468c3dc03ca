#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "QRM/Modules/Data/APNRecord.h"
#include "QRM/Modules/Data/OMADMAPNStorage.h"
#include "QRM/Modules/Data/tests/DataContextsTestSupport.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "kestros/prefs/Preferences.h"

namespace dctxtest {
namespace {

using kestros::plist::Value;

class OMADMAPNStorageTest : public DataContextsTest {
protected:
    void SetUp() override {
        DataContextsTest::SetUp();
        OMADM_APN_Storage::setUseOMADMValuesForTesting(true);
    }
    void TearDown() override {
        OMADM_APN_Storage::setUseOMADMValuesForTesting(std::nullopt);
        DataContextsTest::TearDown();
    }
    static Value lines(std::initializer_list<const char*> l) {
        kestros::plist::Array a;
        for (const char* s : l) a.append(Value(s));
        return std::move(a).freeze();
    }
    static APNInfo cbInternet() {
        APNInfo cb;
        cb.typeMask = 1;
        cb.allowedProtocolMask = 1;
        cb.defaultProtocolMask = 1;
        cb.allowedProtocolMaskInRoaming = 1;
        return cb;
    }
};

TEST(OMAAPNLine, FieldsMapToTheRecordAndAnEmptyFieldNeverShiftsTheOthers) {
    auto r = oma::parseAPNLine("1,internet,A,IPv4v6,0x3c,CDMA,null,null,null", 30);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->typeMask, 1u);
    EXPECT_EQ(r->name, "A");
    EXPECT_EQ(r->allowedProtocolMask, 3u);
    EXPECT_EQ(r->inactivity, 60u);
    EXPECT_EQ(r->technologyMask, 8u);
    EXPECT_EQ(r->authType, "PAP");
    EXPECT_EQ(r->userName, "");
    EXPECT_EQ(r->password, "");
    EXPECT_EQ(r->source, APNInfo::kOMA);
    EXPECT_EQ(r->index, 30);

    struct Case {
        const char* line;
        uint32_t type;
        const char* name;
        uint32_t protocols;
        uint32_t inactivity;
        uint32_t tech;
        const char* user;
        const char* password;
    };
    const std::vector<Case> cases = {
        // Two commas in a row: the name is empty, the IP type stays the IP type.
        {"1,internet,,IPv4v6,0x3c,eHRPD LTE,CHAP,bob,pw1", 1, "", 3, 60, 40, "bob", "pw1"},
        // An empty user name leaves the password a password.
        {"1,ota,dm.example,IPv6,077,CDMA,null,,secret", 0x1000, "dm.example", 2, 63, 8, "", "secret"},
        {"1,pam,tether,v4,junk,LTE,null,null,null,extra", 0x30, "tether", 0, 0, 40, "", ""},
        {"1,mms", 0, "", 0, 0, 8, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto p = oma::parseAPNLine(c.line, 31);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->typeMask, c.type);
        EXPECT_EQ(p->name, c.name);
        EXPECT_EQ(p->allowedProtocolMask, c.protocols);
        EXPECT_EQ(p->inactivity, c.inactivity);
        EXPECT_EQ(p->technologyMask, c.tech);
        EXPECT_EQ(p->userName, c.user);
        EXPECT_EQ(p->password, c.password);
    }
    EXPECT_FALSE(oma::parseAPNLine("0,internet,A", 30));
    EXPECT_FALSE(oma::parseAPNLine("", 30));
    EXPECT_FALSE(oma::parseAPNLine("yes,internet,A", 30));
}

TEST_F(OMADMAPNStorageTest, LinesAreKeptWithoutTheirPasswordsAndReadBackWithThem) {
    auto& store = OMADM_APN_Storage::instance();
    store.setAPNs(lines({"0,internet,off", "1,internet,A,IPv4v6,0x3c,LTE,CHAP,alice,pw-4455", "", "1,ota,late"}));
    // The disabled line takes no index; the empty element ends the list.
    ASSERT_EQ(store.getAPNCount(), 1u);
    EXPECT_FALSE(store.allowsWirelessModem());

    auto stored = kestros::prefs::copyValue("apns", kOMADMAPNDomain, kestros::prefs::kCurrentUser,
                                            kestros::prefs::kCurrentHost);
    ASSERT_TRUE(stored && stored->isArray());
    EXPECT_EQ((*stored)[size_t(1)].stringValue(), "1,internet,A,IPv4v6,0x3c,LTE,CHAP,alice,null");
    auto path = kestros::prefs::domainPath(kOMADMAPNDomain, kestros::prefs::kCurrentUser, kestros::prefs::kCurrentHost);
    ASSERT_TRUE(path);
    std::ifstream in(*path, std::ios::binary);
    std::stringstream file;
    file << in.rdbuf();
    EXPECT_EQ(file.str().find("pw-4455"), std::string::npos);
    expectNoneHolds({"pw-4455"});

    // A fresh store reads the lines and their passwords back.
    kestros::resetSingletonsForTests();
    OMADM_APN_Storage::setUseOMADMValuesForTesting(true);
    auto r = OMADM_APN_Storage::instance().getAPN(1, 32, cbInternet());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->index, 30);
    EXPECT_EQ(r->password, "pw-4455");
    EXPECT_EQ(r->userName, "alice");
}

TEST_F(OMADMAPNStorageTest, ARecordReplacesTheCarrierRecordOnItsTechnology) {
    ProductCapabilities& product = getProductCapabilities();
    const ProductCapabilities saved = product;
    product.fSupportsWirelessModem = true;
    auto& store = OMADM_APN_Storage::instance();
    EXPECT_TRUE(store.allowsWirelessModem());
    store.setAPNs(lines({"1,internet,cdma.only,IPv4v6,0,CDMA,null,null,null", "1,internet,lte,IPv4v6,0,LTE,null,null,null",
                         "1,pam,tether,IPv4,0,LTE,null,null,null"}));
    APNInfo cb = cbInternet();
    cb.allowedProtocolMaskInRoaming = 2;
    auto r = store.getAPN(1, 32, cb);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name, "lte");
    EXPECT_EQ(r->allowedProtocolMask, 1u);  // own 3 AND the bundle's 1
    EXPECT_EQ(r->allowedProtocolMaskInRoaming, 2u);
    EXPECT_FALSE(store.getAPN(4, 32, cb));            // the bundle record is not for MMS
    EXPECT_FALSE(store.getAPN(1, 32, std::nullopt));  // no bundle record, no replacement
    EXPECT_TRUE(store.allowsWirelessModem());
    auto attach = store.getAttachAPN(cb);
    ASSERT_TRUE(attach);
    EXPECT_EQ(attach->getString("apn"), "lte");

    // Without the carrier's request no record is made; the lines stay stored.
    OMADM_APN_Storage::setUseOMADMValuesForTesting(false);
    store.refresh();
    EXPECT_EQ(store.getAPNCount(), 0u);
    OMADM_APN_Storage::setUseOMADMValuesForTesting(true);
    store.refresh();
    EXPECT_EQ(store.getAPNCount(), 3u);
    store.setAPNs(std::nullopt);
    EXPECT_EQ(store.getAPNCount(), 0u);
    product = saved;
}

TEST_F(OMADMAPNStorageTest, TetheringBitsStayOnlyWhereTheRecordMayCarryThem) {
    ProductCapabilities& product = getProductCapabilities();
    const ProductCapabilities saved = product;
    struct Case {
        bool modem;
        APNInfo::Source source;
        uint32_t expected;
    };
    const std::vector<Case> cases = {
        {false, APNInfo::kCB, 0x1},  {true, APNInfo::kCB, 0x31},     {true, APNInfo::kOMA, 0x31},
        {true, APNInfo::kUI, 0x1},   {true, APNInfo::kSpecial, 0x1}, {true, APNInfo::kEULBO, 0x31},
    };
    for (const auto& c : cases) {
        product.fSupportsWirelessModem = c.modem;
        APNInfo r;
        r.source = c.source;
        r.typeMask = 0x31;
        r.techTypeMask = 0x30;
        apn::restrictWirelessModemTypes(r);
        EXPECT_EQ(r.typeMask, c.expected) << c.source;
        EXPECT_EQ(r.techTypeMask, 0x30u);
    }
    // A SIM the carrier's verify list leaves out may tether on any record, the user's included.
    product.fSupportsWirelessModem = true;
    apn::setTetheringEditingCheck([] { return true; });
    APNInfo mine;
    mine.source = APNInfo::kUI;
    mine.typeMask = 0x31;
    apn::restrictWirelessModemTypes(mine);
    EXPECT_EQ(mine.typeMask, 0x31u);
    EXPECT_TRUE(logged("UI.0, Tethering editing supported, so wireless modem allowed"));
    apn::setTetheringEditingCheck(nullptr);
    product = saved;
    EXPECT_TRUE(logged("Failed to validate wireless modem connection: it is not supported"));
}

}  // namespace
}  // namespace dctxtest
