#include <gtest/gtest.h>

#include <algorithm>

#include "QRM/Modules/Data/CBAPNStorage.h"
#include "QRM/Modules/Data/tests/DataContextsTestSupport.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"

namespace dctxtest {
namespace {

using kestros::plist::Value;

class CBAPNStorageTest : public DataContextsTest {
protected:
    void TearDown() override {
        CB_APN_Storage::setReaderForTesting(nullptr);
        CB_APN_Storage::setBundleNamesSource(nullptr);
        DataContextsTest::TearDown();
    }
    // Both domains' "apns", with the named bundles serving data and the carrier.
    void bundles(std::optional<Value> data, std::optional<Value> carrier, std::optional<std::string> dataName,
                 std::optional<std::string> carrierName) {
        CB_APN_Storage::instance();  // its first refresh reads the device's own bundle
        const size_t before = linesEndingWith("reading APNs from: com.quillon.carrier");
        CB_APN_Storage::setBundleNamesSource([=] { return CB_APN_Storage::BundleNames{dataName, carrierName}; });
        CB_APN_Storage::setReaderForTesting(
            [data, carrier](const std::string& domain, const std::string& key) -> std::optional<Value> {
                if (key != "apns") return std::nullopt;
                if (domain == kDataBundleDomain) return data;
                if (domain == kCarrierBundleDomain) return carrier;
                return std::nullopt;
            });
        CB_APN_Storage::instance().refresh();
        carrierDomainReads = linesEndingWith("reading APNs from: com.quillon.carrier") - before;
    }
    size_t carrierDomainReads = 0;
    size_t linesEndingWith(const std::string& text) {
        auto all = lines();
        return std::count_if(all.begin(), all.end(), [&](const std::string& l) {
            return l.size() >= text.size() && l.compare(l.size() - text.size(), text.size(), text) == 0;
        });
    }
    static Value typed(const char* name, int64_t mask, int64_t techMask) {
        return Value::dictionary({{"apn", Value(name)}, {"type-mask", Value(mask)}, {"tech-type-mask", Value(techMask)}});
    }
    void bundle(std::optional<Value> apns) {
        CB_APN_Storage::setReaderForTesting([apns](const std::string&, const std::string& key) -> std::optional<Value> {
            return key == "apns" ? apns : std::nullopt;
        });
        CB_APN_Storage::instance().refresh();
    }
    static Value apn(const char* name, int64_t mask) {
        return Value::dictionary({{"apn", Value(name)}, {"type-mask", Value(mask)}});
    }
};

TEST_F(CBAPNStorageTest, ModernSectionsCarryTheirTechnologyAndBadSectionsAreSkipped) {
    bundle(Value::array({Value::dictionary({{"technology-mask", Value(8)}, {"configuration", Value::array({apn("lte", 1), apn("lte-mms", 4)})}}),
                         apn("plain", 1),
                         Value::dictionary({{"technology-mask", Value(4)}, {"configuration", Value::array({apn("ehrpd", 1)})}})}));
    auto& store = CB_APN_Storage::instance();
    EXPECT_FALSE(store.isLegacy());
    EXPECT_EQ(store.getAPNCount(), 3u);
    EXPECT_TRUE(logged("No technology mask for CB APN configuration 1, - ignore whole section"));
    auto mms = store.getAPN(4, 32, false);
    ASSERT_TRUE(mms);
    EXPECT_EQ(mms->name, "lte-mms");
    EXPECT_EQ(mms->index, 41);
    // eHRPD alone maps to no wireless technology: no look-up finds it.
    EXPECT_FALSE(store.getAPN(1, 44, false) && store.getAPN(1, 44, false)->name == "ehrpd");
    EXPECT_EQ(store.getDefaultTechnology(), 32u);
}

TEST_F(CBAPNStorageTest, TheInternetFallbackMakesTheFirstRecordOfTheTechnologyTheInternetApn) {
    bundle(Value::array({apn("mms.only", 4), apn("vvm", 1 << 1)}));
    auto& store = CB_APN_Storage::instance();
    EXPECT_TRUE(store.isLegacy());
    EXPECT_FALSE(store.getAPN(1 | 8, 32, false)) << "only Internet alone falls back";
    auto internet = store.getAPN(1, 32, false);
    ASSERT_TRUE(internet);
    EXPECT_EQ(internet->name, "mms.only");
    EXPECT_EQ(internet->typeMask, 5u);
    // From now on the stored record carries the Internet bit.
    auto mms = store.getAPN(4, 32, false);
    ASSERT_TRUE(mms);
    EXPECT_EQ(mms->typeMask, 5u);
    auto both = store.getAPN(1 | 8, 32, false);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->name, "mms.only");
    EXPECT_FALSE(store.getAPN(1, 32, true));
    EXPECT_EQ(store.getDefaultTechnology(), 4u);

    bundle(std::nullopt);
    EXPECT_EQ(store.getAPNCount(), 0u);
    EXPECT_TRUE(logged("No APNS in com.quillon.carrier.data"));
}

TEST_F(CBAPNStorageTest, ADataBundleOfItsOwnReadsBothDomainsAndSplitsTheirTypes) {
    // Internet, MMS, VVM and IM in each; IM and Internet over Wi-Fi in each.
    const Value data = Value::array({typed("data.inet", 0x1 | 0x4 | 0x2 | 0x20000, 0x20001)});
    const Value carrier = Value::array({typed("carrier.ims", 0x1 | 0x20000, 0x20001), typed("carrier.mms", 0x4, 0)});
    bundles(data, carrier, std::string("Data.bundle"), std::string("Carrier.bundle"));
    auto& store = CB_APN_Storage::instance();
    ASSERT_EQ(store.getAPNCount(), 3u);
    EXPECT_TRUE(logged("cellularDataBundleName: Data.bundle"));
    EXPECT_TRUE(logged("carrierBundleName: Carrier.bundle"));
    EXPECT_EQ(carrierDomainReads, 1u);
    EXPECT_TRUE(logged("3 APN(s) in CB of legacy format.dual bundle"));
    EXPECT_TRUE(store.isLegacy());

    struct Case {
        uint32_t mask;
        bool forTech;
        const char* name;  // nullptr: no record
        int32_t index;
    } cases[] = {
        {0x1, false, "data.inet", 40},       // the data bundle serves Internet on the baseband
        {0x4, false, nullptr, 0},            // but not MMS,
        {0x2, false, nullptr, 0},            // nor VVM,
        {0x20000, false, nullptr, 0},        // nor IM
        {0x20000, true, "carrier.ims", 41},  // the carrier bundle serves IM over Wi-Fi only,
        {0x1, true, nullptr, 0},             // nothing else over Wi-Fi
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << c.mask << " forTech " << c.forTech);
        auto r = store.getAPN(c.mask, 32, c.forTech);
        if (!c.name) {
            EXPECT_FALSE(r) << r->name;
            continue;
        }
        ASSERT_TRUE(r);
        EXPECT_EQ(r->name, c.name);
        EXPECT_EQ(r->index, c.index) << "numbered across both domains";
    }
}

TEST_F(CBAPNStorageTest, OneBundleForDataAndCarrierReadsTheDataDomainAlone) {
    struct Case {
        std::optional<std::string> dataName, carrierName;
        bool namesLogged;
    } cases[] = {
        {std::string("Same.bundle"), std::string("Same.bundle"), true},
        {std::nullopt, std::string("Carrier.bundle"), false},
        {std::string("Data.bundle"), std::nullopt, false},
    };
    for (const Case& c : cases) {
        const size_t namesBefore = loggedCount("cellularDataBundleName: ");
        const size_t singleBefore = loggedCount("1 APN(s) in CB of legacy format.single bundle");
        bundles(Value::array({typed("data.all", 0x4 | 0x2, 0x20000)}), Value::array({typed("carrier.ims", 1, 0)}),
                c.dataName, c.carrierName);
        auto& store = CB_APN_Storage::instance();
        EXPECT_EQ(store.getAPNCount(), 1u);
        EXPECT_EQ(carrierDomainReads, 0u);
        EXPECT_EQ(loggedCount("1 APN(s) in CB of legacy format.single bundle"), singleBefore + 1);
        EXPECT_EQ(loggedCount("cellularDataBundleName: ") > namesBefore, c.namesLogged);
        auto mms = store.getAPN(0x4, 32, false);
        ASSERT_TRUE(mms) << "a single bundle keeps all its types";
        EXPECT_TRUE(store.getAPN(0x20000, 32, true));
    }
}

}  // namespace
}  // namespace dctxtest
