/*
 * Runs the localization handler against real ".strings" files written to disk, with the language
 * preferences served by a fake helper. The fixture lays out a carrier bundle and a framework
 * bundle whose keys differ, so the text a lookup returns tells which table answered. Tests change
 * files or preferences, fire the matching event, drain the queued work and look again. Preferences
 * must be in place before a test first asks for the handler.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Telvane/Helper/Shared/Client/TVNHelper.h"
#include "Telvane/Helper/Shared/Client/tests/FakeHelper.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "Telvane/Source/Events/SystemGlueEvents.h"
#include "Telvane/Source/Localization/LocalizationHandler.h"
#include "Telvane/Source/SystemObserver/tests/GlueTestSupport.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/mach/Port.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Files.h"

using kestros::plist::Value;
using tvnhelper::testing::FakeHelper;

namespace {

// The assertions end only this helper when they fail; the calling test records the failure and
// carries on.
void writeText(const std::string& path, const std::string& text) {
    ASSERT_TRUE(kestros::root::createDirectories(std::filesystem::path(path).parent_path()));
    ASSERT_TRUE(kestros::root::writeFileAtomically(path, text));
}

// The French tables hold "GREETING" for the carrier, "ONLY_FRAMEWORK" and "ALERT" for the
// framework, with no key in two of them, so each step of the fallback can be told apart.
class LocalizationTest : public glue::testing::GlueTest {
protected:
    void SetUp() override {
        GlueTest::SetUp();
        helper_ = std::make_unique<FakeHelper>(kTVNMobileHelperService);
        // There is no "fr-CA.lproj" folder, so the French texts expected below also show that a
        // regional language is matched to "fr.lproj".
        setLanguages({"fr-CA", "en"});
        carrier_ = CarrierBundleHandler::instance().getDefaultBundleDirectory();
        writeText(carrier_ + "/en.lproj/carrier.strings", "\"GREETING\" = \"Hello from the carrier\";\n");
        writeText(carrier_ + "/fr.lproj/carrier.strings", "\"GREETING\" = \"Bonjour\";\n");
        framework_ = (root() / "System/Library/Frameworks/Fonika.framework").string();
        // The identifier in this Info.plist is what lets the framework be found by bundle id once
        // it has been opened.
        writeText(framework_ + "/Info.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                  "<string>com.quillon.fonika</string></dict></plist>");
        writeText(framework_ + "/fr.lproj/CBMessage.strings", "\"ALERT\" = \"Alerte\";\n");
        writeText(framework_ + "/fr.lproj/carrier.strings", "\"ONLY_FRAMEWORK\" = \"Cadre\";\n");
        if (opensFramework()) {
            ASSERT_TRUE(kestros::bundle::Bundle::open(framework_));
        }
        // Connected before a test asks for the handler, so an announcement made while it starts
        // would be recorded too.
        connection_ = event::global::languageChanged.connect([this](const std::string& l) { changed.push_back(l); });
    }
    void TearDown() override {
        // The slot captures this, so it is cut off first; the drain then lets queued work finish
        // while the fake helper still exists.
        connection_.disconnect();
        drain();
        helper_.reset();
        kestros::mach::resetForTests();
        GlueTest::TearDown();
    }
    // Stores the list as the bytes of an XML property list under "application|key". This changes
    // only the stored preference: a running handler picks it up after onSystemLanguageChanged.
    void setLanguages(std::vector<std::string> languages) {
        std::vector<Value> list(languages.begin(), languages.end());
        auto xml = kestros::plist::encodeXml(Value::array(std::move(list)));
        ASSERT_TRUE(xml);
        helper_->preferences[std::string(kestros::prefs::kAnyApplication) + "|" + kPreferredLanguagesKey] =
            std::vector<uint8_t>(xml->begin(), xml->end());
    }
    // Whether code opened the framework before the first lookup.
    virtual bool opensFramework() const { return true; }
    // Drains before returning, so that work queued while the handler was being created is done
    // before a test checks its state or the log.
    std::shared_ptr<LocalizationHandler> handler() {
        auto h = LocalizationHandler::instance();
        drain();
        return h;
    }

    std::string carrier_, framework_;
    std::vector<std::string> changed;
    std::unique_ptr<FakeHelper> helper_;

private:
    // A plain signals2 connection does not disconnect when destroyed, hence the explicit call in
    // TearDown.
    boost::signals2::connection connection_;
};

TEST_F(LocalizationTest, PrimaryLanguageComesFromTheFirstPreferredLanguage) {
    EXPECT_EQ(handler()->getDeviceLanguage(), "fr");
    EXPECT_TRUE(logged("Current language on the device: fr"));
}

TEST_F(LocalizationTest, GeneralLookupFallsBackFromCarrierToFrameworkToTheDefault) {
    auto h = handler();
    EXPECT_EQ(h->copyLocalizedString(std::string("carrier"), "GREETING"), "Bonjour");
    // The carrier has a table of this name but not this key, so the lookup moves on to the
    // framework's table of the same name.
    EXPECT_EQ(h->copyLocalizedString(std::string("carrier"), "ONLY_FRAMEWORK"), "Cadre");
    EXPECT_EQ(h->copyLocalizedString(std::string("carrier"), "ALERT"), "Alerte") << "CBMessage is the last table";
    EXPECT_EQ(h->copyLocalizedString(std::string("carrier"), "MISSING", std::string("fallback")), "fallback");
    EXPECT_EQ(h->copyLocalizedString(std::string("carrier"), "MISSING"), std::nullopt);
    // With no table named, "CBMessage" of the framework still answers.
    EXPECT_EQ(h->copyLocalizedString(std::nullopt, "ALERT"), "Alerte");
    EXPECT_EQ(h->copyLocalizedString(std::string("carrier"), ""), std::nullopt);
    EXPECT_TRUE(logged("key information provided is empty"));
}

// At the daemon's start nothing may have opened the framework: it is found where it is installed.
class UnopenedFrameworkTest : public LocalizationTest {
protected:
    bool opensFramework() const override { return false; }
};

// SetUp has written the framework to its installed path but not opened it, so the text can only
// come from a lookup by path.
TEST_F(UnopenedFrameworkTest, TheGeneralLookupFindsTheInstalledFramework) {
    EXPECT_EQ(handler()->copyLocalizedString(std::string("carrier"), "ONLY_FRAMEWORK"), "Cadre");
}

TEST_F(LocalizationTest, PathLookupsRefuseMissingPartsAndUnsafeTables) {
    auto h = handler();
    EXPECT_EQ(h->copyLocalizedString(carrier_, "carrier", "GREETING", true), "Bonjour");
    EXPECT_EQ(h->copyLocalizedString(carrier_, "carrier", "NOPE", true), "NOPE");
    EXPECT_EQ(h->copyLocalizedString(carrier_, "carrier", "NOPE", false), std::nullopt);
    // The key is not handed back here although returnKeyIfMissing is true: that flag covers a key
    // absent from a table, not invalid arguments. The unknown bundle id below behaves the same.
    EXPECT_EQ(h->copyLocalizedStringFromPath("", "carrier", "GREETING", true), std::nullopt);
    EXPECT_TRUE(logged("information provided is invalid"));
    // Seen from inside "fr.lproj" this name leads back to a table that exists and holds
    // "GREETING", so getting nothing shows that the name itself was refused.
    EXPECT_EQ(h->copyLocalizedStringFromPath(carrier_, "../fr.lproj/carrier", "GREETING", false), std::nullopt);
    EXPECT_EQ(h->copyLocalizedStringFromBundle("com.quillon.none", "carrier", "GREETING", true), std::nullopt);
    EXPECT_TRUE(logged("Cannot locate the bundle"));
    EXPECT_EQ(h->copyLocalizedStringFromBundle(kTelephonyFrameworkBundleId, "CBMessage", "ALERT", false), "Alerte");
}

TEST_F(LocalizationTest, DictionariesAreLocalizedAtEveryDepth) {
    auto h = handler();
    Value input = Value::dictionary(
        {{"title", "GREETING"}, {"count", 3}, {"nested", Value::dictionary({{"inner", "GREETING"}, {"other", "X"}})}});
    auto out = h->copyCarrierLocalizedDictionary("carrier", input, false);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->getString("title"), "Bonjour");
    // Values that are not strings are carried over as they are.
    EXPECT_EQ(out->getInt("count"), 3);
    EXPECT_EQ((*out)["nested"].getString("inner"), "Bonjour");
    // Even with returnKeyIfMissing false, a string without a translation keeps its original text
    // instead of dropping out of the dictionary.
    EXPECT_EQ((*out)["nested"].getString("other"), "X");
}

TEST_F(LocalizationTest, LanguageChangesReloadEveryCachedTable) {
    auto h = handler();
    EXPECT_EQ(h->copyCarrierLocalizedString("carrier", "GREETING", true), "Bonjour");
    setLanguages({"en-GB"});
    LocalizationHandler::onSystemLanguageChanged();
    drain();
    // Comparing the whole vector also checks that there was exactly one announcement: "en-GB" is
    // reported as "en", and the initial "fr" is not in the list.
    EXPECT_EQ(changed, std::vector<std::string>{"en"});
    EXPECT_EQ(h->copyCarrierLocalizedString("carrier", "GREETING", true), "Hello from the carrier");
    // The reload replaces the entry for the same path and table, so the count stays at one after
    // the language switch.
    EXPECT_EQ(h->getCachedTableCount(), 1u);

    // A new default bundle is read again on a bundle change, and not without one.
    writeText(carrier_ + "/en.lproj/carrier.strings", "\"GREETING\" = \"New bundle\";\n");
    // The file already holds the new text, so still getting the old one proves that the answer
    // comes from the cache.
    event::carrier::default_bundle_setup.fire(BundleChangeType::kBundleChangeTypeNoChange);
    drain();
    EXPECT_EQ(h->copyCarrierLocalizedString("carrier", "GREETING", true), "Hello from the carrier");
    event::carrier::default_bundle_setup.fire(BundleChangeType::kBundleChangeTypeCarrierChange);
    drain();
    EXPECT_EQ(h->copyCarrierLocalizedString("carrier", "GREETING", true), "New bundle");
}

TEST_F(LocalizationTest, WithoutALanguageListTheDeviceLanguageIsEmpty) {
    // Cleared before the handler is first requested, so it finds no list when it reads the
    // preferences.
    helper_->preferences.clear();
    EXPECT_EQ(handler()->getDeviceLanguage(), "");
    EXPECT_TRUE(logged("Invalid language list received"));
}

}  // namespace
