#include "SpokelTouch/ElementManager/SPTRotor.h"

#include <gtest/gtest.h>

#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/Output/SPTConfiguration.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"
#include "SpokelTouch/Output/tests/SPTOutputManagerTestSupport.h"
#include "kestros/accessibility/AXPreferences.h"
#include "kestros/accessibility/AXSettings.h"
#include "kestros/accessibility/AccessibilityDomain.h"
#include "kestros/accessibility/SRThread.h"
#include "kestros/audio/AudioSystemController.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/notify/NotificationCenter.h"

using namespace spokeltouch;
namespace ax = kestros::accessibility;
using kestros::plist::Value;

namespace {

// Rotors over the screen reader's own strings, a workspace and a recording output path.
class SPTRotorTest : public spokeltouch::testing::OutputManagerTest {
protected:
    void beforeThreads() override { setEnvironment("KESTROS_BUNDLE_PATH", SPT_RESOURCES_DIR); }
    void SetUp() override {
        OutputManagerTest::SetUp();
        kestros::bundle::setPreferredLanguages({"en"});
        ax::AXPreferences::setAccessibilityEnabled(true);
        workspace_ = SPTWorkspace::create();
        ASSERT_NE(workspace_, nullptr);
        token_ = kestros::notify::NotificationCenter::defaultCenter().addObserver(
            kSPTRotorDidChangeNotification, nullptr, [this](const kestros::notify::Notification& n) {
                changes_.push_back({n.userInfo.getInt(kSPTRotorDidChangeOldRotorKey).value_or(-99),
                                    n.userInfo.getInt(kSPTRotorDidChangeNewRotorKey).value_or(-99)});
                onMain_.push_back(kestros::dispatch::Queue::main()->isCurrent());
            });
        SPTOutputRequest::clearPreviousRequests();
    }
    void TearDown() override {
        kestros::notify::NotificationCenter::defaultCenter().removeObserver(token_);
        drain();
        settle();
        workspace_.reset();
        ax::SRThreadKeys::settleForTests();
        ax::AXSettings::resetForTests();
        ax::AXPreferences::resetForTests();
        kestros::bundle::setPreferredLanguages({});
        OutputManagerTest::TearDown();
    }
    static std::optional<int64_t> savedType() {
        auto v = SPTConfiguration::rootConfiguration().preferenceForKey(std::string(kSPTRotorTypePreferenceKey));
        if (!v || !v->isNumber()) return std::nullopt;
        return v->asInt64();
    }
    static void clearSavedType() {
        SPTConfiguration::rootConfiguration().setPreference(std::nullopt, std::string(kSPTRotorTypePreferenceKey));
    }
    static Value rotorItems(std::initializer_list<const char*> names) {
        std::vector<Value> items;
        for (const char* n : names) items.push_back(Value::dictionary({{"RotorItem", Value(n)}, {"Enabled", Value(true)}}));
        return Value::array(std::move(items));
    }

    std::shared_ptr<SPTWorkspace> workspace_;
    kestros::notify::ObserverToken token_;
    std::vector<std::pair<int64_t, int64_t>> changes_;
    std::vector<bool> onMain_;
};

}  // namespace

TEST_F(SPTRotorTest, TypeGroupsAndNames) {
    EXPECT_TRUE(SPTRotorTypeIsTextUnit(3));
    EXPECT_TRUE(SPTRotorTypeIsTextUnit(5));
    EXPECT_FALSE(SPTRotorTypeIsTextUnit(6));
    EXPECT_TRUE(SPTRotorTypeIsMathGranularity(40));
    EXPECT_TRUE(SPTRotorTypeIsMathGranularity(43));
    EXPECT_FALSE(SPTRotorTypeIsMathGranularity(44));
    EXPECT_TRUE(SPTRotorTypeIsTextInputMode(45));
    EXPECT_TRUE(SPTRotorTypeIsTextInputMode(46));
    EXPECT_FALSE(SPTRotorTypeIsTextInputMode(47));

    EXPECT_EQ(SPTRotorTypeNameKey(1), "search.rotor.adjust");
    EXPECT_EQ(SPTRotorTypeNameKey(31), "search.rotor.allitems");
    EXPECT_EQ(SPTRotorTypeNameKey(39), "custom.actions.title");
    EXPECT_EQ(SPTRotorTypeNameKey(61), "search.rotor.tv.silence.announcements");
    for (int32_t keyless : {0, 32, 35, 37, 38, 62, 1000, -1}) EXPECT_EQ(SPTRotorTypeNameKey(keyless), std::nullopt) << keyless;

    EXPECT_EQ(SPTRotor::stringForRotorType(4, false), "Words");
    EXPECT_EQ(SPTRotor::stringForRotorType(4, true), "Words");  // no ".visual" entry: the plain name
    EXPECT_EQ(SPTRotor::stringForRotorType(10, false), "Form controls");
    EXPECT_EQ(SPTRotor::stringForRotorType(10, true), "Forms");
    EXPECT_EQ(SPTRotor::stringForRotorType(33, false), std::nullopt);
}

TEST_F(SPTRotorTest, SettingsIdentifiers) {
    EXPECT_EQ(SPTRotor::rotorTypeForPreferenceString("header"), 8);
    EXPECT_EQ(SPTRotor::rotorTypeForPreferenceString("speaking rate"), 49);
    EXPECT_EQ(SPTRotor::rotorTypeForPreferenceString("characters"), 3);
    EXPECT_EQ(SPTRotor::rotorTypeForPreferenceString("navigation direction"), 57);
    EXPECT_EQ(SPTRotor::rotorTypeForPreferenceString("braille gesture input"), 46);
    // Unknown identifiers have no type.
    EXPECT_EQ(SPTRotor::rotorTypeForPreferenceString("languages"), std::nullopt);
    EXPECT_EQ(SPTRotor::rotorTypeForPreferenceString(""), std::nullopt);
    EXPECT_EQ(SPTRotor::rotorTypeForPreferenceString("Header"), std::nullopt);
    // Every default item but the languages maps to a type.
    size_t typed = 0;
    for (size_t i = 0; i < ax::kAXDefaultRotorItemCount; ++i)
        if (SPTRotor::rotorTypeForPreferenceString(ax::kAXDefaultRotorItems[i])) ++typed;
    EXPECT_EQ(typed, ax::kAXDefaultRotorItemCount - 1);
}

TEST_F(SPTRotorTest, TurningWrapsAndReportsIt) {
    SPTRotor rotor;
    rotor.setCurrentRotors({1, 39});
    rotor.setCurrentRotorType(39);
    bool wrapped = false;
    rotor.increment(&wrapped);
    EXPECT_EQ(rotor.currentRotorType(), 1);
    EXPECT_TRUE(wrapped);
    rotor.decrement(&wrapped);
    EXPECT_EQ(rotor.currentRotorType(), 39);
    EXPECT_TRUE(wrapped);
    rotor.decrement(&wrapped);
    EXPECT_EQ(rotor.currentRotorType(), 1);
    EXPECT_FALSE(wrapped);
    EXPECT_EQ(rotor.rotorIndex(), 0);
    EXPECT_EQ(rotor.rotorCount(), 2);
}

TEST_F(SPTRotorTest, TurningFromATypeNotInTheListGoesToTheFirst) {
    SPTRotor rotor;
    rotor.setCurrentRotors({3, 4, 5});
    rotor.setCurrentRotorType(8);
    bool wrapped = true;
    rotor.decrement(&wrapped);
    EXPECT_EQ(rotor.currentRotorType(), 3);
    EXPECT_FALSE(wrapped);
    rotor.setCurrentRotorType(8);
    wrapped = true;
    rotor.increment(&wrapped);
    EXPECT_EQ(rotor.currentRotorType(), 3);
    EXPECT_FALSE(wrapped);
    EXPECT_EQ(rotor.currentSelectionRotorType(), 3);
}

TEST_F(SPTRotorTest, AnEmptyListDoesNothing) {
    SPTRotor rotor;
    rotor.setCurrentRotorType(9);
    bool wrapped = true;
    rotor.increment(&wrapped);
    EXPECT_TRUE(wrapped);  // untouched
    EXPECT_EQ(rotor.currentRotorType(), 9);
    rotor.decrement(nullptr);
}

TEST_F(SPTRotorTest, ChangesArePostedOnMainAndSaved) {
    SPTRotor rotor;
    rotor.setCurrentRotorType(4);
    EXPECT_TRUE(changes_.empty()) << "posted after the current work, on main";
    drain();
    ASSERT_EQ(changes_.size(), 1u);
    EXPECT_EQ(changes_[0], (std::pair<int64_t, int64_t>{0, 4}));
    EXPECT_EQ(onMain_, std::vector<bool>{true});
    EXPECT_EQ(savedType(), 4);
    EXPECT_EQ(workspace_->rotorType(), 4);

    // The same type again: nothing posted, nothing written.
    clearSavedType();
    workspace_->setRotorType(0);
    rotor.setCurrentRotorType(4);
    drain();
    EXPECT_EQ(changes_.size(), 1u);
    EXPECT_EQ(savedType(), std::nullopt);
    EXPECT_EQ(workspace_->rotorType(), 0);

    rotor.setCurrentRotorType(9);
    drain();
    ASSERT_EQ(changes_.size(), 2u);
    EXPECT_EQ(changes_[1], (std::pair<int64_t, int64_t>{4, 9}));
    EXPECT_EQ(rotor.currentSelectionRotorType(), 4);
}

TEST_F(SPTRotorTest, ATurnSavesTheTypeEvenWhenItStays) {
    SPTRotor rotor;
    rotor.setCurrentRotors({5});
    rotor.setCurrentRotorType(5);
    clearSavedType();
    bool wrapped = false;
    rotor.increment(&wrapped);
    EXPECT_TRUE(wrapped);
    EXPECT_EQ(savedType(), 5);
}

TEST_F(SPTRotorTest, CustomRotorsStepThroughTheirTitles) {
    SPTRotor rotor;
    rotor.setCustomRotorTitles({"Headlines", "Comments"});
    rotor.setCurrentRotors({1, kSPTRotorTypeCustom});
    rotor.setCurrentRotorType(1);
    bool wrapped = true;
    rotor.increment(&wrapped);
    EXPECT_EQ(rotor.currentRotorType(), kSPTRotorTypeCustom);
    EXPECT_FALSE(wrapped);
    EXPECT_EQ(rotor.customRotorIndex(), 0);
    EXPECT_EQ(rotor.currentRotorString(), "Headlines");
    wrapped = true;
    rotor.increment(&wrapped);
    EXPECT_EQ(rotor.currentRotorType(), kSPTRotorTypeCustom);
    EXPECT_TRUE(wrapped) << "staying within the titles leaves did-wrap alone";
    EXPECT_EQ(rotor.currentRotorString(), "Comments");
    EXPECT_EQ(rotor.currentVisualRotorString(), "Comments");
    rotor.increment(&wrapped);
    EXPECT_EQ(rotor.currentRotorType(), 1);
    EXPECT_TRUE(wrapped);
    rotor.decrement(&wrapped);
    EXPECT_EQ(rotor.currentRotorType(), kSPTRotorTypeCustom);
    EXPECT_EQ(rotor.customRotorIndex(), 1) << "backwards onto the custom rotor: its last title";
    // Without titles the custom rotor has no name.
    rotor.setCustomRotorTitles({});
    EXPECT_EQ(rotor.currentRotorString(), std::nullopt);
}

TEST_F(SPTRotorTest, RotorItemsAsAnAscendingSet) {
    SPTRotor rotor;
    rotor.setRotorItems({9, 3, 22});
    EXPECT_EQ(rotor.currentRotors(), (std::vector<SPTRotorType>{3, 9, 22}));
    EXPECT_EQ(rotor.rotorItems(), (std::set<SPTRotorType>{3, 9, 22}));
    EXPECT_EQ(rotor.indexOfRotorItem(22), 2);
    EXPECT_EQ(rotor.indexOfRotorItem(4), -1);
}

TEST_F(SPTRotorTest, SpeakingTheTypeWithItsHint) {
    SPTRotor rotor;
    rotor.setCurrentRotorType(6);
    workspace_->setHintsEnabled(false);
    rotor.speakRotorType();
    workspace_->setHintsEnabled(true);
    rotor.speakRotorType();
    rotor.setCurrentRotorType(33);  // no name: nothing spoken
    rotor.speakRotorType();
    auto requests = SPTOutputRequest::previousRequests();  // newest first
    ASSERT_EQ(requests.size(), 2u);
    auto plain = requests[1]->outputActions();
    ASSERT_GE(plain.size(), 1u);
    EXPECT_EQ(plain[0]->string(), "Text selection");
    EXPECT_TRUE(requests[1]->generatesBraille());
    EXPECT_EQ(requests[1]->brailleType(), 2);
    std::vector<std::string> hinted;
    for (const auto& a : requests[0]->outputActions())
        if (a->component() != SPTOutputComponentBraille) hinted.push_back(a->string());
    EXPECT_EQ(hinted, (std::vector<std::string>{"Text selection", "", "Swipe up or down to select text"}));
    EXPECT_DOUBLE_EQ(std::any_cast<double>(requests[0]->outputActions()[1]->objectForVariant(SPTOutputVariantPauseDuration)),
                     0.8);
    EXPECT_EQ(rotor.currentRotorHint(), std::nullopt);
}

TEST_F(SPTRotorTest, ElementRotorStartsFromTheSavedTypeAvoidingTextInputModes) {
    ax::AXSettings::shared().setRotorItems(rotorItems({"handwriting", "braille gesture input", "characters"}));
    SPTConfiguration::rootConfiguration().setPreference(Value(int64_t{45}), std::string(kSPTRotorTypePreferenceKey));
    auto rotor = SPTElementRotor::create();
    EXPECT_EQ(rotor->currentRotorType(), 3);
    EXPECT_EQ(savedType(), 3);
    auto items = rotor->currentEnabledWebRotorItems();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].getInt(kSPTRotorTypeItemKey), 45);
    EXPECT_EQ(items[2].getString("RotorItem"), "characters");
    EXPECT_EQ(items[2].getInt(kSPTRotorTypeItemKey), 3);
    drain();
    ASSERT_EQ(changes_.size(), 1u);
    EXPECT_EQ(changes_[0], (std::pair<int64_t, int64_t>{0, 3}));
}

TEST_F(SPTRotorTest, ElementRotorFollowsTheSettingsList) {
    ax::AXSettings::shared().setRotorItems(rotorItems({"header"}));
    drain();
    auto rotor = SPTElementRotor::create();
    EXPECT_EQ(rotor->currentRotorType(), 0);  // nothing saved
    EXPECT_EQ(rotor->firstNonGesturedTextInputRotorTypeWithFallback(7), 8);
    ax::AXSettings::shared().setRotorItems(rotorItems({"handwriting", "languages"}));
    drain();
    auto items = rotor->currentEnabledWebRotorItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].getInt(kSPTRotorTypeItemKey), std::nullopt);
    // An item without a type counts as 0, which is not a text input mode.
    EXPECT_EQ(rotor->firstNonGesturedTextInputRotorTypeWithFallback(7), 0);
    ax::AXSettings::shared().setRotorItems(rotorItems({"handwriting"}));
    drain();
    EXPECT_EQ(rotor->firstNonGesturedTextInputRotorTypeWithFallback(7), 7);
    // Once released, an update reaches nobody.
    rotor.reset();
    ax::AXSettings::shared().setRotorItems(rotorItems({"link"}));
    drain();
}

TEST_F(SPTRotorTest, SpeechRotorListsTheAudioDestinationOnlyWithAnExternalRoute) {
    auto plain = SPTSpeechRotor::create();
    EXPECT_EQ(plain->currentRotors(), (std::vector<SPTRotorType>{48, 49, 53, 50, 54, 51, 52, 55}));
    kestros::audio::AudioSystemController::sharedInstance().setPickableRoutesForCategory(
        kestros::audio::kAudioCategoryAudioVideo,
        {{"bt", "Trail Buds", "HeadphonesBT", kestros::audio::kAudioRouteTypeDefault, true, false}});
    manager->_activeRouteChanged();
    ASSERT_TRUE(manager->externalAudioRouteSelected());
    auto routed = SPTSpeechRotor::create();
    EXPECT_EQ(routed->currentRotors(), (std::vector<SPTRotorType>{48, 49, 53, 50, 54, 51, 52, 55, 56}));
    EXPECT_EQ(routed->typeKey(), kSPTSpeechRotorTypePreferenceKey);
}

// A speech-rotor turn leaves the element rotor's saved type alone: the element rotor must not
// come up on a speech setting at the next start.
TEST_F(SPTRotorTest, TheSpeechRotorSavesItsTypeApartFromTheElementRotor) {
    clearSavedType();
    SPTRotor element;
    element.setCurrentRotors({1, 39});
    element.setCurrentRotorType(1);
    ASSERT_EQ(savedType(), 1);
    auto speech = SPTSpeechRotor::create();
    speech->setCurrentRotorType(49);
    EXPECT_EQ(savedType(), 1);
    auto saved = SPTConfiguration::rootConfiguration().preferenceForKey(std::string(kSPTSpeechRotorTypePreferenceKey));
    ASSERT_TRUE(saved && saved->isNumber());
    EXPECT_EQ(saved->asInt64(), 49);
}

TEST_F(SPTRotorTest, TheNameIsSpokenInTheSystemLanguageWhenItDiffersFromTheLocalization) {
    ASSERT_TRUE(ax::setAccessibilityValue("SpeechOutputLanguage", Value("de-DE")));
    workspace_->systemSpokenLanguageChanged();
    ASSERT_EQ(workspace_->systemSpokenLanguage(), "de-DE");
    struct Row {
        std::optional<std::string> selected;
        std::optional<std::string> variant;  // the language variant of the name's action
    };
    const std::vector<Row> rows = {
        {std::nullopt, std::nullopt},
        {"de-DE", std::nullopt},
        {"de-AT", std::nullopt},  // the same base language
        {"fr-FR", "de-DE"},
    };
    SPTRotor rotor;
    rotor.setCurrentRotorType(9);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.selected.value_or("no selected language"));
        workspace_->setSelectedLanguage(row.selected);
        drain();
        ASSERT_EQ(workspace_->selectedLanguage(), row.selected);
        SPTOutputRequest::clearPreviousRequests();
        rotor.speakRotorType();
        auto requests = SPTOutputRequest::previousRequests();
        ASSERT_EQ(requests.size(), 1u);
        auto actions = requests[0]->outputActions();
        ASSERT_GE(actions.size(), 1u);
        EXPECT_EQ(actions[0]->string(), "Links");
        std::any language = actions[0]->objectForVariant(SPTOutputVariantOverrideLanguage);
        if (row.variant) {
            ASSERT_TRUE(language.has_value());
            EXPECT_EQ(std::any_cast<std::string>(language), *row.variant);
        } else {
            EXPECT_FALSE(language.has_value());
        }
    }
}
