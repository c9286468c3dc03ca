// The running screen reader under the launcher, beside the system-wide accessibility server and a
// fixture application (kestros-axapp): right flicks, driven through the inspection server as
// automation drives them, move through the elements in reading order, each spoken phrase (7002)
// holds the element's description and the interface server records the cursor frames; the same
// flicks made as touches (kestrosctl ax touch) go through the gesture recognizer and speak the
// next elements in order; a finger
// dragged over the screen with kestrosctl speaks each element once, with the empty-space sound
// (7005) between them, and the slider and the text field under it say their value and kind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kestros/accessibility/AXConstants.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#define SPT_PROCESS_TEST_WITH_FIXTURE_APP
#include "SpokelTouch/Core/tests/SPTProcessTestSupport.h"


namespace {

namespace ax = kestros::accessibility;
using kestros::plist::Value;
using namespace std::chrono_literals;

constexpr const char* kLabel = spttest::kSPTJobLabel;
constexpr const char* kAppLabel = spttest::kSPTDemoAppJobLabel;
// A fast one-finger swipe to the right (screen points, seconds).
constexpr const char* kRightSwipe = "down:30,150 move:60,150@0.03 move:100,150@0.06 up:100,150@0.07";
constexpr const char* kFixtureDevicePath = "/System/Library/Accessibility/Fixtures/movement.json";

// 20 buttons in two columns of ten rows (10 points high, 5 apart), then a slider and a text
// field; it fits the smaller of the two screens (136 x 170).
std::string fixtureJSON() {
    std::string elements;
    for (int i = 0; i < 20; ++i) {
        const int column = i / 10, row = i % 10;
        if (!elements.empty()) elements += ",";
        elements += R"({"label": "Button )" + std::to_string(i + 1) + R"(", "traits": ["button"], "frame": [)" +
                    std::to_string(4 + 68 * column) + ", " + std::to_string(2 + 15 * row) + ", 60, 10]}";
    }
    elements += R"(, {"label": "Volume", "value": "50%", "traits": ["adjustable"], "frame": [4, 152, 60, 10], "step": 10})";
    elements += R"(, {"label": "Name", "value": "", "traits": ["textEntry"], "frame": [72, 152, 60, 10]})";
    return R"({"bundleIdentifier": "com.kestros.movementdemo", "name": "Movement Demo", "frame": [0, 0, 136, 170], "elements": [)" +
           elements + "]}";
}

class MovementProcessTest : public spttest::SPTLauncherTest {
protected:
    void startAll() {
        const auto fixture = root() / std::string(kFixtureDevicePath).substr(1);
        std::filesystem::create_directories(fixture.parent_path());
        std::ofstream(fixture) << fixtureJSON();

        ASSERT_TRUE(enableScreenReader(true));
        ASSERT_TRUE(installAccessibilityServer());
        ASSERT_TRUE(installDemoApplication(std::vector<std::string>{"kestros-axapp", "--fixture", kFixtureDevicePath, "--front"}));
        ASSERT_TRUE(installScreenReader({"-l", "elements"}));
        ASSERT_TRUE(startObservingScreenReader());
        // The fixture is the front application once the system-wide server lists it first.
        bool front = false;
        for (int i = 0; i < 100 && !front; ++i) {
            auto [status, out] = ctl("ax apps");
            front = status == 0 && out.find("com.kestros.movementdemo") != std::string::npos;
            if (!front) std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(front) << harness.output(kAppLabel);
    }

    // The inspection server's answer decoded, or null.
    Value inspect(const std::string& args) {
        auto [status, out] = ctl("ax inspect " + args);
        EXPECT_EQ(status, 0) << out;
        auto decoded = kestros::plist::decodeJson(out);
        return decoded ? *decoded : Value();
    }
    // Every string anywhere in v, in order.
    static void strings(const Value& v, std::vector<std::string>& out) {
        if (v.isString()) {
            out.push_back(v.stringValue());
            return;
        }
        if (v.isDictionary()) {
            for (const auto& entry : v.entries()) strings(entry.second, out);
            return;
        }
        for (size_t i = 0; const Value* item = v.get(i); ++i) strings(*item, out);
    }
    std::string phrasesText() {
        std::vector<std::string> all;
        strings(inspect("7002"), all);
        std::string text;
        for (const auto& s : all) text += s + "\n";
        return text;
    }
    std::vector<std::string> soundsPlayed() {
        std::vector<std::string> all;
        strings(inspect("7005"), all);
        return all;
    }
    // Waits until the phrases hold text.
    bool waitForPhrase(const std::string& text) {
        for (int i = 0; i < 100; ++i) {
            if (phrasesText().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
};

TEST_F(MovementProcessTest, RightFlicksMoveThroughTheElementsInReadingOrderWithTheirCursorFrames) {
    startAll();
    // Command 9 is the next-element flick.
    for (int i = 1; i <= 4; ++i) {
        auto [status, out] = ctl(R"(ax inspect 7000 '{"command": 9}')");
        ASSERT_EQ(status, 0) << out;
        const std::string label = "Button " + std::to_string(i);
        ASSERT_TRUE(waitForPhrase(label)) << phrasesText() << "\n" << ::testing::PrintToString(soundsPlayed()) << "\n"
                                          << ctl("ax hit 30 6").second << "\n" << harness.output(kLabel);
        // The description: the label, then the trait word.
        EXPECT_NE(phrasesText().find(label + " button\n"), std::string::npos) << phrasesText();
    }
    auto [status, messages] = ctl("ax ui-messages");
    ASSERT_EQ(status, 0) << messages;
    // A cursor frame (message 1 of the interface server) for each element the flicks reached.
    auto decoded = kestros::plist::decodeJson(messages);
    ASSERT_TRUE(decoded) << messages;
    size_t cursorFrames = 0;
    for (size_t i = 0; const Value* entry = decoded->get(i); ++i) {
        if (entry->getInt("id").value_or(0) == 1) ++cursorFrames;
    }
    EXPECT_GE(cursorFrames, 4u) << messages;
}

TEST_F(MovementProcessTest, ADraggedFingerSpeaksEachElementOnceWithTheEmptySpaceSoundBetween) {
    startAll();
    // Down the first column: Button 1 (y 2-12), the gap (12-17), Button 2 (17-27), the gap, Button 3.
    // The finger rests half a second in each place (moving a little), so that the coalesced
    // tracking steps see every element and more than 25 ms on each gap.
    std::string script = "ax touch down:30,5";
    const float ys[] = {5, 14, 22, 29.5f, 37};
    double t = 0;
    for (float y : ys) {
        for (int i = 0; i < 6; ++i) {
            t += 0.1;
            script += " move:" + std::to_string(30 + (i % 2)) + "," + std::to_string(y) + "@" + std::to_string(t);
        }
    }
    script += " up:30,37@" + std::to_string(t + 0.1);
    auto [status, out] = ctl(script);
    ASSERT_EQ(status, 0) << out;
    ASSERT_TRUE(waitForPhrase("Button 3")) << phrasesText() << "\n" << harness.output(kLabel);
    const std::string text = phrasesText();
    for (const char* label : {"Button 1", "Button 2", "Button 3"}) {
        size_t count = 0;
        for (size_t at = text.find(label); at != std::string::npos; at = text.find(label, at + 1)) {
            const char next = at + std::strlen(label) < text.size() ? text[at + std::strlen(label)] : '\n';
            if (next < '0' || next > '9') ++count;  // not "Button 1" inside "Button 10"
        }
        EXPECT_EQ(count, 1u) << label << "\n" << text << "\n" << ::testing::PrintToString(soundsPlayed()) << "\n"
                             << harness.output(kLabel);
    }
    size_t emptySpace = 0;
    for (const auto& s : soundsPlayed()) emptySpace += s.find("EmptySpace") != std::string::npos;
    EXPECT_EQ(emptySpace, 2u);
}

TEST_F(MovementProcessTest, TheSliderAndTheTextFieldUnderTheFingerSayTheirValueAndKind) {
    startAll();
    // The bottom row: the slider (x 4-64) and the text field (x 72-132), y 152-162; the finger
    // rests on each half a second, moving a little.
    std::string script = "ax touch down:30,157";
    double t = 0;
    for (float x : {30.0f, 100.0f}) {
        for (int i = 0; i < 5; ++i) {
            t += 0.1;
            script += " move:" + std::to_string(x + (i % 2)) + ",157@" + std::to_string(t);
        }
    }
    script += " up:100,157@" + std::to_string(t + 0.1);
    auto [status, out] = ctl(script);
    ASSERT_EQ(status, 0) << out;
    ASSERT_TRUE(waitForPhrase("Name text field")) << phrasesText() << "\n" << harness.output(kLabel);
    const std::string text = "\n" + phrasesText();
    // The slider: its label, its value and its kind; the empty field: its label and its kind (each
    // phrase goes on with the element's instructions).
    const size_t slider = text.find("\nVolume 50% adjustable"), field = text.find("\nName text field");
    EXPECT_NE(slider, std::string::npos) << text;
    EXPECT_LT(field, slider) << text;  // newest first
}

TEST_F(MovementProcessTest, RightFlicksAsTouchesSpeakTheNextElementsInOrder) {
    startAll();
    // Registration focuses the first element and speaks it; each right swipe then goes on in
    // reading order. A fast one-finger swipe right below the buttons' rows (y 150 lies between
    // the last row and the slider), as the wearer's finger makes it.
    ASSERT_TRUE(waitForPhrase("Button 1 button\n")) << phrasesText() << "\n" << harness.output(kLabel);
    for (int i = 2; i <= 4; ++i) {
        auto [status, out] = ctl("ax touch " + std::string(kRightSwipe));
        ASSERT_EQ(status, 0) << out;
        const std::string label = "Button " + std::to_string(i);
        ASSERT_TRUE(waitForPhrase(label + " button\n")) << label << "\n" << phrasesText() << "\n"
                                                        << ::testing::PrintToString(soundsPlayed()) << "\n"
                                                        << harness.output(kLabel);
    }
    // The phrases come newest first: 4, 3, 2, each once, and the swipes touched nothing else.
    const std::string text = phrasesText();
    const size_t two = text.find("Button 2 button\n"), three = text.find("Button 3 button\n"),
                 four = text.find("Button 4 button\n");
    EXPECT_LT(four, three) << text;
    EXPECT_LT(three, two) << text;
    for (const char* phrase : {"Button 2 button\n", "Button 3 button\n", "Button 4 button\n"}) {
        EXPECT_EQ(text.find(phrase, text.find(phrase) + 1), std::string::npos) << phrase << text;
    }
    EXPECT_EQ(text.find("Volume"), std::string::npos) << text;
}

}  // namespace
