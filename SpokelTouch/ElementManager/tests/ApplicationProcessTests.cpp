// The running screen reader under the launcher, beside the system-wide accessibility server and
// fixture applications served by kestros-axapp, as another program sees it: when it registers it
// puts its cursor on the front application's first element and says it; a double tap performs
// that element's activate action (the application's action log shows it); a second application
// coming to the front is announced and its first element focused; a screen change the application
// posts plays its sound and focuses the element it names, an announcement is spoken and reported
// finished; a rotor turn shows the visual rotor until it fades and speaks the new rotor type; on a
// slider the rotor adjusts its value, on an element with custom actions it steps through them and
// a double tap performs one; what an application types into its focused field is echoed as the
// typing-feedback setting says, a secure field's only by its sound. What was spoken is read back
// through the inspection service (requests 7002, 7003, 7005), as another program would.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kestros/accessibility/AXConstants.h"
#include "kestros/accessibility/AXFixtureApplication.h"
#include "kestros/accessibility/AXSettings.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/root/Root.h"
#include "kestros/testing/ChildProcess.h"
#define SPT_PROCESS_TEST_WITH_FIXTURE_APP
#include "SpokelTouch/Core/tests/SPTProcessTestSupport.h"

#ifndef AX_FIXTURES_DIR
#error "AX_FIXTURES_DIR names the fixture folder"
#endif

namespace {

namespace ax = kestros::accessibility;
namespace fs = std::filesystem;
using kestros::plist::Value;
using kestros::testing::ChildProcess;
using namespace std::chrono_literals;

constexpr const char* kLabel = spttest::kSPTJobLabel;
constexpr const char* kDemoLabel = spttest::kSPTDemoAppJobLabel;

class SPTApplicationProcessTest : public spttest::SPTLauncherTest {
protected:
    // What the screen reader said lately (its inspection answer, as text).
    std::string spoken() { return ctl("ax inspect 7002").second; }
    // Polls the other processes (bounded): they answer in their own time.
    bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (condition()) return true;
            std::this_thread::sleep_for(100ms);
        }
        return condition();
    }
    // Every phrase spoken so far that the record (the latest few requests) still held when asked,
    // without the synthesizer's tags (escape, then "\tn=spell\": a typed character is spelled).
    void collectSpoken(std::set<std::string>& phrases) {
        static const std::regex tag(R"(\x1b?\\[a-z]+=[^\\]*\\)");
        const Value* result = nullptr;
        auto decoded = kestros::plist::decodeJson(ctl("ax inspect 7002").second);
        if (const Value* payload = decoded ? decoded->get("payload") : nullptr) result = payload->get("result");
        if (!result) return;
        for (size_t i = 0; const Value* phrase = result->get(i); ++i)
            if (phrase->isString()) phrases.insert(std::regex_replace(phrase->stringValue(), tag, ""));
    }
    // Polls the spoken record into `phrases` until the condition holds on it (bounded).
    bool collectUntil(std::set<std::string>& phrases, const std::function<bool()>& condition, std::chrono::seconds limit = 30s) {
        return waitFor([&] {
            collectSpoken(phrases);
            return condition();
        }, limit);
    }
    static std::string joined(const std::set<std::string>& phrases) {
        std::string out;
        for (const auto& p : phrases) {
            out += "[";
            // Control characters shown, so that a near miss is visible.
            for (unsigned char ch : p) out += ch < 0x20 ? "<" + std::to_string(int(ch)) + ">" : std::string(1, char(ch));
            out += "] ";
        }
        return out;
    }
    // The rotor type the screen reader is on (request 7003, answered as a string).
    std::string rotorName() {
        const Value* result = nullptr;
        auto decoded = kestros::plist::decodeJson(ctl("ax inspect 7003").second);
        if (const Value* payload = decoded ? decoded->get("payload") : nullptr) result = payload->get("result");
        return result && result->isString() ? result->stringValue() : std::string();
    }
    // An automation command (request 7000): whether the screen reader took it.
    void command(int number) {
        auto [status, out] = ctl("ax inspect 7000 '{\"command\": " + std::to_string(number) + "}'");
        ASSERT_EQ(status, 0) << out;
    }
    // One more fixture application of its own process, written to the device root and brought to
    // the front; it runs its script from when it is served.
    std::unique_ptr<ChildProcess> startFixture(const std::string& file, const std::string& json, const std::string& bundle) {
        const fs::path path = kestros::root::path("/System/Library/Accessibility/Fixtures") / file;
        std::ofstream(path) << json;
        auto app = ChildProcess::spawn(AXAPP_PATH, {"--fixture", "/System/Library/Accessibility/Fixtures/" + file, "--front"},
                                       {.environment = {{"KESTROS_ROOT", root().string()}}});
        if (!app || !app->lineContaining("serving " + bundle)) return nullptr;
        return app;
    }

    static std::string readFile(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The screen reader, the accessibility server and the demo application, started.
    void startAll() {
        ASSERT_TRUE(enableScreenReader(true));
        // The screen reader's bundle where the job looks for it, as the system install puts it:
        // its strings name the rotor types and its sounds play.
        const fs::path bundle = kestros::root::path("/System/Library/Basilane/SpokelTouch.bundle");
        fs::create_directories(bundle);
        fs::copy(fs::path(AX_FIXTURES_DIR) / "../../../SpokelTouch/Resources", bundle,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        const fs::path folder = kestros::root::path("/System/Library/Accessibility/Fixtures");
        fs::create_directories(folder);
        for (const char* name : {"demo.json", "notes.json"})
            fs::copy_file(fs::path(AX_FIXTURES_DIR) / name, folder / name, fs::copy_options::overwrite_existing);

        ASSERT_TRUE(installAccessibilityServer());
        ASSERT_TRUE(installDemoApplication());
        ASSERT_TRUE(installScreenReader());
        ASSERT_TRUE(harness.start());
        ASSERT_TRUE(harness.waitForOutput(kDemoLabel, "kestros-axapp: serving com.kestros.axdemo"));
    }
};

// A fixture application whose script posts, a second and three seconds after it is served, a
// screen change naming its element 12 and an announcement.
TEST_F(SPTApplicationProcessTest, AScreenChangeFocusesItsElementAndAnAnnouncementIsSpokenAndReportedFinished) {
    startAll();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitFor([&] { return spoken().find("Demo") != std::string::npos; })) << spoken();
    fs::copy_file(fs::path(AX_FIXTURES_DIR) / "changes.json", kestros::root::path("/System/Library/Accessibility/Fixtures/changes.json"),
                  fs::copy_options::overwrite_existing);
    auto changes = ChildProcess::spawn(AXAPP_PATH, {"--fixture", "/System/Library/Accessibility/Fixtures/changes.json", "--front"},
                                       {.environment = {{"KESTROS_ROOT", root().string()}}});
    ASSERT_TRUE(changes);
    ASSERT_TRUE(changes->lineContaining("serving com.kestros.axchanges"));

    // The screen change: its sound, and the cursor on the element it names.
    EXPECT_TRUE(waitFor([&] { return ctl("ax inspect 7005").second.find("Sounds/ScreenChange.aiff") != std::string::npos; }))
        << ctl("ax inspect 7005").second << harness.output(kLabel);
    const std::regex pid("\"AXElementPid\"\\s*:\\s*" + std::to_string(changes->pid()) + "\\b");
    const std::regex named("\"AXElementID\"\\s*:\\s*12\\b");
    EXPECT_TRUE(waitFor([&] {
        const std::string focused = ctl("ax inspect 7001").second;
        return std::regex_search(focused, pid) && std::regex_search(focused, named);
    })) << ctl("ax inspect 7001").second << harness.output(kLabel);
    EXPECT_TRUE(waitFor([&] { return spoken().find("Pier seven") != std::string::npos; })) << spoken();

    // The announcement: spoken, then reported finished to the application (its action 2025).
    EXPECT_TRUE(waitFor([&] { return spoken().find("Tide table saved") != std::string::npos; })) << spoken();
    const fs::path log = ax::AXFixtureApplication::actionLogPath("com.kestros.axchanges");
    EXPECT_TRUE(waitFor([&] { return readFile(log).find("action 2025 element 0") != std::string::npos; }))
        << readFile(log) << harness.output(kLabel);
}

// The rotor turned (automation's rotor command, as a two-finger turn gives it): the visual rotor is
// shown (message 11 to the interface server), then hidden 1.5 s after the last turn.
TEST_F(SPTApplicationProcessTest, ARotorTurnSpeaksTheTypeAndShowsTheVisualRotorUntilItFades) {
    startAll();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitFor([&] { return spoken().find("Demo") != std::string::npos; })) << spoken();
    auto visualRotorMessages = [&] {
        auto decoded = kestros::plist::decodeJson(ctl("ax ui-messages").second);
        size_t n = 0;
        if (decoded)
            for (size_t i = 0; const Value* entry = decoded->get(i); ++i) n += entry->getInt("id").value_or(0) == 11;
        return n;
    };
    const size_t before = visualRotorMessages();
    auto [status, out] = ctl(R"(ax inspect 7000 '{"command": 14}')");
    ASSERT_EQ(status, 0) << out;
    const auto turned = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitFor([&] { return visualRotorMessages() >= before + 1; }, 10s)) << ctl("ax ui-messages").second;
    // The fade: one more message, the rotor hidden, no sooner than 1.5 s after the turn.
    EXPECT_TRUE(waitFor([&] { return visualRotorMessages() >= before + 2; }, 10s)) << ctl("ax ui-messages").second;
    EXPECT_GE(std::chrono::steady_clock::now() - turned, 1400ms);
    auto decoded = kestros::plist::decodeJson(ctl("ax ui-messages").second);
    ASSERT_TRUE(decoded);
    const Value* last = nullptr;
    for (size_t i = 0; const Value* entry = decoded->get(i); ++i)
        if (entry->getInt("id").value_or(0) == 11) last = entry;
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->get("payload") ? last->get("payload")->getBool("show") : std::nullopt, std::optional<bool>(false));
}

TEST_F(SPTApplicationProcessTest, ADoubleTapActivatesAndASecondApplicationIsAnnouncedAndFocused) {
    startAll();
    if (HasFatalFailure()) return;

    // Registered with the system: the cursor is on the front application's first element.
    ASSERT_TRUE(waitFor([&] { return spoken().find("Demo") != std::string::npos; })) << spoken();

    // A double tap anywhere activates the current element, in the application's own process.
    auto [status, out] = ctl("ax touch down:78,100 up:78,100@0.05 down:78,100@0.15 up:78,100@0.2");
    ASSERT_EQ(status, 0) << out;
    const fs::path log = ax::AXFixtureApplication::actionLogPath("com.kestros.axdemo");
    EXPECT_TRUE(waitFor([&] { return readFile(log).find("action 2010 element 1") != std::string::npos; }))
        << readFile(log) << harness.output(kLabel);

    // A second application comes to the front: it is announced and its first element focused.
    auto notes = ChildProcess::spawn(AXAPP_PATH, {"--fixture", "/System/Library/Accessibility/Fixtures/notes.json", "--front"},
                                     {.environment = {{"KESTROS_ROOT", root().string()}}});
    ASSERT_TRUE(notes);
    ASSERT_TRUE(notes->lineContaining("serving com.kestros.axnotes"));
    EXPECT_TRUE(waitFor([&] { return spoken().find("Notes") != std::string::npos; })) << spoken();
    // The cursor is on that application's first element, in its own process (request 7001).
    const std::regex pid("\"AXElementPid\"\\s*:\\s*" + std::to_string(notes->pid()) + "\\b");
    const std::regex first("\"AXElementID\"\\s*:\\s*1\\b");
    EXPECT_TRUE(waitFor([&] {
        const std::string focused = ctl("ax inspect 7001").second;
        return std::regex_search(focused, pid) && std::regex_search(focused, first);
    })) << ctl("ax inspect 7001").second;
}

// A slider and a message with two custom actions. The rotor's types follow the element: adjust on
// the slider, the actions on the message.
constexpr const char* kControlsFixture = R"({
 "bundleIdentifier": "com.kestros.axcontrols", "name": "Lantern Controls", "frame": [0, 0, 156, 195],
 "elements": [
  {"id": 1, "label": "Controls", "traits": ["header"], "frame": [4, 4, 148, 20]},
  {"id": 2, "label": "Brightness", "value": "40", "traits": ["adjustable"], "step": 10, "frame": [4, 28, 148, 28]},
  {"id": 3, "label": "Note from Ilse", "traits": ["button"], "frame": [4, 60, 148, 28], "actions": [2010, 2003, 2021],
   "attributes": {"2036": [{"CustomActionName": "Archive", "CustomActionIdentifier": "archive"},
                           {"CustomActionName": "Pin to top", "CustomActionIdentifier": "pin"}]}}
 ]
})";

// Fast one-finger flicks up and down (screen points, seconds).
constexpr const char* kUpFlick = "down:78,150 move:78,120@0.03 move:78,80@0.06 up:78,80@0.07";
constexpr const char* kDownFlick = "down:78,60 move:78,90@0.03 move:78,130@0.06 up:78,130@0.07";

// On the slider a two-finger turn speaks the adjust type (the name request 7003 answers) and a
// flick up raises the value one step, spoken; on the message a flick down speaks the first custom
// action and a double tap performs it, in the application's process (its action log).
TEST_F(SPTApplicationProcessTest, TheRotorAdjustsASliderAndPerformsACustomAction) {
    startAll();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitFor([&] { return spoken().find("Demo") != std::string::npos; })) << spoken();
    auto app = startFixture("controls.json", kControlsFixture, "com.kestros.axcontrols");
    ASSERT_TRUE(app);
    std::set<std::string> phrases;
    auto heard = [&](const std::string& text) { return phrases.count(text) != 0; };
    auto heardContaining = [&](const std::string& text) {
        for (const auto& p : phrases)
            if (p.find(text) != std::string::npos) return true;
        return false;
    };
    ASSERT_TRUE(collectUntil(phrases, [&] { return heardContaining("Controls"); })) << joined(phrases);

    // The slider: a two-finger turn (about half a radian, clockwise) speaks the adjust type.
    command(9);
    ASSERT_TRUE(collectUntil(phrases, [&] { return heardContaining("Brightness"); })) << joined(phrases);
    {
        auto [status, out] = ctl("ax touch down:38,100+118,100 move:38,94+118,106@0.05 move:40,88+116,112@0.1 "
                                 "move:42,83+114,117@0.15 up:42,83+114,117@0.2");
        ASSERT_EQ(status, 0) << out;
    }
    std::string adjust;
    ASSERT_TRUE(collectUntil(phrases, [&] {
        adjust = rotorName();
        return !adjust.empty() && heard(adjust);
    })) << adjust << ": " << joined(phrases) << harness.output(kLabel);

    // A flick up: one step up (the application's increment), the new value spoken.
    {
        auto [status, out] = ctl(std::string("ax touch ") + kUpFlick);
        ASSERT_EQ(status, 0) << out;
    }
    const fs::path log = ax::AXFixtureApplication::actionLogPath("com.kestros.axcontrols");
    EXPECT_TRUE(waitFor([&] { return readFile(log).find("action 2004 element 2") != std::string::npos; }))
        << readFile(log) << harness.output(kLabel);
    EXPECT_EQ(readFile(log).find("action 2004 element 2", readFile(log).find("action 2004 element 2") + 1), std::string::npos)
        << "one flick, one step: " << readFile(log);
    EXPECT_TRUE(collectUntil(phrases, [&] { return heardContaining("50"); })) << joined(phrases);
    EXPECT_FALSE(heardContaining("60")) << joined(phrases);

    // The message: the rotor is on its actions, a flick down says the first, a double tap does it.
    command(9);
    ASSERT_TRUE(collectUntil(phrases, [&] { return heardContaining("Note from Ilse"); })) << joined(phrases);
    command(14);
    std::string actions;
    ASSERT_TRUE(collectUntil(phrases, [&] {
        actions = rotorName();
        return !actions.empty() && actions != adjust && heard(actions);
    })) << actions << ": " << joined(phrases);
    {
        auto [status, out] = ctl(std::string("ax touch ") + kDownFlick);
        ASSERT_EQ(status, 0) << out;
    }
    EXPECT_TRUE(collectUntil(phrases, [&] { return heard("Archive"); })) << joined(phrases);
    EXPECT_FALSE(heard("Pin to top")) << joined(phrases);
    auto [status, out] = ctl("ax touch down:78,150 up:78,150@0.05 down:78,150@0.15 up:78,150@0.2");
    ASSERT_EQ(status, 0) << out;
    EXPECT_TRUE(waitFor([&] {
        const std::string text = readFile(log);
        return text.find("action 2021 element 3") != std::string::npos && text.find("archive") != std::string::npos;
    })) << readFile(log) << harness.output(kLabel);
    // The custom action replaces the activation: the message's own action is not performed.
    EXPECT_EQ(readFile(log).find("action 2010 element 3"), std::string::npos) << readFile(log);
}

// A field the application types into ("a", "ab", "ab "), then a secure field that gets the
// keyboard focus and two characters. The application names its keyboard focus (attribute 3002)
// and says when it moves (1018).
constexpr const char* kTypingFixture = R"({
 "bundleIdentifier": "com.kestros.axtyping", "name": "Tern Forms", "frame": [0, 0, 156, 195],
 "applicationAttributes": {"3002": {"element": 5}},
 "elements": [
  {"id": 1, "label": "Sign in", "traits": ["header"], "frame": [4, 4, 148, 20]},
  {"id": 5, "label": "Name", "value": "", "traits": ["textEntry"], "frame": [4, 28, 148, 28]},
  {"id": 6, "label": "Passcode", "value": "", "secure": true, "traits": ["textEntry", "secureTextField"], "frame": [4, 60, 148, 28]}
 ],
 "script": [
  {"after": 4, "kind": 1018, "data": {"element": 5}},
  {"after": 5, "kind": 1005, "data": {"element": 5}, "set": {"element": 5, "attribute": 2006, "value": "a"}},
  {"after": 6, "kind": 1005, "data": {"element": 5}, "set": {"element": 5, "attribute": 2006, "value": "ab"}},
  {"after": 7, "kind": 1005, "data": {"element": 5}, "set": {"element": 5, "attribute": 2006, "value": "ab "}},
  {"after": 9, "kind": 1018, "data": {"element": 6}, "set": {"element": 0, "attribute": 3002, "value": {"element": 6}}},
  {"after": 10, "kind": 1005, "data": {"element": 6}, "set": {"element": 6, "attribute": 2006, "value": "q"}},
  {"after": 11, "kind": 1005, "data": {"element": 6}, "set": {"element": 6, "attribute": 2006, "value": "qz"}}
 ]
})";

struct TypingEchoCase {
    const char* name;
    int32_t feedback;  // the software keyboard's typing feedback setting
    std::vector<std::string> spoken;
    std::vector<std::string> notSpoken;
};

class SPTTypingEchoProcessTest : public SPTApplicationProcessTest, public ::testing::WithParamInterface<TypingEchoCase> {};

TEST_P(SPTTypingEchoProcessTest, TypingIsEchoedAsTheSettingSaysAndASecureFieldOnlyByItsSound) {
    const TypingEchoCase& c = GetParam();
    ax::AXSettings::shared().setSoftwareTypingFeedback(c.feedback);
    startAll();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitFor([&] { return spoken().find("Demo") != std::string::npos; })) << spoken();
    auto app = startFixture("typing.json", kTypingFixture, "com.kestros.axtyping");
    ASSERT_TRUE(app);
    std::set<std::string> phrases;
    auto heard = [&](const std::string& text) { return phrases.count(text) != 0; };
    auto secureSounds = [&] {
        const std::string sounds = ctl("ax inspect 7005").second;
        size_t n = 0;
        for (size_t at = sounds.find("Sounds/SecureCharacter.aiff"); at != std::string::npos;
             at = sounds.find("Sounds/SecureCharacter.aiff", at + 1))
            ++n;
        return n;
    };
    // The plain field: what the setting echoes.
    EXPECT_TRUE(collectUntil(phrases, [&] {
        for (const auto& text : c.spoken)
            if (!heard(text)) return false;
        return true;
    })) << joined(phrases) << harness.output(kLabel);
    // The secure field: a sound for each character, and none of them in the spoken record.
    EXPECT_TRUE(waitFor([&] {
        collectSpoken(phrases);
        return secureSounds() >= 2;
    })) << ctl("ax inspect 7005").second << harness.output(kLabel);
    collectSpoken(phrases);
    for (const auto& text : c.notSpoken) EXPECT_FALSE(heard(text)) << text << ": " << joined(phrases);
    for (const auto& p : phrases) {
        EXPECT_EQ(p.find('q'), std::string::npos) << p;
        EXPECT_EQ(p.find('z'), std::string::npos) << p;
        EXPECT_EQ(p.find("\u2022"), std::string::npos) << p;
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, SPTTypingEchoProcessTest,
                         ::testing::Values(TypingEchoCase{"Characters", 0, {"a", "b"}, {"ab"}},
                                           TypingEchoCase{"Words", 1, {"ab"}, {"a", "b"}}),
                         [](const ::testing::TestParamInfo<TypingEchoCase>& info) { return std::string(info.param.name); });

}  // namespace
