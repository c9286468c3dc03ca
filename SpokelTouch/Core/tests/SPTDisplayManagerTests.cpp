/*
 * Drives the display manager through its public calls and reads back the messages its UI client
 * has recorded, chiefly those with ID 1, which carry the cursor frame. The fixture resets the
 * process-wide manager and zoom service around each test and installs a provider that answers for
 * elements from a map. Requests for an element run on another thread, so tests wait for
 * waitUntilIdle before reading results, while a plain setCursorFrame is checked straight after the
 * call. Two tests hold a queued request at a chosen point to force its overlap with a clear or a
 * shutdown.
 */
#include "SpokelTouch/Core/SPTDisplayManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "SpokelTouch/Core/SPTLeapdeckConnection.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "kestros/accessibility/AXConstants.h"
#include "kestros/accessibility/AXPreferences.h"
#include "kestros/accessibility/AXUIServerClient.h"
#include "kestros/accessibility/AXZoomService.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/testing/DeviceTest.h"

using namespace spokeltouch;
namespace ax = kestros::accessibility;
using kestros::plist::Value;

namespace {

class SPTDisplayManagerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        SPTDisplayManager::resetForTests();
        ax::AXZoomService::resetForTests();
        // The element model is not part of these tests: an element here is an opaque handle whose
        // answers the provider looks up.
        SPTDisplayManager::setElementInfoProvider(
            [this](const std::shared_ptr<SPTElement>& e) -> std::optional<SPTCursorElementInfo> {
                // The provider is called off the test's thread while a test may still be adding
                // elements, so this lookup and element() take the same lock.
                std::lock_guard g(elementsLock_);
                auto it = elements_.find(e.get());
                if (it == elements_.end()) return std::nullopt;
                return it->second;
            });
    }
    // Clears process-wide state that a test may have set. A pre-unlock flag left on would make
    // displayManager() null for the next test, and a leftover DeviceClass answer would carry over
    // into its zoom checks.
    void TearDown() override {
        SPTDisplayManager::resetForTests();
        ax::AXZoomService::resetForTests();
        kestros::device::clearAnswersForTests();
        SPTWorkspace::setPreUnlockEnvironmentForTests(false);
        DeviceTest::TearDown();
    }
    // Dereferences without a check. displayManager() is null in the pre-unlock environment, so a
    // test that turns that on must not call this until it has turned it off again and reset the
    // manager.
    SPTDisplayManager& dm() { return *SPTDisplayManager::displayManager(); }
    std::vector<ax::AXUIServerMessage> messages() { return dm().uiClient().sentMessages(); }
    // Keeps the sending order and drops the other IDs (7, 8, 10 and 11 appear below), so an index
    // into the result counts cursor messages only.
    std::vector<ax::AXUIServerMessage> cursorMessages() {
        std::vector<ax::AXUIServerMessage> out;
        for (auto& m : messages())
            if (m.messageID == 1) out.push_back(m);
        return out;
    }
    std::shared_ptr<SPTElement> element(SPTRect frame, uint64_t traits = 0, SPTRect textCursorFrame = {}) {
        auto owner = std::make_shared<int>(0);
        // The aliasing constructor shares ownership of the int but hands out its address as an
        // SPTElement pointer. No SPTElement exists there: the pointer serves as a map key and must
        // never be dereferenced.
        std::shared_ptr<SPTElement> e(owner, reinterpret_cast<SPTElement*>(owner.get()));
        SPTCursorElementInfo info;
        info.frame = frame;
        info.traits = traits;
        // This 7 comes back as currentCursorContextID() and as the contextID of the zoom focus
        // changes, which shows that both are taken from the element's info.
        info.windowContextID = 7;
        info.textCursorFrame = textCursorFrame;
        std::lock_guard g(elementsLock_);
        elements_[e.get()] = info;
        // Holding the handle for the whole test keeps its address from being reused. Otherwise a
        // later element could get the same key and overwrite this one's info.
        handles_.push_back(e);
        return e;
    }
    std::mutex elementsLock_;
    std::map<const SPTElement*, SPTCursorElementInfo> elements_;
    std::vector<std::shared_ptr<SPTElement>> handles_;
};

}  // namespace

TEST_F(SPTDisplayManagerTest, ClientIdentity) {
    EXPECT_EQ(dm().uiClient().identifier(), "SPTAXUIClientIdentifier");
    EXPECT_EQ(dm().uiClient().serviceBundleName(), "Spokel");
}

TEST_F(SPTDisplayManagerTest, TheSameFrameTwiceSendsOneMessage) {
    dm().setCursorFrame(SPTRect{10, 20, 30, 40});
    dm().setCursorFrame(SPTRect{10, 20, 30, 40});
    auto sent = cursorMessages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload.getString("frame"), "{{10, 20}, {30, 40}}");
    EXPECT_EQ(sent[0].payload.getBool("animate"), false);
    // The path key is left out altogether when no path is given, not sent as an empty list.
    EXPECT_FALSE(sent[0].payload.contains("path"));
    // A forced refresh always sends.
    dm().setCursorFrame(SPTRect{10, 20, 30, 40}, std::nullopt, 0, nullptr, true);
    EXPECT_EQ(cursorMessages().size(), 2u);
}

// A path lifts the check for duplicates: the two calls agree in every argument and neither is
// forced, yet both send. The third argument, 3, becomes the current context ID.
TEST_F(SPTDisplayManagerTest, APathIsSentEveryTime) {
    SPTPath path{{{0, 0}, {5, 0}, {5, 5}}};
    dm().setCursorFrame(SPTRect{1, 1, 5, 5}, path, 3, nullptr, false);
    dm().setCursorFrame(SPTRect{1, 1, 5, 5}, path, 3, nullptr, false);
    auto sent = cursorMessages();
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_TRUE(sent[1].payload.contains("path"));
    EXPECT_EQ(sent[1].payload["path"].size(), 3u);
    EXPECT_EQ(dm().currentCursorContextID(), 3u);
}

// Rotor value 45 hides the cursor and 4 brings it back. The messages are read right after each
// post with no wait, so the manager has to react inside the post itself.
TEST_F(SPTDisplayManagerTest, TextInputRotorHidesTheCursor) {
    dm().setCursorFrame(SPTRect{10, 20, 30, 40});
    kestros::notify::NotificationCenter::defaultCenter().post(
        kSPTRotorChangedNotification, nullptr,
        Value::dictionary({{kSPTRotorChangedNotificationNewRotor, Value(int64_t{45})}}));
    auto sent = cursorMessages();
    ASSERT_EQ(sent.size(), 2u);
    // The hiding message has the zero frame as its sole key; animate, which an ordinary cursor
    // message carries, is absent.
    EXPECT_EQ(sent[1].payload.size(), 1u);
    EXPECT_EQ(sent[1].payload.getString("frame"), "{{0, 0}, {0, 0}}");
    EXPECT_TRUE(dm().shouldHideCursor());
    // Back to another rotor: the last real frame again.
    kestros::notify::NotificationCenter::defaultCenter().post(
        kSPTRotorChangedNotification, nullptr,
        Value::dictionary({{kSPTRotorChangedNotificationNewRotor, Value(int64_t{4})}}));
    sent = cursorMessages();
    ASSERT_EQ(sent.size(), 3u);
    // The real frame has to be kept apart from the hidden state, since no caller passes it in
    // again here.
    EXPECT_EQ(sent[2].payload.getString("frame"), "{{10, 20}, {30, 40}}");
}

TEST_F(SPTDisplayManagerTest, ElementCursorRunsOnTheDisplayQueue) {
    dm().setCursorFrameForElement(element({5, 6, 7, 8}));
    ASSERT_TRUE(dm().waitUntilIdle());
    auto sent = cursorMessages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload.getString("frame"), "{{5, 6}, {7, 8}}");
    EXPECT_EQ(dm().currentCursorContextID(), 7u);
}

TEST_F(SPTDisplayManagerTest, AfterShutdownElementRequestsSendNothing) {
    dm().setCursorFrame(SPTRect{1, 2, 3, 4});
    dm().shutdown();
    // Taken after shutdown so that the clearing message is already counted; the checks below then
    // measure only what later calls add.
    const size_t before = cursorMessages().size();  // the clearing message
    dm().setCursorFrameForElement(element({5, 6, 7, 8}));
    ASSERT_TRUE(dm().waitUntilIdle());
    EXPECT_EQ(cursorMessages().size(), before);
    // Shutdown stops element requests only. A frame given directly still goes out, hence exactly
    // one more message.
    dm().setCursorFrame(SPTRect{9, 9, 9, 9});
    EXPECT_EQ(cursorMessages().size(), before + 1);
}

TEST_F(SPTDisplayManagerTest, ZoomFocusOnPhoneClassDevices) {
    ax::AXZoomService::shared().setTouchZoomEnabled(true);
    kestros::device::setAnswerForTests("DeviceClass", Value("Phone"));
    dm().setCursorFrameForElement(element({10, 20, 300, 30}, ax::kAXTraitStaticText));
    ASSERT_TRUE(dm().waitUntilIdle());
    auto changes = ax::AXZoomService::shared().focusChanges();
    ASSERT_EQ(changes.size(), 1u);
    // Wide static text is followed at its start: a 5 by 5 box at the frame's origin (10, 20), not
    // the whole 300 by 30 frame.
    EXPECT_EQ(changes[0].rect, (ax::AXRect{10, 20, 5, 5}));
    EXPECT_EQ(changes[0].focusType, 1);
    EXPECT_EQ(changes[0].contextID, 7u);
    // A large button is followed at its centre; a keyboard key has type 2.
    dm().setCursorFrameForElement(element({0, 0, 120, 40}, ax::kAXTraitButton | ax::kAXTraitKeyboardKey));
    ASSERT_TRUE(dm().waitUntilIdle());
    changes = ax::AXZoomService::shared().focusChanges();
    ASSERT_EQ(changes.size(), 2u);
    // The same 5 by 5 box, now centred: 120 / 2 - 2.5 = 57.5 and 40 / 2 - 2.5 = 17.5.
    EXPECT_EQ(changes[1].rect, (ax::AXRect{57.5, 17.5, 5, 5}));
    EXPECT_EQ(changes[1].focusType, 2);
}

TEST_F(SPTDisplayManagerTest, ZoomFollowsTheTextCursorWhileEditing) {
    ax::AXZoomService::shared().setTouchZoomEnabled(true);
    auto e = element({0, 0, 100, 20}, ax::kAXTraitTextEntry | ax::kAXTraitIsEditing, SPTRect{40, 2, 2, 16});
    dm().setCursorFrameForElement(e);
    ASSERT_TRUE(dm().waitUntilIdle());
    auto changes = ax::AXZoomService::shared().focusChanges();
    ASSERT_EQ(changes.size(), 1u);
    // While editing, the text cursor's own frame is passed on unchanged. It is neither shrunk to a
    // 5 by 5 box nor replaced by the field's frame.
    EXPECT_EQ(changes[0].rect, (ax::AXRect{40, 2, 2, 16}));
}

// Relies on the reset in SetUp leaving touch zoom off, as nothing here sets it.
TEST_F(SPTDisplayManagerTest, NoZoomFocusWhileTouchZoomIsOff) {
    dm().setCursorFrame(SPTRect{1, 2, 3, 4});
    EXPECT_TRUE(ax::AXZoomService::shared().focusChanges().empty());
}

TEST_F(SPTDisplayManagerTest, CaptionCurtainSwipeAndRotorMessages) {
    // An empty caption sends nothing, so the five calls here give four messages and "Hello" is the
    // first of them.
    dm().setSpokelCaptionText("", 0, 0, "en-US");
    dm().setSpokelCaptionText("Hello", 0, 5, "en-US");
    dm().setScreenCurtainEnabled(true);
    dm().setSwipeFrames({SPTRect{0, 0, 1, 1}});
    dm().updateVisualRotor(Value::dictionary({{"show", Value(false)}}));
    auto sent = messages();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].messageID, 8);
    EXPECT_EQ(sent[0].payload.getString("SpokelCaptionText"), "Hello");
    EXPECT_EQ(sent[0].payload.getString("SpokelCaptionLanguage"), "en-US");
    EXPECT_EQ(sent[0].payload.getString("SpokelCaptionSpokenRange"), "{0, 5}");
    EXPECT_EQ(sent[1].messageID, 7);
    EXPECT_EQ(sent[1].payload.getBool("enabled"), true);
    EXPECT_EQ(sent[2].messageID, 10);
    // size_t{0} makes the argument plainly an index; a bare 0 is also a null pointer constant and
    // could match a string key.
    EXPECT_EQ(sent[2].payload["swipeOrderFrames"].getString(size_t{0}), "{{0, 0}, {1, 1}}");
    EXPECT_EQ(sent[3].messageID, 11);
    EXPECT_EQ(sent[3].payload.getBool("show"), false);
}

TEST_F(SPTDisplayManagerTest, NothingInThePreUnlockEnvironment) {
    // The display asks the same answer as the workspace.
    SPTWorkspace::setPreUnlockEnvironmentForTests(true);
    // The manager is reset after each change of the flag, so that the next displayManager() call
    // is answered under the new setting.
    SPTDisplayManager::resetForTests();
    EXPECT_TRUE(SPTWorkspace::isPreUnlockEnvironment());
    EXPECT_EQ(SPTDisplayManager::displayManager(), nullptr);
    SPTWorkspace::setPreUnlockEnvironmentForTests(false);
    SPTDisplayManager::resetForTests();
    EXPECT_NE(SPTDisplayManager::displayManager(), nullptr);
}

TEST_F(SPTDisplayManagerTest, CursorMessagesLeaveInTheOrderOfTheirStores) {
    // The queued element request has stored its frame; before its message leaves, the caller's
    // thread clears the cursor. Whatever the interleaving, the last message sent is the stored frame.
    std::atomic<bool> fired{false};
    std::thread caller;
    SPTDisplayManager::setBetweenStoreAndSendForTests([&] {
        // Only the first run starts the thread. A second assignment to a thread that is still
        // joinable would end the process.
        if (fired.exchange(true)) return;
        // The promise is shared with the thread because the wait below can end at 200 ms, before
        // the thread has set it. A promise local to this hook would then be destroyed too early.
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        caller = std::thread([this, done] {
            dm().clearCursorFrame();
            done->set_value();
        });
        // When messages leave under the lock, the caller waits for this one and the wait ends at its
        // bound; otherwise the caller stores and sends its clearing message first.
        finished.wait_for(std::chrono::milliseconds(200));
    });
    dm().setCursorFrameForElement(element({5, 6, 7, 8}));
    ASSERT_TRUE(dm().waitUntilIdle());
    while (!fired.load()) std::this_thread::yield();
    // The caller may still be sending its clearing message when the queue is idle, so it is joined
    // before the messages are read.
    caller.join();
    // The hook refers to this test's local variables and has to be removed before they go out of
    // scope.
    SPTDisplayManager::setBetweenStoreAndSendForTests(nullptr);
    auto sent = cursorMessages();
    ASSERT_EQ(sent.size(), 2u);
    // Stored frame and last message must agree. Were messages sent outside the lock, the zero
    // frame could leave first and {5, 6, 7, 8} last, showing a cursor that the manager holds as
    // cleared.
    EXPECT_EQ(dm().currentCursorFrame(), SPTRect{});
    EXPECT_EQ(sent[0].payload.getString("frame"), "{{5, 6}, {7, 8}}");
    EXPECT_EQ(sent[1].payload.getString("frame"), "{{0, 0}, {0, 0}}");
}

TEST_F(SPTDisplayManagerTest, AnElementRequestUnderWayAtShutdownDoesNotShowTheCursorAgain) {
    dm().setCursorFrame(SPTRect{1, 2, 3, 4});
    // The element request has passed its first check and is reading the element when shutdown comes.
    std::promise<void> reading, release;
    // A shared future can be copied, so the lambda can hold its own and stay copyable itself,
    // which a plain future would prevent.
    auto released = release.get_future().share();
    SPTDisplayManager::setElementInfoProvider(
        [&reading, released](const std::shared_ptr<SPTElement>&) -> std::optional<SPTCursorElementInfo> {
            // Setting a promise twice throws, so this provider can serve one request only.
            reading.set_value();
            released.wait();
            SPTCursorElementInfo info;
            info.frame = SPTRect{5, 6, 7, 8};
            return info;
        });
    dm().setCursorFrameForElement(element({5, 6, 7, 8}));
    reading.get_future().wait();
    // The provider is still blocked here and is released on the next line. Shutdown must therefore
    // return without waiting for the running request, or the test would hang.
    dm().shutdown();
    release.set_value();
    ASSERT_TRUE(dm().waitUntilIdle());
    auto sent = cursorMessages();
    // One message for the first frame and one for the clearing at shutdown. A third would be the
    // late element request putting the cursor back.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].payload.getString("frame"), "{{0, 0}, {0, 0}}");
    EXPECT_EQ(dm().currentCursorFrame(), SPTRect{});
}

// With no connection to be had, setting the caption text and restarting must still return normally
// and leave the link unconnected.
TEST_F(SPTDisplayManagerTest, TheShellLinkNeverConnects) {
    EXPECT_EQ(SPTLeapdeckConnection::defaultConnection(), nullptr);
    SPTLeapdeckConnection::setLeapdeckCaptionPanelText("x");
    SPTLeapdeckConnection::restartConnection();
    EXPECT_FALSE(SPTLeapdeckConnection::isConnected());
}

TEST_F(SPTDisplayManagerTest, InspectorModeShowsNoElementCursor) {
    ax::AXPreferences::setInspectorModeEnabled(true);
    dm().setCursorFrameForElement(element({5, 6, 7, 8}));
    ASSERT_TRUE(dm().waitUntilIdle());
    EXPECT_TRUE(cursorMessages().empty());
    // The mode is looked up for each request: the same manager, with no reset in between, shows
    // the next element.
    ax::AXPreferences::setInspectorModeEnabled(false);
    dm().setCursorFrameForElement(element({5, 6, 7, 8}));
    ASSERT_TRUE(dm().waitUntilIdle());
    EXPECT_EQ(cursorMessages().size(), 1u);
}
