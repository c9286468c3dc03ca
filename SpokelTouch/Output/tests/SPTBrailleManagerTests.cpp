/*
 * Checks the braille manager from word substitution to the line recorded for the display. Where
 * start-up state matters, the settings or bundle path are put in place before bm() is first
 * called, because the manager takes them up when it starts. Commands and settings changes finish
 * on the braille thread, so idle() comes before their results are read, and delayed work also
 * needs the test clock moved with advance(). Substitution and the braille component's lines are
 * read back at once, without waiting.
 */
#include "SpokelTouch/Output/SPTBrailleManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "SpokelTouch/Input/SPTEvent.h"
#include "SpokelTouch/Output/SPTOutputAction.h"
#include "SpokelTouch/Output/SPTOutputBrailleComponent.h"
#include "SpokelTouch/Output/SPTOutputEvent.h"
#include "kestros/accessibility/AXSettings.h"
#include "kestros/accessibility/SRThread.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/testing/DeviceTest.h"

using namespace spokeltouch;
namespace ax = kestros::accessibility;

namespace {

// The manager, the settings and the thread keys are shared by the whole process, so they are reset
// here to keep one test's table or display from showing up in the next.
class SPTBrailleManagerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Points language lookups at the project's own resources; a test that needs other tables
        // sets the path again before it first calls bm().
        setEnvironment("KESTROS_BUNDLE_PATH", SPT_RESOURCES_DIR);
        ax::AXSettings::resetForTests();
        SPTBrailleManager::resetForTests();
    }
    void TearDown() override {
        SPTBrailleManager::resetForTests();
        ax::AXSettings::resetForTests();
        ax::SRThreadKeys::resetForTests();
        DeviceTest::TearDown();
    }
    SPTBrailleManager& bm() { return SPTBrailleManager::manager(); }
    // Must return void, because ASSERT_TRUE returns from the function it stands in.
    void idle() { ASSERT_TRUE(ax::SRThreadKeys::threadForKey(kSPTBrailleThreadKey)->waitUntilIdle()); }
    void useTable(SPTBrailleSubstitutions t) {
        bm().setBrailleSubstitutions(std::make_shared<const SPTBrailleSubstitutions>(std::move(t)));
    }
};

}  // namespace

// Keys are lower case and still match "AND", so the word is looked up without regard to case,
// while the replacement goes in exactly as the table has it.
TEST_F(SPTBrailleManagerTest, SubstitutesEachWordInItsOwnCase) {
    useTable({{"and", "&"}});
    std::string text = "cats and dogs, AND birds";
    bm().applyBrailleSubstitutions(text);
    EXPECT_EQ(text, "cats & dogs, & birds");
}

// Only whole words match: the "and" inside "sand" stays, and the search must still go on to find
// the separate "and" after it.
TEST_F(SPTBrailleManagerTest, AWordWithoutReplacementMovesThePositionPastItself) {
    useTable({{"and", "&"}});
    std::string text = "sand and";
    bm().applyBrailleSubstitutions(text);
    EXPECT_EQ(text, "sand &");
}

// "with" is three characters longer than "w", so the position has to follow the new text or the
// second "w" would be missed. The accented word shows that case is also ignored outside ASCII, and
// that "!" ends a word without being consumed.
TEST_F(SPTBrailleManagerTest, LongerReplacementsAndNonLatinWords) {
    useTable({{"w", "with"}, {"\xc3\xa9t\xc3\xa9", "summer"}});
    std::string text = "w w \xc3\x89T\xc3\x89!";
    bm().applyBrailleSubstitutions(text);
    EXPECT_EQ(text, "with with summer!");
}

// Two independent ways to turn substitution off: no table at all, and a table that is present
// while the switch is off.
TEST_F(SPTBrailleManagerTest, NothingChangesWithoutSubstitutions) {
    std::string text = "cats and dogs";
    bm().setBrailleSubstitutions(nullptr);
    bm().applyBrailleSubstitutions(text);
    EXPECT_EQ(text, "cats and dogs");
    useTable({{"and", "&"}});
    bm().setUsesBrailleSubstitutions(false);
    bm().applyBrailleSubstitutions(text);
    EXPECT_EQ(text, "cats and dogs");
}

// A code with a region tries the exact region first and then the bare language. A bare "fr" tries
// itself and then "fr_FR". Hyphens become underscores in the file names.
TEST_F(SPTBrailleManagerTest, SubstitutionFileOrder) {
    EXPECT_EQ(SPTBrailleManager::substitutionFileCandidates("de-CH"), (std::vector<std::string>{"de_CH", "de"}));
    EXPECT_EQ(SPTBrailleManager::substitutionFileCandidates("fr"), (std::vector<std::string>{"fr", "fr_FR"}));
    EXPECT_EQ(SPTBrailleManager::substitutionFileCandidates("pt-BR"), (std::vector<std::string>{"pt_BR", "pt"}));
}

TEST_F(SPTBrailleManagerTest, TheLanguageIsReadOneSecondAfterStartAndLoadsItsFile) {
    // The first call starts the manager, and the one-second delay counts from here.
    bm();
    EXPECT_EQ(bm().currentDefaultLanguage(), "");
    advance(std::chrono::milliseconds(1000));
    idle();
    EXPECT_EQ(bm().currentDefaultLanguage(), "en-US");
    std::string text = "salt and pepper";
    bm().applyBrailleSubstitutions(text);
    EXPECT_EQ(text, "salt & pepper");
}

TEST_F(SPTBrailleManagerTest, AnUnsafeLanguageNamesNoFile) {
    // A bundle with a table beside the substitution folder and one under a dotted name inside it:
    // neither belongs to a language. Only "fr" has its own table.
    namespace fs = std::filesystem;
    const fs::path bundle = root() / "Bundle";
    fs::create_directories(bundle / kSPTBrailleSubstitutionsFolder);
    fs::copy_file(fs::path(SPT_RESOURCES_DIR) / "Info.plist", bundle / "Info.plist");
    const std::string table = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                              "\t<key>and</key>\n\t<string>&amp;</string>\n</dict>\n</plist>\n";
    for (const fs::path& p : {bundle / "outside.plist", bundle / kSPTBrailleSubstitutionsFolder / "en.outside.plist",
                              bundle / kSPTBrailleSubstitutionsFolder / "fr.plist"}) {
        // All three files hold the same table, so opening a wrong one would show as "&" in the
        // text below.
        std::ofstream(p, std::ios::binary) << table;
    }
    setEnvironment("KESTROS_BUNDLE_PATH", bundle.string());
    // The candidate list still carries the odd name, so the refusal has to happen later, when the
    // language is set.
    EXPECT_EQ(SPTBrailleManager::substitutionFileCandidates("../outside").front(), "../outside");
    for (const char* language : {"../outside", "en.outside"}) {
        // Putting a table in place first shows that a refused language clears the old table
        // instead of leaving it in use.
        bm().setBrailleSubstitutions(std::make_shared<const SPTBrailleSubstitutions>(SPTBrailleSubstitutions{{"x", "y"}}));
        bm().setBrailleSubstitutionLanguage(language);
        EXPECT_EQ(bm().brailleSubstitutions(), nullptr) << language;
        std::string text = "salt and pepper";
        bm().applyBrailleSubstitutions(text);
        EXPECT_EQ(text, "salt and pepper") << language;
    }
    // The same bundle serves a plain code.
    bm().setBrailleSubstitutionLanguage("fr");
    std::string text = "salt and pepper";
    bm().applyBrailleSubstitutions(text);
    EXPECT_EQ(text, "salt & pepper");
}

TEST_F(SPTBrailleManagerTest, BrailleStartsEnabledWithAConfiguredDisplayAndFollowsTheSetting) {
    // Set before the first bm() call, since the manager decides at its start whether braille is
    // on.
    ax::AXSettings::shared().setBluetoothBrailleDisplay(std::string("Display 40"));
    EXPECT_TRUE(bm().brailleEnabled());
    // The display-changed notification with a display still configured keeps braille on.
    bm().handleSettingsChange(kSPTBrailleDisplayChangedNotification);
    idle();
    EXPECT_TRUE(bm().brailleEnabled());
    ax::AXSettings::shared().setBluetoothBrailleDisplay(std::nullopt);
    // The same notification now finds no display, so the outcome depends on the stored setting and
    // not on the notification itself.
    bm().handleSettingsChange(kSPTBrailleDisplayChangedNotification);
    idle();
    EXPECT_FALSE(bm().brailleEnabled());
    EXPECT_FALSE(bm().hasActiveDisplay());
}

TEST_F(SPTBrailleManagerTest, WithoutADisplayBrailleStartsOff) { EXPECT_FALSE(bm().brailleEnabled()); }

TEST_F(SPTBrailleManagerTest, TheCommandTableHasTenCommands) {
    EXPECT_EQ(bm().commandCount(), 10u);
    bm().handleEvent(SPTEvent::brailleEventWithCommand("SPTEventCommandBraillePanLeft"));
    idle();
    // The recorded name is the event's command without its "SPTEventCommandBraille" prefix.
    EXPECT_EQ(bm().lastHandledCommand(), "PanLeft");
    bm().handleEvent(SPTEvent::brailleEventWithCommand("SPTEventCommandBrailleNextOutputMode"));
    idle();
    EXPECT_EQ(bm().lastHandledCommand(), "NextOutputMode");
    // The refresh command is the workspace's, not the manager's.
    bm().handleEvent(SPTEvent::brailleEventWithCommand("SPTEventCommandBrailleRefreshBrailleLine"));
    idle();
    // Still the previous command, which shows that the refresh event was not recorded as handled.
    EXPECT_EQ(bm().lastHandledCommand(), "NextOutputMode");
}

TEST_F(SPTBrailleManagerTest, ElementTrackingNeedsAnActiveDisplay) {
    // Braille is switched on without any display configured, and the element, line range and pan
    // direction keep their empty values.
    bm().setBrailleEnabled(true);
    bm().setBrailleElement(nullptr);
    idle();
    EXPECT_EQ(bm().brailleElement(), nullptr);
    EXPECT_EQ(bm().brailleLineRange(), SPTOutputRange{});
    EXPECT_EQ(bm().lastBraillePanDirection(), -1);
}

TEST_F(SPTBrailleManagerTest, DefaultAlertTimeout) {
    EXPECT_EQ(SPTBrailleManager::currentDefaultBrailleAlertTimeout(), kSPTDefaultBrailleAlertTimeout);
}

TEST_F(SPTBrailleManagerTest, TheSettingsChangeReachesTheManagerHalfASecondLater) {
    // The manager has to exist before the setting changes, or it would read the new display at its
    // start and there would be no delay to see.
    bm();
    drain();
    ax::AXSettings::shared().setBluetoothBrailleDisplay(std::string("Display 40"));
    drain();
    idle();
    // Draining and idling are not enough, because the change waits for the clock. Calling
    // handleSettingsChange directly, as an earlier test does, skips this wait.
    EXPECT_FALSE(bm().brailleEnabled());
    advance(std::chrono::milliseconds(500));
    idle();
    EXPECT_TRUE(bm().brailleEnabled());
}

TEST_F(SPTBrailleManagerTest, TheComponentPassesTheActionWithItsDefaults) {
    auto component = SPTOutputBrailleComponent::create();
    auto action = SPTOutputAction::initWithString("Hello");
    action->setComponent(SPTOutputComponentBraille);
    SPTOutputEvent event(SPTOutputEventPerformAction);
    event.set(SPTOutputEventKeyObject, action);
    component->handleEvent(event);
    auto line = bm().lastBrailleLine();
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->text, "Hello");
    // The action names no type, timeout or range, so the component fills in type 2, the default
    // alert timeout and an empty range.
    EXPECT_EQ(line->type, 2);
    EXPECT_EQ(line->timeout, SPTBrailleManager::currentDefaultBrailleAlertTimeout());
    EXPECT_EQ(line->lineRange, SPTOutputRange{});

    auto typed = SPTOutputAction::initWithString("Alert");
    typed->setObject(int64_t{5}, SPTOutputVariantBrailleType);
    typed->setObject(1.5, SPTOutputVariantBrailleAlertTimeout);
    typed->setObject(SPTOutputRange{2, 3}, SPTOutputVariantBrailleLineRange);
    // Replaces the object in the same event, so only the action differs between the two
    // deliveries.
    event.set(SPTOutputEventKeyObject, typed);
    component->handleEvent(event);
    line = bm().lastBrailleLine();
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->type, 5);
    EXPECT_EQ(line->timeout, 1.5);
    EXPECT_EQ(line->lineRange, (SPTOutputRange{2, 3}));

    // Other event types are ignored.
    auto ignored = SPTOutputAction::initWithString("ignored");
    // Carries an action like the others, so only the event type can be the reason that "Alert"
    // stays the last line.
    SPTOutputEvent other(SPTOutputEventStopSpeaking);
    other.set(SPTOutputEventKeyObject, ignored);
    component->handleEvent(other);
    EXPECT_EQ(bm().lastBrailleLine()->text, "Alert");
}
