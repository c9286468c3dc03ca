/*
 * Checks the facts the assistant asks of the device: its class, names, hardware abilities and
 * supported languages. Hardware and name tests plant answers in the device layer, compare, and
 * clear them again. Language tests write list files beneath the device root and then break them,
 * to show that an unreadable list counts the same as a missing one.
 */
#include <gtest/gtest.h>

#include "kestros/af/AFDevice.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace kestros;

class AFDeviceTest : public kestros::testing::DeviceTest {
protected:
    // The parent directory has to be created before the file can be written. A failed ASSERT_TRUE
    // in here leaves only this helper, and the calling test carries on.
    void writeList(std::string_view bytes) {
        auto path = root::path("/System/Library/Assistant/SupportedLanguages.plist");
        std::filesystem::create_directories(path.parent_path());
        ASSERT_TRUE(root::writeFileAtomically(path, bytes).ok());
    }
};

// With no answer planted, the engine counts as absent.
TEST_F(AFDeviceTest, AHapticEngineIsThereOnlyWhenTheDeviceSaysSo) {
    EXPECT_FALSE(af::AFHasHapticEngine());
    device::setAnswerForTests("HasHapticEngine", plist::Value(true));
    EXPECT_TRUE(af::AFHasHapticEngine());
    device::clearAnswersForTests();
}

TEST_F(AFDeviceTest, SupportedLanguagesComeFromTheDevicesListAndABadListCountsAsNone) {
    EXPECT_FALSE(af::AFPreferencesSupportedLanguages());
    // The number between the two languages must be skipped without spoiling the list; the text
    // entries keep their order.
    auto xml = plist::encodeXml(plist::Value::array({plist::Value("en-US"), plist::Value(int64_t(3)), plist::Value("fr-FR")}));
    ASSERT_TRUE(xml);
    writeList(*xml);
    EXPECT_EQ(af::AFPreferencesSupportedLanguages(), (std::vector<std::string>{"en-US", "fr-FR"}));
    writeList("not a property list");
    EXPECT_FALSE(af::AFPreferencesSupportedLanguages());
    // A missing list is an ordinary state, but a broken one has to leave a trace in the log.
    EXPECT_TRUE(logs().contains("does not read"));
}

TEST_F(AFDeviceTest, AKeyboardLanguageMapsToItsDictationLanguageAndOnlyListedOnesAreSupported) {
    struct Case {
        std::optional<std::string> keyboard;
        std::optional<std::string> dictation;
    };
    // Anything from the @ on is keyboard layout and is cut off, and an underscore becomes a
    // hyphen. So "de-CH@sw=QWERTZ" gives "de-CH", while "@sw=QWERTY" has nothing left and gives no
    // language. A bare "fr" gets no region added.
    for (const auto& c : std::vector<Case>{{"en_US", "en-US"},
                                           {"de-CH@sw=QWERTZ", "de-CH"},
                                           {"fr", "fr"},
                                           {"@sw=QWERTY", std::nullopt},
                                           {"", std::nullopt},
                                           {std::nullopt, std::nullopt}}) {
        SCOPED_TRACE(c.keyboard.value_or("(none)"));
        EXPECT_EQ(af::AFDictationLanguageForKeyboardLanguage(c.keyboard), c.dictation);
    }
    EXPECT_FALSE(af::RIVevodazuvudLanguageIsExplicitlySupportedForDictation("fr-CA")) << "no list: nothing is";
    auto path = root::path("/System/Library/Assistant/DictationLanguages.plist");
    std::filesystem::create_directories(path.parent_path());
    auto xml = plist::encodeXml(plist::Value::array({plist::Value("fr-CA"), plist::Value("en-GB")}));
    ASSERT_TRUE(xml);
    ASSERT_TRUE(root::writeFileAtomically(path, *xml).ok());
    EXPECT_TRUE(af::RIVevodazuvudLanguageIsExplicitlySupportedForDictation("fr-CA"));
    // Languages match in full: listing fr-CA does not bring in fr-FR.
    EXPECT_FALSE(af::RIVevodazuvudLanguageIsExplicitlySupportedForDictation("fr-FR"));
    EXPECT_FALSE(af::RIVevodazuvudLanguageIsExplicitlySupportedForDictation(std::nullopt));
    // Overwriting the list withdraws support for fr-CA, so an answer kept from the earlier calls
    // would fail here.
    ASSERT_TRUE(root::writeFileAtomically(path, "not a property list").ok());
    EXPECT_FALSE(af::RIVevodazuvudLanguageIsExplicitlySupportedForDictation("fr-CA"));
}

TEST_F(AFDeviceTest, TheWristDeviceIsTheWatchClass) {
    EXPECT_TRUE(af::AFIsPelto());
    device::setAnswerForTests("DeviceClass", plist::Value("Phone"));
    EXPECT_FALSE(af::AFIsPelto());
    device::clearAnswersForTests();
}

TEST_F(AFDeviceTest, DeviceFactsComeFromTheDeviceAnswers) {
    device::setAnswerForTests("UserAssignedDeviceName", plist::Value("Orla's Wrist"));
    device::setAnswerForTests("ProductName", plist::Value("Handros"));
    EXPECT_EQ(af::AFDeviceName(), "Orla's Wrist");
    EXPECT_EQ(af::AFProductName(), "Handros");
    EXPECT_EQ(af::AFProductType(), device::productType());
    EXPECT_EQ(af::AFBuildVersion(), device::buildVersion());
    device::clearAnswersForTests();
    // With the planted name cleared, the name falls back to a default.
    EXPECT_EQ(af::AFDeviceName(), "Wrist");
}

}  // namespace

namespace {

class AFDeviceCapabilityTest : public kestros::testing::DeviceTest {};

TEST_F(AFDeviceCapabilityTest, CapabilitiesComeFromTheDeviceAnswers) {
    EXPECT_TRUE(af::AFHasVibrator());
    EXPECT_FALSE(af::AFDeviceSupportsZLL());
    EXPECT_FALSE(af::AFIsAccessoryDevice());
    // Each answer is planted as the opposite of its default, so a function returning a constant
    // would fail one of the two rounds. The single device class answer both makes this an
    // accessory and stops it from being the wrist device.
    device::setAnswerForTests("HasVibrator", plist::Value(false));
    device::setAnswerForTests("DeviceSupportsZLL", plist::Value(true));
    device::setAnswerForTests("DeviceClass", plist::Value("Accessory"));
    EXPECT_FALSE(af::AFHasVibrator());
    EXPECT_TRUE(af::AFDeviceSupportsZLL());
    EXPECT_TRUE(af::AFIsAccessoryDevice());
    EXPECT_FALSE(af::AFIsPelto());
    device::clearAnswersForTests();
}

}  // namespace
