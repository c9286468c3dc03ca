// The status-overlay service in process: entitled clients only, the most recent acquisition wins,
// only the winner's text and end count, and nothing is drawn outside an internal installation.

#include <gtest/gtest.h>

#include "Whirlex/Glances/WLXStatusIndicatorWindow.h"
#include "Whirlex/Glances/WLXStatusOverlayServer.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Window.h"

namespace whirlex {
namespace {

namespace qpc = kestros::qpc;
namespace wlx = kestros::wlx;
using kestros::plist::Value;
using I = wlx::WLXSStatusOverlayAssertionProtocol;

// Runs the overlay server and its clients in one process over an in-process transport. connect
// gives the next client a chosen entitlement, acquire and set send it requests and drain the
// queues so that the effect is in place on return, and shown reads the resulting text back from
// the overlay's window. The tests use these to check who is served, which of two clients wins, how
// the window is laid out and when it is not created. The last test needs no server and checks the
// indicator window alone.
class StatusOverlayTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The transport is switched before run, so that the service starts on the in-process one
        // that the clients will use.
        qpc::testing::useInProcessTransport(true);
        kestros::device::setAnswerForTests("InternalBuild", Value(true));
        WLXStatusOverlayServer::run();
        server = WLXStatusOverlayServer::sharedServer();
    }
    // Ending the connections and draining lets the server drop its assertion while the fixture's
    // answers still hold. Tests may already have invalidated a connection, so a second invalidate
    // has to be harmless.
    void TearDown() override {
        for (auto& c : connections) c->invalidate();
        drain();
        kestros::device::clearAnswersForTests();
        DeviceTest::TearDown();
    }
    // No value gives a client with no entitlements at all, while a value is passed on unchanged,
    // whatever its type. The identity is set right before the connection is made, because it
    // applies to the next client.
    qpc::ObjectConnection::Ptr connect(std::optional<Value> entitlement) {
        auto id = qpc::testing::selfIdentity();
        id.entitlements = entitlement ? Value::dictionary({{wlx::WLXSStatusOverlayAssertionEntitlement, *entitlement}})
                                      : Value::dictionary({});
        qpc::testing::setNextClientIdentity(id);
        auto c = qpc::ObjectConnection::toService(wlx::WLXSStatusOverlayAssertionMachService);
        c->setRemoteObjectInterface(wlx::WLXSStatusOverlayAssertionInterface());
        c->resume();
        connections.push_back(c);
        return c;
    }
    // False means either a refusal or no reply at all. The reply has to arrive during drain, since
    // the callback writes to a local variable.
    bool acquire(const qpc::ObjectConnection::Ptr& c, const std::string& text) {
        std::optional<bool> answer;
        c->remoteObjectProxy<I>().call<&I::acquireWithStatusString>(text, [&](bool ok) { answer = ok; });
        drain();
        return answer.value_or(false);
    }
    void set(const qpc::ObjectConnection::Ptr& c, const std::string& text) {
        c->remoteObjectProxy<I>().call<&I::setStatusString>(text);
        drain();
    }
    // What the screen shows at the overlay's level: its text, or nothing.
    std::optional<std::string> shown() {
        // A window that was never created, is hidden or has no label as its first subview counts
        // as showing nothing. An empty label in a visible window would give an empty string
        // instead.
        auto overlay = server->statusOverlayIfCreated();
        if (!overlay || !overlay->context()) return std::nullopt;
        auto window = overlay->context();
        if (window->isHidden() || window->subviews().empty()) return std::nullopt;
        auto label = std::dynamic_pointer_cast<kestros::ui::Label>(window->subviews().front());
        return label ? std::optional<std::string>(label->text()) : std::nullopt;
    }
    std::shared_ptr<WLXStatusOverlayServer> server;
    std::vector<qpc::ObjectConnection::Ptr> connections;
};

// A missing value, false, the string "true" and the integer 1 are all refused: the value must be a
// boolean and true.
TEST_F(StatusOverlayTest, OnlyAClientWithATrueBooleanEntitlementIsServed) {
    for (std::optional<Value> e : {std::optional<Value>(), std::optional<Value>(Value(false)), std::optional<Value>(Value("true")),
                                   std::optional<Value>(Value(int64_t(1)))}) {
        auto c = connect(e);
        acquire(c, "refused");
        EXPECT_FALSE(server->activeAssertion());
    }
    EXPECT_EQ(shown(), std::nullopt);
    EXPECT_TRUE(logs().contains("Entitlement \"com.quillon.whirlex.statusoverlay\" required to show a status overlay."));
}

TEST_F(StatusOverlayTest, TheLatestAcquisitionWinsAndOnlyItsEndHidesTheText) {
    auto a = connect(Value(true));
    auto b = connect(Value(true));
    set(a, "early");
    EXPECT_EQ(shown(), std::nullopt) << "text before an acquisition reaches the server, which ignores it";
    EXPECT_TRUE(acquire(a, "Syncing"));
    EXPECT_EQ(shown(), "Syncing");
    EXPECT_TRUE(acquire(b, "Testing build"));
    EXPECT_EQ(shown(), "Testing build");
    set(a, "ignored");
    EXPECT_EQ(shown(), "Testing build") << "the earlier assertion's updates are dropped";
    set(b, "Testing build 2");
    EXPECT_EQ(shown(), "Testing build 2");
    // Ending a, which b has replaced, must leave b's text alone. Only when b ends does the overlay
    // go, and a's earlier text does not come back.
    a->invalidate();
    drain();
    EXPECT_EQ(shown(), "Testing build 2") << "the end of an assertion no longer active changes nothing";
    b->invalidate();
    drain();
    EXPECT_EQ(shown(), std::nullopt);
    EXPECT_FALSE(server->activeAssertion());
    // The overlay object outlives the last assertion: it stays created, but hidden and with its
    // text emptied.
    auto window = server->statusOverlayIfCreated();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isHidden());
    EXPECT_EQ(window->statusString(), "");
}

TEST_F(StatusOverlayTest, TheOverlayLiesAboveEverythingWithItsTextLayer) {
    auto a = connect(Value(true));
    ASSERT_TRUE(acquire(a, "Hello"));
    auto overlay = server->statusOverlayIfCreated();
    ASSERT_TRUE(overlay && overlay->context());
    EXPECT_EQ(overlay->context()->level(), 10000);
    EXPECT_FALSE(overlay->context()->isUserInteractionEnabled());
    auto screen = kestros::ui::Window::create();
    // The factor of 2 turns points into pixels: the label's 21 points are 42 pixels, and its font
    // of 16 points is 32.
    EXPECT_EQ(overlay->frame().size.width, screen->frame().size.width * 2) << "the overlay's frame is in pixels";
    auto label = std::dynamic_pointer_cast<kestros::ui::Label>(overlay->context()->subviews().front());
    ASSERT_TRUE(label);
    EXPECT_EQ(label->frame().size.height * 2, 42);
    EXPECT_EQ(label->font().size * 2, 32);
}

TEST_F(StatusOverlayTest, OutsideAnInternalInstallationTheAcquisitionIsAnsweredAndNothingShows) {
    // SetUp has already started the server with the answer true, so this change works only because
    // the server asks again later than run. The client still gets its assertion and a true reply;
    // just the window is left out.
    kestros::device::setAnswerForTests("InternalBuild", Value(false));
    auto a = connect(Value(true));
    EXPECT_TRUE(acquire(a, "Hidden"));
    EXPECT_TRUE(server->activeAssertion());
    EXPECT_FALSE(server->statusOverlayIfCreated());
    EXPECT_EQ(shown(), std::nullopt);
}

// An ordinary window becomes key first, so there is a key window to lose. The same call on the
// indicator must show it and list it among the visible windows, yet leave the key status where it
// was.
TEST(StatusIndicatorWindowTest, NeverBecomesTheKeyWindow) {
    auto normal = kestros::ui::Window::create();
    normal->makeKeyAndVisible();
    auto indicator = WLXStatusIndicatorWindow::create(kestros::ui::Rect(0, 0, 3, 3));
    indicator->makeKeyAndVisible();
    EXPECT_FALSE(indicator->isHidden());
    EXPECT_FALSE(indicator->isKeyWindow());
    EXPECT_TRUE(normal->isKeyWindow());
    auto visible = kestros::ui::Window::visibleWindows();
    EXPECT_NE(std::find(visible.begin(), visible.end(), indicator), visible.end());
}

}  // namespace
}  // namespace whirlex
