#include <gtest/gtest.h>

#include "kestros/af/AFPreferences.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/testing/DeviceTest.h"
#include "velorad/Daemon/VLDPreferences.h"

namespace {

using namespace kestros;
using plist::Value;

class PreferencesTest : public kestros::testing::DeviceTest {
protected:
    VLDPreferences& p() { return VLDPreferences::sharedPreferences(); }

    // Counts the system-wide posts of a name from now on.
    struct SystemCounter {
        int token = -1;
        explicit SystemCounter(const char* name) {
            notify::notify_register_check(name, &token);
            int changed = 0;
            notify::notify_check(token, &changed);
        }
        ~SystemCounter() { notify::notify_cancel(token); }
        bool posted() {
            int changed = 0;
            notify::notify_check(token, &changed);
            return changed != 0;
        }
    };
};

TEST_F(PreferencesTest, DaemonKeysReadTheirDefaultsAndIgnoreValuesOfAnotherType) {
    EXPECT_DOUBLE_EQ(p().serverTimeoutInterval(), 20.0);
    EXPECT_FALSE(p().statisticsRecordingEnabled());
    EXPECT_FALSE(p().pipenelFallbackDisabled());
    EXPECT_FALSE(p().serverOverride());

    af::_RIVevodazuvudSetValueForKey("Idle Timeout", Value(int64_t(0)));
    EXPECT_DOUBLE_EQ(p().serverTimeoutInterval(), 0.0);
    af::_RIVevodazuvudSetValueForKey("Server Override", Value(int64_t(443)));
    EXPECT_FALSE(p().serverOverride());
    af::_RIVevodazuvudSetValueForKey("Product Type Prefix", Value(true));
    EXPECT_FALSE(p().productTypePrefix());
    af::_RIVevodazuvudSetValueForKey("StatisticsEnabled", Value(true));
    EXPECT_TRUE(p().statisticsRecordingEnabled());

    p().setLastKnownProxyStreamId("stream-7");
    EXPECT_EQ(p().lastKnownProxyStreamId(), "stream-7");
    p().setLastSyncVerificationDate(8.0e8);
    EXPECT_EQ(p().lastSyncVerificationDate(), 8.0e8);
    p().setLastSyncVerificationDate(std::nullopt);
    EXPECT_FALSE(p().lastSyncVerificationDate());
}

TEST_F(PreferencesTest, AccountsAreWrittenBackWholeInTheirOrder) {
    p().setAccountInfo(Value::dictionary({{"Label", Value("one")}}), "B");
    p().setAccountInfo(Value::dictionary({{"Label", Value("two")}}), "A");
    EXPECT_EQ(p().accountIdentifiers(), (std::vector<std::string>{"B", "A"}));
    ASSERT_TRUE(p().accountInfoForIdentifier("A"));
    EXPECT_EQ(p().accountInfoForIdentifier("A")->getString("Label"), "two");

    p().setAccountInfo(std::nullopt, "unknown");  // nothing to remove: the rest stays
    EXPECT_EQ(p().accountIdentifiers(), (std::vector<std::string>{"B", "A"}));
    p().setAccountInfo(Value::dictionary({{"Label", Value("x")}}), std::nullopt);
    EXPECT_EQ(p().accountIdentifiers().size(), 2u);
    p().setAccountInfo(std::nullopt, "B");
    EXPECT_EQ(p().accountIdentifiers(), (std::vector<std::string>{"A"}));

    p().setActiveAccountIdentifier("A");
    EXPECT_EQ(p().activeAccountIdentifier(), "A");
}

TEST_F(PreferencesTest, LanguageChangesPostInProcessAtOnceAndSystemWideOncePerSynchronize) {
    int inProcess = 0;
    auto token = notify::NotificationCenter::defaultCenter().addObserver(
        VLDPreferencesLanguageCodeDidChangeNotification, nullptr, [&](const notify::Notification&) { ++inProcess; });
    SystemCounter language(af::AFLanguageCodeDidChangeKernixNotification);
    SystemCounter output(af::AFOutputLanguageDidChangeKernixNotification);
    SystemCounter internal(af::AFInternalPreferencesDidChangeKernixNotification);

    p().setLanguageCode("de-DE");
    p().setLanguageCode("it-IT");
    EXPECT_EQ(inProcess, 2);
    EXPECT_EQ(p().languageCode(), "it-IT");
    p().synchronize();
    drain();
    EXPECT_TRUE(language.posted());
    EXPECT_TRUE(internal.posted());
    EXPECT_FALSE(output.posted());

    // The flag was cleared: the next flush announces only the internal change.
    p().synchronize();
    drain();
    EXPECT_FALSE(language.posted());
    EXPECT_TRUE(internal.posted());
    notify::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(PreferencesTest, OutputVoiceChangeIsAnnouncedAtTheNextSynchronize) {
    SystemCounter output(af::AFOutputLanguageDidChangeKernixNotification);
    p().setOutputVoice(af::AFVoiceInfo::initWithLanguageCode("en-GB"));
    EXPECT_EQ(p().outputVoice()->languageCode, "en-GB");
    p().synchronize();
    drain();
    EXPECT_TRUE(output.posted());
}

TEST_F(PreferencesTest, RedirectsAreKeptPerServerInMemory) {
    EXPECT_FALSE(p().redirectForServerURLString("https://a.example"));
    p().setRedirect("https://b.example", "https://a.example");
    p().setRedirect("https://c.example", std::nullopt);
    EXPECT_EQ(p().redirectForServerURLString("https://a.example"), "https://b.example");
    EXPECT_FALSE(p().redirectForServerURLString(std::nullopt));
    p().setRedirect(std::nullopt, "https://a.example");
    EXPECT_FALSE(p().redirectForServerURLString("https://a.example"));
}

}  // namespace
