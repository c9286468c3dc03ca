// The running screen reader under the launcher, beside the system-wide accessibility server: a
// screen change posted to the server (kestrosctl, another process) reaches the element manager
// through the event factory's observer and its notification intake, which plays the pop-up sound
// the change's token asks for (the inspection service lists the sounds played).

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kestros/accessibility/AXConstants.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#define SPT_PROCESS_TEST_WITH_SERVER
#include "SpokelTouch/Core/tests/SPTProcessTestSupport.h"


namespace {

namespace ax = kestros::accessibility;
using kestros::plist::Value;
using namespace std::chrono_literals;

constexpr const char* kLabel = spttest::kSPTJobLabel;

class SPTElementManagerProcessTest : public spttest::SPTLauncherTest {
protected:
    // The sounds the screen reader played, as its inspection service lists them (nullopt when
    // unreadable).
    std::optional<std::vector<std::string>> playedSounds() {
        auto [status, out] = ctl("ax inspect 7005");
        if (status != 0) return std::nullopt;
        auto decoded = kestros::plist::decodeJson(out);
        if (!decoded) return std::nullopt;
        const Value* result = (*decoded)["payload"].get("result");
        if (!result || !result->isArray()) return std::nullopt;
        std::vector<std::string> sounds;
        for (const auto& sound : result->elements()) sounds.push_back(sound.stringValue());
        return sounds;
    }
    static bool holdsPopupSound(const std::vector<std::string>& sounds) {
        for (const auto& sound : sounds) {
            if (sound.find("PopupAppeared") != std::string::npos) return true;
        }
        return false;
    }
};

TEST_F(SPTElementManagerProcessTest, AScreenChangePostedToTheServerReachesTheManagersIntake) {
    ASSERT_TRUE(enableScreenReader(false));
    ASSERT_TRUE(installAccessibilityServer());
    ASSERT_TRUE(installScreenReader({"-l", "notifications"}));
    ASSERT_TRUE(startObservingScreenReader());

    // Nothing at start-up plays the pop-up sound: only a posted screen change that carries the
    // pop-up token does, and the intake plays it as the notification arrives.
    std::optional<std::vector<std::string>> sounds;
    for (int i = 0; i < 100 && !sounds; ++i) {
        sounds = playedSounds();
        if (!sounds) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(sounds);
    EXPECT_FALSE(holdsPopupSound(*sounds));
    auto [status, out] = ctl(std::string("ax notify 1000 '[\"") + ax::kAXScreenChangePopupToken + "\"]'");
    ASSERT_EQ(status, 0) << out;
    bool played = false;
    for (int i = 0; i < 200 && !played; ++i) {
        sounds = playedSounds();
        played = sounds && holdsPopupSound(*sounds);
        if (!played) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(played);
}

}  // namespace
