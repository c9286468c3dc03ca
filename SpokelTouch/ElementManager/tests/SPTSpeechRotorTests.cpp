// The speech settings rotor and its value changes, the quick toggles and the notification cues.

#include <cmath>

#include "SpokelTouch/ElementManager/tests/SPTRotorTestSupport.h"
#include "SpokelTouch/Output/SPTConfiguration.h"

namespace spokeltouch::rotortest {
namespace {

// Runs speech-rotor, toggle and notification events through a live element manager and checks what
// they leave behind. Evidence comes from the stored settings, the last spoken text, the rotor
// messages, the sounds played and the fixture's action log. The set-up serves this small
// application, puts the cursor on element 2 and empties the request record. Value changes go
// through change(), which picks the rotor type and then sends the command; notifications go
// through notify(), which waits for the manager before the test looks.
constexpr const char* kFixture = R"({"bundleIdentifier": "com.kestros.speech", "name": "Speech",
  "elements": [
    {"id": 1, "label": "Headline", "traits": ["staticText", "webContent"], "frame": [0, 40, 200, 40]},
    {"id": 2, "label": "Send", "traits": ["button"], "frame": [0, 80, 100, 40]}
  ]})";

class SPTSpeechRotorTest : public SPTRotorTest {
protected:
    void SetUp() override {
        SPTRotorTest::SetUp();
        app_ = serve(kFixture);
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use app_
        // without a null check.
        ASSERT_NE(app_, nullptr);
        setCurrent(element(app_, 2));
        // Drops whatever the set-up sent, so that lastSpoken() reads only what the test itself
        // caused.
        SPTOutputRequest::clearPreviousRequests();
    }
    // Puts the speech rotor on type and raises (or lowers) its value through the command table.
    void change(int32_t type, bool up) {
        // onThread waits for the call to finish, so the type is in place before the command reads
        // it.
        onThread([&] { A::speechRotor(m())->setCurrentRotorType(type); });
        command(up ? SPTEventCommandSpeechRotorIncrementValue : SPTEventCommandSpeechRotorDecrementValue);
    }
    // Returns only once the manager is idle, so its state can be checked straight after. Work
    // handed to other threads, such as display or sound, needs a wait of its own.
    void notify(int32_t kind, const Value& data) {
        manager_->handleNotification(kind, data);
        manager_->waitUntilIdle();
    }
    // Counts the recorded sounds whose name contains the given text, so a path in front of
    // "Sounds/..." does not matter. The count runs from the last time the record was cleared, not
    // from the last command.
    static size_t soundsPlayed(const std::string& name) {
        size_t n = 0;
        for (const auto& s : SPTOutputManager::previousSoundsPlayed()) n += s.find(name) != std::string::npos;
        return n;
    }
    ax::AXFixtureApplicationPtr app_;
};

TEST_F(SPTSpeechRotorTest, TurningTheSpeechRotorShowsAndSpeaksTheSetting) {
    command(SPTEventCommandSpeechRotorNext, 2);
    auto rotor = A::speechRotor(m());
    EXPECT_EQ(rotor->currentRotorType(), kSPTRotorTypeVolume);
    EXPECT_EQ(lastSpoken(), text("search.rotor.volume"));
    auto shown = rotorMessages();
    // Fatal, because shown[0] is read next.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].getInt("count"), rotor->rotorCount());
    EXPECT_EQ(shown[0].getBool("increment"), true);
    command(SPTEventCommandSpeechRotorPrevious, 2);
    EXPECT_EQ(rotor->currentRotorType(), rotor->currentRotors().back());
    EXPECT_EQ(rotorMessages().back().getBool("increment"), false);
    later(1500);
    // The closing message is compared as a whole: it holds show=false alone, without the count or
    // increment of the earlier ones.
    EXPECT_EQ(rotorMessages().back(), Value::dictionary({{"show", Value(false)}}));
}

TEST_F(SPTSpeechRotorTest, TheRateMovesByFivePercentWithinItsBounds) {
    // A step is 0.05, clamped to the range 0 to 1: 0.98 + 0.05 would be 1.03 and ends at 1.0, 0.02
    // - 0.05 would be -0.03 and ends at 0.0, while 0.5 moves freely to 0.55. The spoken text is
    // the clamped value as a percentage.
    struct Case {
        float from;
        bool up;
        float to;
        const char* said;
    } cases[] = {
        {0.98f, true, 1.0f, "100%"},
        {0.02f, false, 0.0f, "0%"},
        {0.5f, true, 0.55f, "55%"},
    };
    auto& output = SPTOutputManager::outputManager();
    for (const auto& c : cases) {
        output.setSpeechRate(c.from, std::nullopt);
        change(kSPTRotorTypeRate, c.up);
        // Compared with a tolerance, since adding 0.05 in floating point need not give exactly
        // 0.55f.
        EXPECT_NEAR(output.speechRateForLanguage(std::nullopt), c.to, 1e-4) << c.from;
        EXPECT_EQ(lastSpoken(), c.said) << c.from;
    }
}

TEST_F(SPTSpeechRotorTest, TypingEchoPhoneticsAndPunctuationCycleAndSayTheNewValue) {
    auto& settings = ax::AXSettings::shared();
    // Typing echo cycles through 0 to 3, phonetics through 0 to 2 and punctuation through 1 to 3,
    // wrapping at both ends: echo 3 goes up to 0, punctuation 1 goes down to 3. A start value
    // outside the cycle is silent but not handled alike: echo 9 and punctuation 7 become 0,
    // phonetics 5 stays 5.
    struct Case {
        int32_t type;
        int32_t from;
        bool up;
        int32_t to;
        const char* key;  // null: nothing is said
    } cases[] = {
        {kSPTRotorTypeTypingEcho, 3, true, 0, "feedback.characters"},
        {kSPTRotorTypeTypingEcho, 0, false, 3, "feedback.nothing"},
        {kSPTRotorTypeTypingEcho, 1, true, 2, "feedback.charsandwords"},
        {kSPTRotorTypeTypingEcho, 9, true, 0, nullptr},
        {kSPTRotorTypePhonetics, 0, false, 2, "phonetics.speak.exclusively"},
        {kSPTRotorTypePhonetics, 2, true, 0, "phonetics.off"},
        {kSPTRotorTypePhonetics, 0, true, 1, "phonetics.after.delay"},
        {kSPTRotorTypePhonetics, 5, true, 5, nullptr},
        {kSPTRotorTypePunctuation, 3, true, 1, "punctuation.none"},
        {kSPTRotorTypePunctuation, 1, false, 3, "punctuation.all"},
        {kSPTRotorTypePunctuation, 2, true, 3, "punctuation.all"},
        {kSPTRotorTypePunctuation, 7, true, 0, nullptr},
    };
    for (const auto& c : cases) {
        if (c.type == kSPTRotorTypeTypingEcho) workspace_->setHwTypingFeedback(c.from);
        if (c.type == kSPTRotorTypePhonetics) settings.setPhoneticsFeedback(c.from);
        if (c.type == kSPTRotorTypePunctuation) workspace_->setPunctuationLevel(c.from);
        // Cleared for each case; otherwise a silent case would still find the text spoken by the
        // one before it.
        SPTOutputRequest::clearPreviousRequests();
        change(c.type, c.up);
        // No case expects -1, so a type added to the table without a branch below fails instead of
        // passing by chance.
        int32_t now = -1;
        if (c.type == kSPTRotorTypeTypingEcho) {
            now = settings.hardwareTypingFeedback();
            // The echo has to arrive in both the shared settings and the workspace.
            EXPECT_EQ(workspace_->hwTypingFeedback(), c.to);
        }
        if (c.type == kSPTRotorTypePhonetics) now = settings.phoneticsFeedback();
        if (c.type == kSPTRotorTypePunctuation) now = workspace_->punctuationLevel();
        EXPECT_EQ(now, c.to) << c.type << " from " << c.from;
        EXPECT_EQ(lastSpoken(), c.key ? text(c.key) : std::string()) << c.type << " from " << c.from;
    }
}

TEST_F(SPTSpeechRotorTest, TheSwitchesOfTheRotorFlipWhicheverWayTheyAreTurned) {
    auto& settings = ax::AXSettings::shared();
    settings.setSoundEffectsEnabled(true);
    // Sounds and audio ducking are both turned down, yet one goes from on to off and the other
    // from off to on: the old value decides the result, not the direction.
    change(kSPTRotorTypeSounds, false);
    EXPECT_FALSE(settings.soundEffectsEnabled());
    EXPECT_EQ(lastSpoken(), text("soundchange.off"));

    workspace_->setTypingPitchChangeEnabled(false);
    settings.setPitchChangeEnabled(false);
    change(kSPTRotorTypeUsePitch, true);
    EXPECT_TRUE(settings.pitchChangeEnabled());
    EXPECT_EQ(lastSpoken(), text("pitchchange.on"));

    settings.setAudioDuckingEnabled(false);
    change(kSPTRotorTypeAudioDucking, false);
    EXPECT_TRUE(settings.audioDuckingEnabled());
    EXPECT_EQ(lastSpoken(), text("audioducking.on"));

    // (Without an external route the audio session puts the destination back on the watch.)
    workspace_->setAudioDestinationIsExternal(false);
    change(kSPTRotorTypeAudioDestination, true);
    // Only the announcement is checked here, because the stored destination does not stay
    // external.
    EXPECT_EQ(lastSpoken(), text("audiodestination.external"));
}

TEST_F(SPTSpeechRotorTest, QuickTogglesMuteCurtainRotationAndCrown) {
    // The starting state is read, not assumed; two toggles must lead back to it.
    const bool muted = workspace_->spokelMuted();
    command(SPTEventCommandToggleMute);
    EXPECT_EQ(workspace_->spokelMuted(), !muted);
    command(SPTEventCommandToggleMute);
    EXPECT_EQ(workspace_->spokelMuted(), muted);

    command(SPTEventCommandToggleScreenCurtain);
    EXPECT_TRUE(workspace_->screenCurtainEnabled());
    command(SPTEventCommandToggleScreenCurtain);
    EXPECT_FALSE(workspace_->screenCurtainEnabled());

    // Rotation is unlocked until the first toggle locks it.
    auto& configuration = SPTConfiguration::rootConfiguration();
    // With no stored preference the first toggle writes false and the second true. A value left
    // from elsewhere could swap the two outcomes, hence the fatal check.
    ASSERT_FALSE(configuration.preferenceForKey(std::string("DeviceRotation")).has_value());
    command(SPTEventCommandToggleRotationCapability);
    EXPECT_EQ(lastSpoken(), text("rotation.capability.off"));
    EXPECT_EQ(configuration.preferenceForKey(std::string("DeviceRotation")), Value(false));
    command(SPTEventCommandToggleRotationCapability);
    EXPECT_EQ(lastSpoken(), text("rotation.capability.on"));
    EXPECT_EQ(configuration.preferenceForKey(std::string("DeviceRotation")), Value(true));

    ASSERT_FALSE(m().shouldSnarfCrown());
    command(kSPTEventCommandToggleCrownNaviation);
    EXPECT_TRUE(m().shouldSnarfCrown());
    EXPECT_EQ(lastSpoken(), text("crown.navigation.on"));
    command(kSPTEventCommandToggleCrownNaviation);
    EXPECT_FALSE(m().shouldSnarfCrown());
    EXPECT_EQ(lastSpoken(), text("crown.navigation.off"));
}

TEST_F(SPTSpeechRotorTest, CuesAnswerTheCameraAndContentNotifications) {
    // Both notifications carry an empty Value: the cues need no data.
    notify(1035, Value());
    notify(1047, Value());
    // notify() waits for the element manager alone; this lets the other threads finish before the
    // sounds are counted.
    ax::SRThreadKeys::settleForTests();
    EXPECT_EQ(soundsPlayed("Sounds/RoadWalking.aiff"), 1u);
    EXPECT_EQ(soundsPlayed("Sounds/SecureCharacter.aiff"), 1u);
}

TEST_F(SPTSpeechRotorTest, ABarcodeSuspendsTheCurtainOnlyWhileItIsOn) {
    auto* display = SPTDisplayManager::displayManager();
    ASSERT_NE(display, nullptr);
    // Curtain off: only the cursor frame is cleared.
    display->setCursorFrame(SPTRect{10, 10, 50, 50});
    // The frame must be set before the notification arrives, or it could land after the clearing
    // and make the check below fail.
    display->waitUntilIdle();
    notify(1038, Value(true));
    display->waitUntilIdle();
    EXPECT_EQ(display->currentCursorFrame(), SPTRect{});
    EXPECT_FALSE(workspace_->screenCurtainSuspended());

    workspace_->setScreenCurtainEnabled(true);
    // An integer 1 is taken as true, just like the boolean.
    notify(1038, Value(int64_t{1}));
    EXPECT_TRUE(workspace_->screenCurtainSuspended());
    notify(1038, Value("yes"));  // not a boolean: dropped
    // The suspension was on before the string came, so reading "yes" as false would show here.
    EXPECT_TRUE(workspace_->screenCurtainSuspended());
    notify(1038, Value(false));
    EXPECT_FALSE(workspace_->screenCurtainSuspended());
}

TEST_F(SPTSpeechRotorTest, WebTextAvailableKeepsATextAndIgnoresOtherData) {
    notify(3026, Value("harbour"));
    // Read on the element-manager thread, so the check does not race with the manager's own use of
    // the text.
    onThread([&] { EXPECT_EQ(A::webSearchText(m()), std::optional<std::string>("harbour")); });
    EXPECT_TRUE(m().elementRotor()->showsWebSearchResults());
    // A value of the wrong type leaves the stored text alone, whereas the empty Value further down
    // clears it and hides the search results with it.
    notify(3026, Value(int64_t{7}));
    onThread([&] { EXPECT_EQ(A::webSearchText(m()), std::optional<std::string>("harbour")); });

    // The search-results rotor asks the page for the next match of the text.
    setCurrent(element(app_, 1));
    // The cursor was moved to element 1 first, so the request is logged against that element and
    // not against the button from the set-up.
    onThread([&] { A::webSearchResult(m(), kSPTDirectionNext); });
    EXPECT_TRUE(logged(app_, "action 2017 element 1")) << ::testing::PrintToString(app_->actionLog());

    notify(3026, Value());
    onThread([&] { EXPECT_EQ(A::webSearchText(m()), std::nullopt); });
    EXPECT_FALSE(m().elementRotor()->showsWebSearchResults());
}

TEST_F(SPTSpeechRotorTest, AWebTextMatchMovesToTheElementAtTheSelection) {
    // The page's first element for focus holds the selection; its first marker lies in element 2.
    auto page = serve(R"({"bundleIdentifier": "com.kestros.page", "name": "Page", "pid": 4711,
      "applicationAttributes": {"3009": {"element": 1}},
      "elements": [
        {"id": 1, "label": "Article", "traits": ["staticText", "webContent"], "frame": [0, 40, 200, 40],
         "attributes": {"4004": ["m-start", "m-end"],
                        "94006?": {"AXElementToken": true, "AXElementPid": 0, "AXElementID": 2}}},
        {"id": 2, "label": "Harbour news", "traits": ["staticText", "webContent"], "frame": [0, 80, 200, 40]}]})");
    ASSERT_NE(page, nullptr);
    // Starting on element 1 makes the later label "Harbour news" proof of a move.
    setCurrent(element(page, 1));
    // Earlier cursor sounds are dropped, so the single border sound counted below belongs to this
    // notification.
    SPTOutputManager::clearPreviousSoundsPlayed();
    notify(3027, Value());
    ax::SRThreadKeys::settleForTests();
    auto current = A::current(m());
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->label(), std::optional<std::string>("Harbour news"));
    EXPECT_EQ(soundsPlayed("Sounds/ElementBorder.aiff"), 1u);
}

}  // namespace
}  // namespace spokeltouch::rotortest
