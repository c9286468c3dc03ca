#include <gtest/gtest.h>

#include "QRM/Modules/Data/CBAPNStorage.h"
#include "QRM/Modules/Data/tests/DataContextsTestSupport.h"

namespace dctxtest {
namespace {

using kestros::plist::Value;

class CBAPNStorageTest : public DataContextsTest {
protected:
    void TearDown() override {
        CB_APN_Storage::setReaderForTesting(nullptr);
        DataContextsTest::TearDown();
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

TEST_F(CBAPNStorageTest, TheInternetFallbackAnswersAChangedCopy) {
    bundle(Value::array({apn("mms.only", 4), apn("vvm", 1 << 1)}));
    auto& store = CB_APN_Storage::instance();
    EXPECT_TRUE(store.isLegacy());
    auto internet = store.getAPN(1, 32, false);
    ASSERT_TRUE(internet);
    EXPECT_EQ(internet->name, "mms.only");
    EXPECT_EQ(internet->typeMask, 5u);
    // The stored record is still the bundle's MMS-only APN.
    auto mms = store.getAPN(4, 32, false);
    ASSERT_TRUE(mms);
    EXPECT_EQ(mms->typeMask, 4u);
    EXPECT_FALSE(store.getAPN(1, 32, true));
    EXPECT_EQ(store.getDefaultTechnology(), 4u);

    bundle(std::nullopt);
    EXPECT_EQ(store.getAPNCount(), 0u);
    EXPECT_TRUE(logged("No APNS in com.quillon.carrier.data"));
}

}  // namespace
}  // namespace dctxtest
