/*
 * Writes preferences and checks what Settings reports after them: the animation drag coefficient
 * and the two accessibility switches. Values are taken over when observing starts, on a change
 * while it lasts, or on an explicit reload. The fixture's observer counts the changes, which shows
 * that an unrelated key or an unchanged start reports nothing.
 */
#include <gtest/gtest.h>

#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Settings.h"
#include "kestros/ui/View.h"

namespace kestros::ui {
namespace {

using namespace std::chrono_literals;
using prefs::Value;

class SettingsTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        prefs::setCurrentApplication("com.example.uiapp");
        observer = Settings::addObserver([this] { ++changes; });
    }
    void TearDown() override {
        // The callback captures this, so it must be gone before the fixture is.
        Settings::removeObserver(observer);
        DeviceTest::TearDown();
    }
    void write(const char* key, std::optional<Value> v, const char* domain = prefs::kCurrentApplication) {
        ASSERT_TRUE(prefs::setAppValue(key, std::move(v), domain).ok());
        // Lets queued work run, so that the change has reached Settings before the next line of a
        // test reads them.
        drain();
    }
    uint64_t observer = 0;
    int changes = 0;
};

TEST_F(SettingsTest, DragCoefficientIsReadAtStartAndOnEveryChange) {
    write(kAnimationDragCoefficientKey, Value(2.0));
    EXPECT_EQ(Settings::animationDragCoefficient(), 1);  // not read before start
    Settings::startObservingPreferences();
    EXPECT_EQ(Settings::animationDragCoefficient(), 2);
    EXPECT_EQ(changes, 1);

    // An animation of 0.25 s now takes 0.5 s.
    auto v = View::create({0, 0, 10, 10});
    bool done = false;
    View::animate(0.25, [&] { v->setAlpha(0); }, [&](bool) { done = true; });
    advance(490ms);
    EXPECT_FALSE(done);
    advance(20ms);
    EXPECT_TRUE(done);

    struct Case {
        const char* what;
        std::optional<Value> value;
        double expected;
    };
    const Case cases[] = {
        {"an integer", Value(5), 5},
        {"a fraction", Value(0.5), 0.5},
        {"zero", Value(0), 1},
        {"negative", Value(-3.0), 1},
        {"not a number", Value(std::nan("")), 1},
        {"a string", Value("slow"), 1},
        {"removed", std::nullopt, 1},
    };
    for (const auto& c : cases) {
        // Starting each case from 7 shows that the expected value comes from the case itself: a
        // rejected value gives 1 and does not leave the 7 standing.
        write(kAnimationDragCoefficientKey, Value(7));
        write(kAnimationDragCoefficientKey, c.value);
        EXPECT_EQ(Settings::animationDragCoefficient(), c.expected) << c.what;
    }
}

TEST_F(SettingsTest, AccessibilitySettingsComeFromTheAppOrTheGlobalDomainAndAreObserved) {
    Settings::startObservingPreferences();
    EXPECT_FALSE(Settings::reduceMotion());
    EXPECT_FALSE(Settings::reduceTransparency());
    EXPECT_EQ(changes, 0);
    write(kReduceMotionKey, Value(true), prefs::kAnyApplication);
    EXPECT_TRUE(Settings::reduceMotion());
    EXPECT_EQ(changes, 1);
    // A string is accepted for a switch, unlike for the coefficient, where "slow" falls back to 1.
    write(kReduceTransparencyKey, Value("YES"));
    EXPECT_TRUE(Settings::reduceTransparency());
    EXPECT_EQ(changes, 2);
    write("SomethingElse", Value(1));
    EXPECT_EQ(changes, 2);  // nothing of ours changed

    Settings::stopObservingPreferences();
    write(kReduceMotionKey, Value(false), prefs::kAnyApplication);
    // After the stop the old value stays until a reload asks for the new one.
    EXPECT_TRUE(Settings::reduceMotion());
    Settings::reloadFromPreferences();
    EXPECT_FALSE(Settings::reduceMotion());
}

}  // namespace
}  // namespace kestros::ui
