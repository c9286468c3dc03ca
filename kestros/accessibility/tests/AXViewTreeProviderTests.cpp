/*
 * Puts a small on-screen view tree behind an AXViewTreeProvider and checks what a screen reader
 * would learn from it. The main fixture registers the provider under one pid, then builds the
 * tree. Tests ask questions either straight to the provider by element id or through AXUIElement
 * proxies that carry the pid. The threaded fixture instead calls an unregistered provider from a
 * second thread, once with the main run loop turning and once with it blocked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kestros/accessibility/AXConstants.h"
#include "kestros/accessibility/AXUIElement.h"
#include "kestros/accessibility/AXViewTreeProvider.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/ButtonView.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/View.h"
#include "kestros/ui/Window.h"

namespace kestros::accessibility {
namespace {

// The provider's info, the element references and the unregister call must all carry this same
// pid, or the proxies would not meet the provider.
constexpr int32_t kPid = 40077;

// A window at (0, 20) on the screen: a title label, a group holding two overlapping buttons (the
// later draws over the earlier) and a hidden label.
struct Tree {
    ui::WindowPtr window;
    std::shared_ptr<ui::Label> title, hidden;
    std::shared_ptr<ui::ButtonView> under, over;
    ui::ViewPtr group;

    // Frames are relative to the parent view. Inside the group, one button spans x 0 to 100 and
    // the other 60 to 150, so they share x 60 to 100. The hit tests and the taps depend on these
    // numbers.
    static Tree make() {
        Tree t;
        t.window = ui::Window::create(ui::Rect(0, 20, 156, 175));
        t.title = ui::Label::create(ui::Rect(0, 0, 156, 30), "Clock");
        t.group = ui::View::create(ui::Rect(0, 40, 156, 100));
        t.under = ui::ButtonView::create(ui::Rect(0, 0, 100, 50), "Under");
        // The buttons are marked as elements explicitly; the labels are not, yet the title still
        // shows up in the reading order. The group is left unmarked and is not expected there.
        t.under->setIsAccessibilityElement(true);
        t.over = ui::ButtonView::create(ui::Rect(60, 0, 90, 50), "Over");
        t.over->setIsAccessibilityElement(true);
        t.hidden = ui::Label::create(ui::Rect(0, 150, 156, 20), "Hidden");
        t.hidden->setHidden(true);
        t.window->addSubview(t.title);
        t.window->addSubview(t.group);
        t.group->addSubview(t.under);
        t.group->addSubview(t.over);
        t.window->addSubview(t.hidden);
        t.window->makeKeyAndVisible();
        return t;
    }
};

class AXViewTreeProviderTest : public testing::DeviceTest {
protected:
    // The provider is created and registered before a view exists, so it has to find the tree when
    // it is asked.
    void SetUp() override {
        DeviceTest::SetUp();
        provider = AXViewTreeProvider::create(AXApplicationInfo{kPid, "com.kestros.test.views", "Views", {}});
        registerInProcessApplication(provider->info(), provider);
        tree = Tree::make();
    }
    // Undone in reverse: the pid is unregistered while the provider is still held, and the views
    // are released before the base fixture tears down.
    void TearDown() override {
        unregisterInProcessApplication(kPid);
        tree = Tree{};
        provider.reset();
        DeviceTest::TearDown();
    }
    // Pairs an id with the registered pid, so a question to the proxy takes the registered route
    // instead of a direct provider call.
    AXUIElementPtr element(uint64_t id) { return AXUIElement::create(AXElementRef{kPid, id}); }
    AXViewTreeProviderPtr provider;
    Tree tree;
};

TEST_F(AXViewTreeProviderTest, ElementsAnswerLabelsFramesTraitsAndValues) {
    auto title = element(provider->elementForView(tree.title));
    EXPECT_EQ(title->stringForAttribute(kAXLabelAttribute), "Clock");
    EXPECT_EQ(title->stringForAttribute(kAXValueAttribute), "Clock");
    EXPECT_EQ(title->unsignedForAttribute(kAXTraitsAttribute), 0u);
    // Screen coordinates: the window's origin is added.
    EXPECT_EQ(title->rectForAttribute(kAXFrameAttribute), (AXRect{0, 20, 156, 30}));
    auto over = element(provider->elementForView(tree.over));
    EXPECT_EQ(over->stringForAttribute(kAXLabelAttribute), "Over");
    // Every ancestor's origin counts: x is 0 + 0 + 60, and y is 20 for the window, 40 for the
    // group and 0 for the button, giving (60, 60).
    EXPECT_EQ(over->rectForAttribute(kAXFrameAttribute), (AXRect{60, 60, 90, 50}));
    EXPECT_EQ(over->unsignedForAttribute(kAXTraitsAttribute), kAXTraitButton);
    // A button has no value at all: the answer is an empty optional, where the title label repeats
    // its text.
    EXPECT_FALSE(over->stringForAttribute(kAXValueAttribute));
    // The same view keeps its id.
    EXPECT_EQ(provider->elementForView(tree.over), over->elementID());
    // The application element answers what a fixture's does.
    auto app = AXUIElement::application(kPid);
    EXPECT_EQ(app->stringForAttribute(kAXLabelAttribute), "Views");
    EXPECT_EQ(app->stringForAttribute(kAXBundleIdentifierAttribute), "com.kestros.test.views");
    EXPECT_EQ(app->uiElementForAttribute(kAXFirstElementInApplicationAttribute)->elementID(), title->elementID());
    // The hidden label was added after the group but is skipped, so the later button is the last
    // element.
    EXPECT_EQ(app->uiElementForAttribute(kAXLastContainedElementAttribute)->elementID(), over->elementID());
}

TEST_F(AXViewTreeProviderTest, ReadingOrderFollowsTheVisibleTreeFrontWindowFirst) {
    const uint64_t title = provider->elementForView(tree.title), under = provider->elementForView(tree.under),
                   over = provider->elementForView(tree.over);
    // Id 0 starts ahead of the first element, and the count is only a ceiling: ten are asked for
    // and three come back. The group and the hidden label are left out.
    EXPECT_EQ(provider->nextElements(0, 10, true), (std::vector<uint64_t>{title, under, over}));
    EXPECT_EQ(provider->nextElements(title, 1, true), (std::vector<uint64_t>{under}));
    // Going backwards lists the nearest element first, and the starting element itself is not
    // included.
    EXPECT_EQ(provider->nextElements(over, 5, false), (std::vector<uint64_t>{under, title}));
    // The order does not wrap round after the last element.
    EXPECT_TRUE(provider->nextElements(over, 5, true).empty());
    // A window shown above comes first.
    auto alert = ui::Window::create(ui::Rect(0, 0, 156, 40));
    alert->setLevel(ui::WindowLevel::kAlert);
    auto message = ui::Label::create(ui::Rect(0, 0, 156, 40), "Alert");
    alert->addSubview(message);
    alert->makeKeyAndVisible();
    const uint64_t m = provider->elementForView(message);
    // The alert window was created last but is read first; the count of 2 then reaches just the
    // first element of the window below.
    EXPECT_EQ(provider->nextElements(0, 2, true), (std::vector<uint64_t>{m, title}));
}

TEST_F(AXViewTreeProviderTest, AHitTestAnswersTheTopmostAccessibleElement) {
    // Both buttons hold the screen's (75, 80); the later one draws over the earlier.
    EXPECT_EQ(provider->hitTest(AXPoint{75, 80}, 0), provider->elementForView(tree.over));
    // On the screen the buttons cover y 60 to 110. At x 25 only the earlier one is present, since
    // the later starts at x 60.
    EXPECT_EQ(provider->hitTest(AXPoint{25, 80}, 0), provider->elementForView(tree.under));
    // A non-zero second argument confines the search to that element, so the covered button is
    // found although another is drawn over it.
    EXPECT_EQ(provider->hitTest(AXPoint{75, 80}, provider->elementForView(tree.under)), provider->elementForView(tree.under));
    // The hidden label is no element; outside every element there is none.
    EXPECT_FALSE(provider->hitTest(AXPoint{10, 180}, 0));
    // Through the proxies of another reader in this process.
    auto hit = AXUIElement::uiElementAtCoordinate(AXPoint{10, 25});
    ASSERT_TRUE(hit);
    // The lookup was given a point and no pid, so the hit also shows that the registered
    // application was searched.
    EXPECT_EQ(hit->pid(), kPid);
    EXPECT_EQ(hit->elementID(), provider->elementForView(tree.title));
}

TEST_F(AXViewTreeProviderTest, ARemovedViewIsNoElementAnyMore) {
    const uint64_t under = provider->elementForView(tree.under);
    auto e = element(under);
    EXPECT_TRUE(e->isValid());
    // The test still holds the button, so what ends the id is leaving the tree and not the view's
    // destruction.
    tree.under->removeFromSuperview();
    EXPECT_FALSE(provider->isValid(under));
    EXPECT_FALSE(provider->copyAttribute(under, kAXLabelAttribute));
    EXPECT_FALSE(provider->performAction(under, kAXActivateAction, plist::Value()));
    // Gone for good: a new view at the old address never takes its id.
    tree.under.reset();
    auto again = ui::ButtonView::create(ui::Rect(0, 0, 100, 50), "Again");
    again->setIsAccessibilityElement(true);
    tree.group->insertSubview(again, 0);
    EXPECT_NE(provider->elementForView(again), under);
    EXPECT_FALSE(provider->isValid(under));
}

TEST_F(AXViewTreeProviderTest, ActivatingTapsTheElementsCentre) {
    int overTaps = 0, underTaps = 0;
    // Both actions capture local counters by reference, so the taps have to arrive before the test
    // returns.
    tree.over->addAction([&](ui::ButtonView&) { ++overTaps; });
    tree.under->addAction([&](ui::ButtonView&) { ++underTaps; });
    EXPECT_TRUE(element(provider->elementForView(tree.over))->performAXAction(kAXActivateAction));
    // Lets queued work run before the counter is read.
    drain();
    EXPECT_EQ(overTaps, 1);
    // The centre of the one under is not covered: it gets the tap.
    EXPECT_TRUE(provider->performAction(provider->elementForView(tree.under), kAXActivateAction, plist::Value()));
    drain();
    EXPECT_EQ(underTaps, 1);
    EXPECT_EQ(overTaps, 1);
    // A button does not take the increment action, and the refusal is reported as false.
    EXPECT_FALSE(provider->performAction(provider->elementForView(tree.over), kAXIncrementAction, plist::Value()));
}

TEST_F(AXViewTreeProviderTest, WindowContextsConvertToTheScreen) {
    const uint32_t context = tree.window->contextID();
    // With true the window's origin (0, 20) is added, so y goes from 5 to 25; with false it is
    // subtracted again.
    EXPECT_EQ(provider->convertPoint(AXPoint{5, 5}, context, true), (AXPoint{5, 25}));
    EXPECT_EQ(provider->convertPoint(AXPoint{5, 25}, context, false), (AXPoint{5, 5}));
    // An unknown context gives no point, not the input unchanged.
    EXPECT_FALSE(provider->convertPoint(AXPoint{5, 5}, context + 1000, true));
}

class AXViewTreeProviderThreadTest : public testing::ThreadedDeviceTest {};

// A label that notes a read off the main thread (the toolkit is main-thread only).
class MainThreadLabel : public ui::Label {
public:
    explicit MainThreadLabel(const ui::Rect& frame) : Label(frame) {}
    std::string accessibilityLabel() const override {
        // The wrong-thread read is only noted and the label still answers, so the test can tell it
        // apart from a missing label.
        if (!dispatch::mainqueue::isMainThread()) readOffMain = true;
        return Label::accessibilityLabel();
    }
    // Atomic because the write would come from the reader thread. It is static and so outlives
    // each label, which is why the test clears it first.
    static inline std::atomic<bool> readOffMain{false};
};

TEST_F(AXViewTreeProviderThreadTest, AnotherThreadIsAnsweredOnTheMainRunLoop) {
    auto provider = AXViewTreeProvider::create(AXApplicationInfo{kPid, "com.kestros.test.views", "Views", {}});
    auto tree = Tree::make();
    auto watched = ui::makeView<MainThreadLabel>(ui::Rect(0, 150, 156, 20));
    watched->setText("Watched");
    tree.window->addSubview(watched);
    MainThreadLabel::readOffMain = false;
    // The id is fetched on the main thread before the reader starts; it belongs to the watched
    // label, not to the tree's title.
    const uint64_t title = provider->elementForView(watched);
    std::optional<plist::Value> label;
    bool valid = false;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        // These plain variables are written only by the reader and read by the main thread only
        // after join(), so they need no lock.
        label = provider->copyAttribute(title, kAXLabelAttribute);
        valid = provider->isValid(title);
        done = true;
        // The empty block gives the main run loop something to handle, so it can notice the flag
        // without sitting out its slice.
        dispatch::Queue::main()->async([] {});
    });
    // The main thread serves its run loop (bounded: the reader gives up after the hop time-out).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto loop = runloop::RunLoop::main();
    // Slices of 50 ms let the flag and the deadline be checked again in between.
    while (!done && std::chrono::steady_clock::now() < deadline)
        loop->runInMode(runloop::kDefaultMode, std::chrono::milliseconds(50), true);
    // Joining before the loop would block the very thread the reader is waiting for.
    reader.join();
    ASSERT_TRUE(label);
    EXPECT_EQ(label->stringValue(), "Watched");
    EXPECT_TRUE(valid);
    EXPECT_FALSE(MainThreadLabel::readOffMain);
}

TEST_F(AXViewTreeProviderThreadTest, AMainThreadThatDoesNotServeAnswersNoneInTime) {
    // The second argument shortens the hop time-out to 50 ms, so the unanswered calls give up
    // quickly.
    auto provider = AXViewTreeProvider::create(AXApplicationInfo{kPid, "com.kestros.test.views", "Views", {}},
                                               std::chrono::milliseconds(50));
    auto tree = Tree::make();
    const uint64_t title = provider->elementForView(tree.title);
    // Both results start as the opposite of what is expected, so the reader must have overwritten
    // them for the test to pass.
    std::optional<plist::Value> label = plist::Value("unset");
    bool valid = true;
    // The main thread is busy here (joining): the reader's hop is never served.
    std::thread reader([&] {
        label = provider->copyAttribute(title, kAXLabelAttribute);
        valid = provider->isValid(title);
    });
    reader.join();
    EXPECT_FALSE(label);
    EXPECT_FALSE(valid);
    // The abandoned blocks run later and harm nothing.
    auto loop = runloop::RunLoop::main();
    // This runs while the provider, the tree and the id are still in scope, so late blocks do not
    // meet a torn-down test.
    loop->runInMode(runloop::kDefaultMode, std::chrono::milliseconds(20), true);
}

}  // namespace
}  // namespace kestros::accessibility
