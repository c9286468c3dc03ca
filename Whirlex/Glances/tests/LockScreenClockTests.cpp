// The lock screen borrows the clock face into the alert window under its own clock nodes: the
// face counts there while borrowed, pauses for the lock screen while its content shows, and goes
// back to its home when the lock screen leaves.

#include <gtest/gtest.h>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "Whirlex/Glances/PKCClockViewController.h"
#include "Whirlex/Lock/WLXLockScreenViewController.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Window.h"

namespace whirlex {
namespace {

using namespace kestros;
using Reasons = std::set<std::string>;

// The face's home as the tile keeps it.
class Home : public ui::ViewController, public PKCClockContainerViewController {
public:
    // Gives the face to a borrower. It is taken out only when this controller is its parent, so a
    // face held elsewhere is left in place, but it is returned either way.
    ui::ViewControllerPtr detachClock() override {
        ++detaches;
        auto face = PKCClockViewController::sharedClockViewController();
        if (face->parentViewController().get() == this) face->removeFromParentViewController();
        return face;
    }
    // Puts the face back both as child controller and as subview. SetUp() uses it for the first
    // placement too, so restores is already 1 when a test begins.
    void restoreClock() override {
        ++restores;
        auto face = PKCClockViewController::sharedClockViewController();
        addChildViewController(face);
        view()->addSubview(face->view());
    }
    int detaches = 0, restores = 0;
};

// Builds the state the lock screen borrows from: two windows known to the clock window manager,
// and the face at home in the main one.
class LockScreenClockTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        HDRSHLBacklight::sharedInstance()->setWillBeOn(true);
        clocks = WLXClockManager::sharedClockManager();
        face = PKCClockViewController::sharedClockViewController();
        mainWindow = ui::Window::create(ui::Screen::main().bounds());
        alertWindow = ui::Window::create(ui::Screen::main().bounds());
        clocks->clockWindowManager()->setMainWindow(mainWindow);
        clocks->clockWindowManager()->setAlertWindow(alertWindow);
        home = ui::makeViewController<Home>();
        mainWindow->setRootViewController(home);
        // Names the container the face is borrowed from and given back to; the counts in Home show
        // both.
        face->setDefaultContainer(home);
        home->restoreClock();
        clocks->screenAssertion()->setAssertionType(kWLXClockAssertionResume);
        clocks->screenAssertion()->setEnabled(true);
    }
    void TearDown() override {
        // The lock screen goes first, while the home and both windows still exist.
        lock.reset();
        home.reset();
        mainWindow.reset();
        alertWindow.reset();
        DeviceTest::TearDown();
    }
    std::shared_ptr<WLXClockManager> clocks;
    std::shared_ptr<PKCClockViewController> face;
    ui::WindowPtr mainWindow, alertWindow;
    std::shared_ptr<Home> home;
    std::shared_ptr<WLXLockScreenViewController> lock;
};

TEST_F(LockScreenClockTest, TheLockScreenHoldsTheFaceUnderItsNodesInTheAlertWindow) {
    ASSERT_FALSE(face->isPaused()) << "at home in the main window";
    lock = WLXLockScreenViewController::create();
    auto& nodes = lock->clockAssertions();
    ASSERT_TRUE(nodes.container && nodes.active && nodes.appearance);
    // The nodes form a small tree: the alert window's assertion holds the container, which holds
    // the active and appearance nodes.
    EXPECT_EQ(nodes.container->parentAssertion(), clocks->alertWindowAssertion());
    EXPECT_EQ(nodes.active->parentAssertion(), nodes.container);
    EXPECT_EQ(nodes.appearance->parentAssertion(), nodes.container);
    EXPECT_EQ(nodes.active->DLVPauseReason(), std::optional<std::string>("lock screen"));
    // Creating the lock screen takes nothing yet: its nodes stay off until it appears.
    for (auto& n : {nodes.container, nodes.active, nodes.appearance}) EXPECT_FALSE(n->isEnabled()) << *n->name();

    alertWindow->setRootViewController(lock);
    // The test drives the appearance by hand, without animation; this is the step that borrows the
    // face.
    lock->beginAppearanceTransition(true, false);
    lock->endAppearanceTransition();
    EXPECT_EQ(face->parentViewController(), lock);
    EXPECT_EQ(face->view()->superview(), lock->view());
    // The front of the subview list is the bottom of the stack, so the lock screen's other views
    // are drawn over the face.
    EXPECT_EQ(lock->view()->subviews().front(), face->view()) << "under the blur and the content";
    EXPECT_EQ(home->detaches, 1);
    EXPECT_TRUE(face->isLockScreenBorrowed());
    EXPECT_TRUE(nodes.container->isEnabled());
    // The enabled window assertion moves from the main window to the alert window along with the
    // face.
    EXPECT_TRUE(clocks->alertWindowAssertion()->isEnabled());
    EXPECT_FALSE(clocks->mainWindowAssertion()->isEnabled());
    EXPECT_FALSE(face->isPaused()) << "the borrowed face runs on the lock screen";

    lock->setContentVisible(true);
    EXPECT_TRUE(nodes.active->isEnabled());
    // Enabling the active node makes its pause reason the face's one and only reason, so hiding
    // the content again is enough to let the face run.
    EXPECT_EQ(face->pauseReasons(), Reasons{"lock screen"});
    lock->setContentVisible(false);
    EXPECT_FALSE(face->isPaused());

    lock->beginAppearanceTransition(false, false);
    lock->endAppearanceTransition();
    // 2 is one restore from SetUp() and one from the lock screen leaving.
    EXPECT_EQ(home->restores, 2) << "given back to its home";
    EXPECT_EQ(face->parentViewController(), home);
    EXPECT_FALSE(face->isLockScreenBorrowed());
    EXPECT_FALSE(nodes.container->isEnabled());
    // The main window's assertion is back on, so the face runs at home as it did at the start.
    EXPECT_TRUE(clocks->mainWindowAssertion()->isEnabled());
    EXPECT_FALSE(face->isPaused());
}

}  // namespace
}  // namespace whirlex
