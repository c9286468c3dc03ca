// Press force: the recogniser begins at its force threshold, completes only when pressed through,
// and the animator smooths the progress on the clock and reports the end once.

#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/PressForce.h"
#include "kestros/ui/Window.h"

namespace kestros::ui {
namespace {

using namespace std::chrono_literals;

class PressForceTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        window = Window::create();
        window->makeKeyAndVisible();
        target = makeView<View>(Rect{0, 0, 150, 150});
        window->addSubview(target);
        recognizer = makeGesture<QUASSTapGestureRecognizer>();
        target->addGestureRecognizer(recognizer);
        animator = QUASSAnimator::initWithQUASSGestureRecognizer(recognizer);
        animator->setBeginHandler([this] { heard.push_back("begin"); });
        animator->setProgressHandler([this](double p) { progress.push_back(p); });
        animator->setEndHandler([this](bool completed) { heard.push_back(completed ? "completed" : "not completed"); });
    }
    // One finger at (50, 50) whose force goes through the given values, then lifts.
    void press(std::initializer_list<double> forces, Point moveTo = {50, 50}) {
        sendTouchWithForce(*window, 1, TouchPhase::Began, {50, 50}, 0);
        for (double f : forces) {
            advance(50ms);
            sendTouchWithForce(*window, 1, TouchPhase::Moved, moveTo, f);
        }
        sendTouchWithForce(*window, 1, TouchPhase::Ended, moveTo, 0);
    }

    WindowPtr window;
    ViewPtr target;
    std::shared_ptr<QUASSTapGestureRecognizer> recognizer;
    std::shared_ptr<QUASSAnimator> animator;
    std::vector<std::string> heard;
    std::vector<double> progress;
};

TEST_F(PressForceTest, OnlyAPressThroughToFullForceCompletes) {
    struct Case {
        const char* name;
        std::vector<double> forces;
        Point moveTo;
        std::vector<std::string> heard;
    } cases[] = {
        {"a light touch", {0.05, 0.1, 0.05}, {50, 50}, {}},
        {"pressed and released before full force", {0.3, 0.6, 0.3}, {50, 50}, {"begin", "not completed"}},
        {"pressed through", {0.3, 0.95, 0.5}, {50, 50}, {"begin", "completed"}},
        {"pressed through then eased off", {0.5, 1.0, 0.1}, {50, 50}, {"begin", "completed"}},
        {"dragged away while pressing", {0.5, 1.0}, {90, 50}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        heard.clear();
        sendTouchWithForce(*window, 1, TouchPhase::Began, {50, 50}, 0);
        for (double f : c.forces) {
            advance(50ms);
            sendTouchWithForce(*window, 1, TouchPhase::Moved, {50, 50}, f);
        }
        if (c.moveTo.x != 50) {
            sendTouchWithForce(*window, 1, TouchPhase::Moved, c.moveTo, 1.0);
            EXPECT_EQ(heard, (std::vector<std::string>{"begin", "not completed"})) << "moving off cancels the press";
            heard.clear();
        }
        sendTouchWithForce(*window, 1, TouchPhase::Ended, c.moveTo, 0);
        EXPECT_EQ(heard, c.heard);
    }
}

TEST_F(PressForceTest, TheAnimatorSmoothsTheProgressOverItsDuration) {
    animator->setSmoothingDuration(0.2);
    // 50 ms steps: each closes a quarter of the gap to the press's progress.
    press({0.9, 0.9, 0.9});
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_DOUBLE_EQ(progress[0], 0) << "the press is seen from where it began";
    EXPECT_DOUBLE_EQ(progress[1], 0.25);
    EXPECT_DOUBLE_EQ(progress[2], 0.4375);

    progress.clear();
    animator->setSmoothingDuration(0);
    press({0.2, 0.55, 0.9});
    // Without smoothing the press is shown as it is.
    ASSERT_EQ(progress.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(progress[i], 0.5 * double(i), 1e-9);
    EXPECT_EQ(heard.back(), "completed");
}

TEST_F(PressForceTest, ForcesOutOfRangeAreClampedAndASecondFingerEndsThePress) {
    sendTouchWithForce(*window, 1, TouchPhase::Began, {50, 50}, 7);
    EXPECT_DOUBLE_EQ(recognizer->force(), 1);
    sendTouchWithForce(*window, 2, TouchPhase::Began, {60, 60}, 0.5);
    EXPECT_EQ(heard, (std::vector<std::string>{"begin", "not completed"}));
    sendTouchWithForce(*window, 1, TouchPhase::Ended, {50, 50}, 0);
    sendTouchWithForce(*window, 2, TouchPhase::Ended, {60, 60}, 0);
    heard.clear();
    sendTouchWithForce(*window, 3, TouchPhase::Began, {50, 50}, std::nan(""));
    EXPECT_DOUBLE_EQ(recognizer->force(), 0) << "not a number presses nothing";
    sendTouchWithForce(*window, 3, TouchPhase::Ended, {50, 50}, 0);
    EXPECT_TRUE(heard.empty());
}

}  // namespace
}  // namespace kestros::ui
