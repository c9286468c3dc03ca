// The transaction audit switch follows the shell's preference as stored when it is loaded.

#include <gtest/gtest.h>

#include "Whirlex/Notifications/WLXTransactionAuditHistory.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/testing/DeviceTest.h"

namespace whirlex {
namespace {

using kestros::plist::Value;

class TransactionAuditHistoryTest : public kestros::testing::DeviceTest {};

TEST_F(TransactionAuditHistoryTest, TheSwitchIsOnOnlyForAStoredValueThatReadsAsTrue) {
    struct Case {
        const char* what;
        std::optional<Value> stored;
        bool on;
    };
    const Case cases[] = {
        {"absent", std::nullopt, false},
        {"true", Value(true), true},
        {"false", Value(false), false},
        {"a number 1", Value(int64_t(1)), true},
        {"a string that is no boolean", Value(std::string("sometimes")), false},
        {"an array", Value::array({Value(true)}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kestros::prefs::UserDefaults defaults("com.quillon.Whirlex");
        if (c.stored)
            ASSERT_TRUE(defaults.setObject(*c.stored, kWLXTransactionAuditHistoryEnabledKey).ok());
        else
            (void)defaults.removeObject(kWLXTransactionAuditHistoryEnabledKey);
        defaults.synchronize();
        WLXBuildTransactionAuditHistory = !c.on;
        WLXLoadTransactionAuditHistoryPreference();
        EXPECT_EQ(WLXBuildTransactionAuditHistory, c.on);
    }
}

}  // namespace
}  // namespace whirlex
