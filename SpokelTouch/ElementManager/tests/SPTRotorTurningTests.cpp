// Turning the rotor: the spoken type, the visual rotor and its fade, text-selection mode, leaving
// the text-input modes, and the setting rotors (language with its website overrides, typing mode,
// hints, exploration, navigation direction, tracking detail, zoom).

#include <fstream>

#include <kestros/root/Root.h>

#include "SpokelTouch/ElementManager/SPTWebsiteOrigin.h"
#include "SpokelTouch/ElementManager/tests/SPTRotorTestSupport.h"
#include "SpokelTouch/Output/SPTConfiguration.h"

namespace spokeltouch::rotortest {
namespace {

// Element 1 is a slider with a custom action (its rotor: adjust, custom actions); element 2 a
// plain button; element 3 a paragraph of a French web page.
constexpr const char* kFixture = R"({"bundleIdentifier": "com.kestros.rotor", "name": "Rotor",
  "elements": [
    {"id": 1, "label": "Volume", "value": "50", "traits": ["adjustable"], "step": 10, "frame": [0, 40, 200, 40],
     "attributes": {"2036": [{"CustomActionIdentifier": "mute", "CustomActionName": "Mute"},
                             {"CustomActionIdentifier": "max", "CustomActionName": "Loudest"}]}},
    {"id": 2, "label": "Send", "traits": ["button"], "frame": [0, 80, 100, 40]},
    {"id": 3, "label": "Bonjour", "language": "fr-FR", "traits": ["staticText", "webContent"], "frame": [0, 120, 200, 40],
     "attributes": {"2105": "https://news.example.org:8443/article?id=42&session=4f1c#top"}}
  ]})";

class SPTRotorTurningTest : public SPTRotorTest {
protected:
    void startOnSlider() {
        app_ = serve(kFixture);
        ASSERT_NE(app_, nullptr);
        setCurrent(element(app_, 1));
    }
    // Sets the rotor's list as the test needs it and keeps it for the next turn.
    void useRotorList(std::vector<int32_t> types, int32_t current) {
        onThread([&] {
            m().elementRotor()->setCurrentRotors(types);
            m().elementRotor()->setCurrentRotorType(current);
            A::holdRotorList(m());
        });
    }
    ax::AXFixtureApplicationPtr app_;
};

TEST_F(SPTRotorTurningTest, ATwoFingerTurnSpeaksTheTypeAndShowsTheRotorUntilOneAndAHalfSecondsAfterTheLastTurn) {
    startOnSlider();
    SPTOutputRequest::clearPreviousRequests();
    command(SPTEventCommandSearchRotorRight, 2);
    const std::string first = m().currentElementRotorString();
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(lastSpoken(), first);
    auto shown = rotorMessages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].getBool("show"), true);
    EXPECT_EQ(shown[0].getBool("increment"), true);
    EXPECT_EQ(shown[0].getInt("count"), 2);
    EXPECT_TRUE(shown[0].getString("title").has_value());

    // A turn within the 1.5 s starts them again.
    later(1000);
    command(SPTEventCommandSearchRotorLeft, 2);
    EXPECT_NE(m().currentElementRotorString(), first);
    shown = rotorMessages();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].getBool("increment"), false);
    later(1400);
    EXPECT_EQ(rotorMessages().size(), 2u);
    later(200);
    shown = rotorMessages();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[2], Value::dictionary({{"show", Value(false)}}));
}

TEST_F(SPTRotorTurningTest, AFadeWhileTwoFingersAreDownLeavesTheRotorUp) {
    startOnSlider();
    A::setFingerCount(m(), 2);
    command(SPTEventCommandSearchRotorRight, 2);
    later(1600);
    later(3000);
    EXPECT_EQ(rotorMessages().size(), 1u);
    onThread([&] { EXPECT_TRUE(A::visualRotorDisplayed(m())); });
}

TEST_F(SPTRotorTurningTest, InHelpModeTheRotorTurnsAndSpeaksButShowsNothing) {
    startOnSlider();
    SPTCommandHelper::commandHelper().setHelpEnabled(true);
    const int32_t before = m().currentRotorType();
    SPTOutputRequest::clearPreviousRequests();
    auto event = SPTEvent::touchEventWithCommand(SPTEventCommandSearchRotorRight);
    event->setFingerCount(2);
    onThread([&] { A::turn(m(), kSPTDirectionNext, event, true); });
    EXPECT_NE(m().currentRotorType(), before);
    EXPECT_EQ(lastSpoken(), m().currentElementRotorString());
    EXPECT_TRUE(rotorMessages().empty());
}

TEST_F(SPTRotorTurningTest, TextSelectionModeFollowsTheTextSelectionType) {
    startOnSlider();
    useRotorList({kSPTRotorTypeWord, kSPTRotorTypeTextSelection, kSPTRotorTypeHeader}, kSPTRotorTypeWord);
    command(SPTEventCommandSearchRotorRight, 2);
    onThread([&] { EXPECT_TRUE(A::inTextSelectionRotorMode(m())); });
    command(SPTEventCommandSearchRotorRight, 2);
    EXPECT_EQ(m().currentRotorType(), kSPTRotorTypeHeader);
    onThread([&] { EXPECT_FALSE(A::inTextSelectionRotorMode(m())); });
}

TEST_F(SPTRotorTurningTest, TurningOntoCustomActionsForgetsTheActionPosition) {
    startOnSlider();
    useRotorList({kSPTRotorTypeAdjust, kSPTRotorTypeCustomActions}, kSPTRotorTypeAdjust);
    onThread([&] { A::customRotorItemIndex(m()) = 1; });
    command(SPTEventCommandSearchRotorRight, 2);
    onThread([&] { EXPECT_EQ(A::customRotorItemIndex(m()), 0x7FFFFFFF); });
}

TEST_F(SPTRotorTurningTest, ATouchTurnUnmutesTheScreenReader) {
    startOnSlider();
    workspace_->setSpokelMuted(true);
    command(SPTEventCommandSearchRotorRight, 2);
    EXPECT_FALSE(workspace_->spokelMuted());
}

TEST_F(SPTRotorTurningTest, LeavingTheTextInputModesStepsBackToTheFirstOtherType) {
    startOnSlider();
    struct Case {
        std::vector<int32_t> list;
        int32_t start;
        bool answer;
        int32_t end;
    } cases[] = {
        {{kSPTRotorTypeHeader, kSPTRotorTypeHandwriting, kSPTRotorTypeBrailleGesture}, kSPTRotorTypeBrailleGesture, true,
         kSPTRotorTypeHeader},
        {{kSPTRotorTypeHeader, kSPTRotorTypeHandwriting}, kSPTRotorTypeHeader, false, kSPTRotorTypeHeader},
        // Nothing else to go to: a whole turn, then the answer is no.
        {{kSPTRotorTypeHandwriting, kSPTRotorTypeBrailleGesture}, kSPTRotorTypeHandwriting, false,
         kSPTRotorTypeHandwriting},
    };
    for (const auto& c : cases) {
        useRotorList(c.list, c.start);
        bool answer = !c.answer;
        onThread([&] { answer = A::forceOff(m(), false); });
        EXPECT_EQ(answer, c.answer) << c.start;
        EXPECT_EQ(m().currentRotorType(), c.end) << c.start;
    }
}

TEST_F(SPTRotorTurningTest, TheRotorsSpeechLeavesThroughTheManagersOutputGate) {
    // While a secure field has keyboard focus, what the manager says stays out of the record.
    auto app = serve(R"({"bundleIdentifier": "com.kestros.secure", "elements": [
      {"id": 1, "label": "PIN", "traits": ["secureTextField"], "frame": [0, 40, 200, 40]},
      {"id": 2, "label": "Level", "value": "3", "traits": ["adjustable"], "frame": [0, 80, 200, 40]}]})");
    ASSERT_NE(app, nullptr);
    setCurrent(element(app, 2));
    A::setFirstResponder(m(), element(app, 1));
    SPTOutputRequest::clearPreviousRequests();
    command(SPTEventCommandSearchRotorRight, 2);
    command(SPTEventCommandSearchRotorEcho);
    EXPECT_TRUE(SPTOutputRequest::previousRequests().empty()) << ::testing::PrintToString(spoken());
}

TEST_F(SPTRotorTurningTest, OnAdjustAFlickUpRaisesTheSliderOneStepAndSpeaksItsValue) {
    startOnSlider();
    for (int i = 0; i < 4 && m().currentRotorType() != kSPTRotorTypeAdjust; ++i) command(SPTEventCommandSearchRotorRight, 2);
    ASSERT_EQ(m().currentRotorType(), kSPTRotorTypeAdjust);
    SPTOutputRequest::clearPreviousRequests();
    command(SPTEventCommandSearchRotorUp, 1);
    EXPECT_TRUE(logged(app_, "action 2004 element 1")) << ::testing::PrintToString(app_->actionLog());
    EXPECT_EQ(element(app_, 1)->value(), std::optional<std::string>("60"));
    EXPECT_NE(lastSpoken().find("60"), std::string::npos) << lastSpoken();
}

TEST_F(SPTRotorTurningTest, OnCustomActionsAFlickDownSpeaksTheNextAction) {
    startOnSlider();
    for (int i = 0; i < 4 && m().currentRotorType() != kSPTRotorTypeCustomActions; ++i) command(SPTEventCommandSearchRotorRight, 2);
    ASSERT_EQ(m().currentRotorType(), kSPTRotorTypeCustomActions);
    SPTOutputRequest::clearPreviousRequests();
    command(SPTEventCommandSearchRotorDown, 1);
    EXPECT_EQ(lastSpoken(), "Mute");
    command(SPTEventCommandSearchRotorDown, 1);
    EXPECT_EQ(lastSpoken(), "Loudest");
}

// ---- the language rotor ---------------------------------------------------------------------------

class SPTLanguageRotorTest : public SPTRotorTurningTest {
protected:
    void SetUp() override {
        SPTRotorTurningTest::SetUp();
        ax::AXSettings::shared().setDefaultDialect(std::string("en-US"));
        workspace_->systemSpokenLanguageChanged();
    }
    // The wearer's languages; the workspace puts the default first.
    void setLanguageItems(const std::vector<const char*>& codes) {
        std::vector<Value> items;
        for (const char* code : codes) items.push_back(Value::dictionary({{"RotorItem", Value(code)}, {"Enabled", Value(true)}}));
        ax::AXPreferences::setLanguageRotorItems(Value::array(std::move(items)));
        workspace_->preferencesLanguageRotorItemsChanged();
    }
    // Only the wearer's choices: no language the application asks for.
    void setCurrentOnly(const SPTElementPtr& e) {
        setCurrent(e);
        workspace_->setAdditionalLanguageRotorItem(std::nullopt);
    }
    Value storedOverrides() {
        return SPTConfiguration::rootConfiguration().preferenceForKey(std::string("WebsiteLanguageMappingOverride")).value_or(Value());
    }
};

TEST_F(SPTLanguageRotorTest, WithoutItemsOnAnElementInTheDefaultLanguageATurnKeepsTheDefault) {
    auto app = serve(R"({"bundleIdentifier": "com.kestros.lang", "elements": [
      {"id": 1, "label": "Hello", "language": "en-US", "traits": ["staticText"], "frame": [0, 40, 200, 40]}]})");
    ASSERT_NE(app, nullptr);
    setCurrentOnly(element(app, 1));
    workspace_->setSelectedLanguage(std::string("fr-FR"));
    onThread([&] { A::language(m(), kSPTDirectionNext); });
    EXPECT_EQ(workspace_->selectedLanguage(), std::nullopt);
    EXPECT_EQ(lastSpoken(), SPTFillFormat(text("default.language.format"), {"English (United States)"}));
}

TEST_F(SPTLanguageRotorTest, TwoItemsTurnFromTheDefaultToTheOtherAndWrapBack) {
    startOnSlider();
    workspace_->setAdditionalLanguageRotorItem(std::nullopt);
    setLanguageItems({"fr-FR"});
    onThread([&] { A::language(m(), kSPTDirectionNext); });
    EXPECT_EQ(workspace_->selectedLanguage(), std::optional<std::string>("fr-FR"));
    EXPECT_EQ(lastSpoken(), "French (France)");
    onThread([&] { A::language(m(), kSPTDirectionNext); });
    EXPECT_EQ(workspace_->selectedLanguage(), std::nullopt);
    // And backwards from the default to the last.
    onThread([&] { A::language(m(), kSPTDirectionPrevious); });
    EXPECT_EQ(workspace_->selectedLanguage(), std::optional<std::string>("fr-FR"));
}

// An item that names no language clears the choice, as the default's does.
TEST_F(SPTLanguageRotorTest, AnItemWithoutALanguageClearsTheChoice) {
    startOnSlider();
    workspace_->setAdditionalLanguageRotorItem(std::nullopt);
    ax::AXPreferences::setLanguageRotorItems(Value::array({Value::dictionary({{"Enabled", Value(true)}})}));
    workspace_->preferencesLanguageRotorItemsChanged();
    workspace_->setSelectedLanguage(std::string("fr-FR"));
    for (int turn = 0; turn < 2; ++turn) {
        onThread([&] { A::language(m(), kSPTDirectionNext); });
        EXPECT_EQ(workspace_->selectedLanguage(), std::nullopt) << "turn " << turn;
        workspace_->setSelectedLanguage(std::string("fr-FR"));
    }
}

TEST_F(SPTLanguageRotorTest, AChoiceOnAWebPageIsKeptForItsSchemeAndHostOnly) {
    app_ = serve(kFixture);
    ASSERT_NE(app_, nullptr);
    auto paragraph = element(app_, 3);
    setCurrentOnly(paragraph);
    setLanguageItems({"de-DE", "fr-FR"});
    onThread([&] { A::language(m(), kSPTDirectionNext); });  // de-DE
    const Value stored = storedOverrides();
    EXPECT_EQ(stored, Value::dictionary({{"https://news.example.org", Value("de-DE")}}));
    EXPECT_EQ(workspace_->websiteLanguageMappingOverrides(), stored);
    // The page address with its query never reaches the preferences.
    for (const auto& entry : stored.entries()) EXPECT_EQ(entry.first.find("session"), std::string::npos);
    // The description reads the override back under the same key.
    EXPECT_EQ(element(app_, 3)->descriptionLanguage(), std::optional<std::string>("de-DE"));

    // Back on the page's own language the override goes.
    onThread([&] { A::language(m(), kSPTDirectionNext); });  // fr-FR
    EXPECT_EQ(storedOverrides(), Value::dictionary(std::vector<kestros::plist::Entry>{}));
}

TEST(SPTWebsiteOriginTest, TheKeyIsTheSchemeAndHostOfTheAddress) {
    struct Case {
        const char* url;
        std::optional<std::string> key;
    } cases[] = {
        {"https://news.example.org:8443/article?id=42&session=4f1c#top", "https://news.example.org"},
        {"HTTP://User:pw@Shop.Example.NET/cart", "http://shop.example.net"},
        {"https://weather.example.com?city=Varnholm", "https://weather.example.com"},
        {"https://[fe80::1]:443/x", "https://[fe80::1]:443"},
        {"news.example.org/path", std::nullopt},
        {"https://?q=1", std::nullopt},
        {"://host", std::nullopt},
        {"ja vascript://x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(SPTWebsiteOriginOfURL(c.url), c.key) << c.url;
}

TEST_F(SPTLanguageRotorTest, LanguageNamesComeFromTheListAndTwoFromTheRegionTable) {
    // The settings bundle's region names, in this device root.
    const auto bundle = kestros::root::path("/System/Library/PreferenceBundles/AccessibilitySettings.bundle");
    std::filesystem::create_directories(bundle / "en.lproj");
    std::ofstream(bundle / "Info.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>CFBundleIdentifier</key>)"
           R"(<string>com.kestros.AccessibilitySettings</string></dict></plist>)";
    std::ofstream(bundle / "en.lproj" / "RegionNamesNonLocalized.strings")
        << "\"en-ZA\" = \"English (Cape)\";\n\"en-IE\" = \"English (Eire)\";\n";
    struct Case {
        const char* code;
        const char* name;
    } cases[] = {
        {"fr-FR", "French (France)"},
        {"fr-BE", "French"},  // only the language is listed
        {"en-ZA", "English (Cape)"},
        {"en-IE", "English (Eire)"},
        {"xx-YY", "xx-YY"},  // nowhere: the code itself
    };
    for (const auto& c : cases) EXPECT_EQ(A::languageName(c.code), c.name) << c.code;
}

// ---- the other setting rotors ---------------------------------------------------------------------

TEST_F(SPTRotorTurningTest, TypingModeCyclesInBothDirections) {
    startOnSlider();
    struct Case {
        int32_t from;
        int32_t direction;
        int32_t to;
        const char* key;
    } cases[] = {
        {0, kSPTDirectionPrevious, 2, "TypingModeTouchDirectTouch"},
        {0, kSPTDirectionNext, 1, "TypingModeTouchTyping"},
        {2, kSPTDirectionNext, 0, "TypingModeStandard"},
        {1, kSPTDirectionPrevious, 0, "TypingModeStandard"},
        {7, kSPTDirectionNext, 1, "TypingModeTouchTyping"},  // unknown counts as standard
    };
    for (const auto& c : cases) {
        workspace_->setTypingMode(c.from);
        onThread([&] { A::typingMode(m(), c.direction); });
        EXPECT_EQ(workspace_->typingMode(), c.to) << c.from;
        EXPECT_EQ(lastSpoken(), text(c.key)) << c.from;
    }
}

TEST_F(SPTRotorTurningTest, HintsAndExplorationModeFlipAndSayTheirNewState) {
    startOnSlider();
    auto& settings = ax::AXSettings::shared();
    settings.setSpeakHintsEnabled(true);
    onThread([&] { A::hints(m()); });
    EXPECT_FALSE(settings.speakHintsEnabled());
    EXPECT_EQ(lastSpoken(), text("hints.disabled"));
    onThread([&] { A::hints(m()); });
    EXPECT_TRUE(settings.speakHintsEnabled());
    EXPECT_EQ(lastSpoken(), text("hints.enabled"));

    ASSERT_TRUE(m().inDirectTouchMode());
    onThread([&] { A::exploration(m()); });
    EXPECT_FALSE(m().inDirectTouchMode());
    EXPECT_EQ(lastSpoken(), text("element.nonweb.off.text"));
    EXPECT_EQ(SPTConfiguration::rootConfiguration().preferenceForKey(std::string("DirectTouchMode")), Value(false));
    onThread([&] { A::exploration(m()); });
    EXPECT_TRUE(m().inDirectTouchMode());
    EXPECT_EQ(lastSpoken(), text("element.nonweb.on.text"));
}

TEST_F(SPTRotorTurningTest, NavigationDirectionStepsThroughItsThreeModes) {
    startOnSlider();
    struct Case {
        int32_t from;
        int32_t direction;
        int32_t to;
        const char* key;
    } cases[] = {
        {2, kSPTDirectionNext, 0, "navigation.direction.mode.application"},
        {0, kSPTDirectionNext, 1, "navigation.direction.mode.RTL"},
        {1, kSPTDirectionNext, 2, "navigation.direction.mode.LTR"},
        {0, kSPTDirectionPrevious, 2, "navigation.direction.mode.LTR"},
        {1, kSPTDirectionPrevious, 0, "navigation.direction.mode.application"},
    };
    auto& settings = ax::AXSettings::shared();
    for (const auto& c : cases) {
        settings.setNavigationDirectionMode(c.from);
        onThread([&] { A::navigationDirection(m(), c.direction); });
        EXPECT_EQ(settings.navigationDirectionMode(), c.to) << c.from;
        EXPECT_EQ(lastSpoken(), text(c.key)) << c.from;
    }
}

TEST_F(SPTRotorTurningTest, TrackingDetailAndZoomAskTheCurrentElement) {
    startOnSlider();
    onThread([&] {
        A::trackingDetail(m(), true);
        A::trackingDetail(m(), false);
    });
    EXPECT_TRUE(logged(app_, "action 2037 element 1"));
    EXPECT_TRUE(logged(app_, "action 2038 element 1"));
    auto event = SPTEvent::touchEventWithCommand(SPTEventCommandSearchRotorDown);
    event->setObject(SPTPoint{30, 50}, kSPTEventInfoKeyTouchPoint);
    onThread([&] {
        A::zoom(m(), 3, event);
        A::zoom(m(), 4, event);
    });
    EXPECT_TRUE(logged(app_, "action 2001 element 1"));
    EXPECT_TRUE(logged(app_, "action 2002 element 1"));
}

}  // namespace
}  // namespace spokeltouch::rotortest
