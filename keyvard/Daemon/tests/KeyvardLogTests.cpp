// The daemon's log lines: method, source line and level on every line; conversions filled in
// order; secrets masked in every dictionary that is logged.
#include <gtest/gtest.h>

#include "kestros/log/Log.h"
#include "kestros/testing/DeviceTest.h"
#include "keyvard/Daemon/KeyvardLog.h"

namespace keyvard {
namespace {

namespace plist = kestros::plist;

class KeyvardLogTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        previous_ = kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kDebug));
    }
    void TearDown() override {
        kestros::log::setlogmask(previous_);
        DeviceTest::TearDown();
    }
    int previous_ = 0;
};

TEST_F(KeyvardLogTest, ConversionsAreFilledInOrder) {
    struct Case {
        std::string format;
        std::string expected;
    };
    const Case cases[] = {
        {"State of app %@: %d.", "State of app com.example.a: 8."},
        {"100%% of %s", "100% of com.example.a"},
        {"%llu then %zu", "com.example.a then 8"},
        {"trailing %", "trailing %"},
        {"%@ %@ %@", "com.example.a 8 (missing)"},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::format(c.format, {"com.example.a", "8"}), c.expected) << c.format;
}

TEST_F(KeyvardLogTest, MethodIsTakenFromTheSignatureAlsoInsideBlocks) {
    struct Case {
        std::string signature;
        std::string method;
    };
    const Case cases[] = {
        {"void keyvard::VRLAuthenticationTrafficController::beginAuthenticationWithContext(keyvard::ContextPtr, "
         "keyvard::ClientPtr, ClearanceHandler)::<lambda()> mutable",
         "beginAuthenticationWithContext"},
        {"bool keyvard::VRLClient::hasPrivateAccess() const", "hasPrivateAccess"},
        {"void keyvard::_VRLHandleLanguageChangeNotification()", "_VRLHandleLanguageChangeNotification"},
        {"std::shared_ptr<X> keyvard::make(std::function<void(int)>)::<lambda(int)>", "make"},
        {"registerUISurrogateContext", "registerUISurrogateContext"},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::methodName(c.signature), c.method) << c.signature;
    const int line = __LINE__ + 1;
    [&] { VRL_LOG(kVRLLogNotice, "from a block"); }();
    EXPECT_TRUE(logs().contains("TestBody:" + std::to_string(line) + " [5] from a block"));
}

TEST_F(KeyvardLogTest, LinesCarryMethodLineAndLevel) {
    const int line = __LINE__ + 1;
    VRL_LOG(kVRLLogNotice, "Cleared to begin auth with context %@!", std::string("ctx-1"));
    EXPECT_TRUE(logs().contains("TestBody:" + std::to_string(line) + " [5] Cleared to begin auth with context ctx-1!"));
}

TEST_F(KeyvardLogTest, SecretsInLoggedDictionariesAreMasked) {
    const plist::Value results = plist::Value::dictionary({
        {"VRLAuthenticationUsername", plist::Value("ann@example.org")},
        {"VRLAuthenticationPassword", plist::Value("pw-visible-1")},
        {"VRLAuthenticationRawPassword", plist::Value("pw-visible-2")},
        {"nested", plist::Value::dictionary({{"X-Quillon-Identity-Token", plist::Value("tok-visible-3")}})},
        {"list", plist::Value::array({plist::Value::dictionary({{"QuillonIDClientIdentifier", plist::Value("cid-visible-4")}})})},
        {"someServiceToken", plist::Value("tok-visible-5")},
        {"security-code", plist::Value(int64_t(123456))},
    });
    VRL_LOG(kVRLLogDebug, "Results: %@", results);
    EXPECT_TRUE(logs().contains("ann@example.org"));
    for (const char* secret : {"pw-visible-1", "pw-visible-2", "tok-visible-3", "cid-visible-4", "tok-visible-5", "123456"})
        EXPECT_FALSE(logs().contains(secret)) << secret;
}

TEST_F(KeyvardLogTest, DisabledLevelsAreNotFormatted) {
    kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kNotice));
    struct Loud {
        std::string description() const {
            ADD_FAILURE() << "formatted although the level is off";
            return "";
        }
    };
    VRL_LOG(kVRLLogDebug, "never %@", Loud{});
}

}  // namespace
}  // namespace keyvard
