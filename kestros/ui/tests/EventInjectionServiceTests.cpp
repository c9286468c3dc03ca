#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "kestros/log/Sink.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/ui/EventInjectionService.h"
#include "kestros/ui/PressForce.h"
#include "kestros/ui/PasscodeServices.h"
#include "kestros/ui/ViewController.h"
#include "kestros/ui/Window.h"

namespace kestros::ui {
namespace {

using namespace kestros::qpc;
using namespace std::chrono_literals;

class TouchView : public View {
public:
    explicit TouchView(const Rect& f) : View(f) {}
    void touchesBegan(const std::vector<Touch>& t) override { note("began", t); }
    void touchesMoved(const std::vector<Touch>& t) override { note("moved", t); }
    void touchesEnded(const std::vector<Touch>& t) override { note("ended", t); }
    void touchesCancelled(const std::vector<Touch>& t) override { note("cancelled", t); }
    void note(const char* what, const std::vector<Touch>& t) {
        for (auto& touch : t)
            seen.push_back(std::string(what) + " " + std::to_string(int(touch.location.x)) + "," +
                           std::to_string(int(touch.location.y)));
    }
    std::vector<std::string> seen;
};

class InputController : public ViewController {
public:
    bool crownRotated(const CrownEvent& e) override {
        deltas.push_back(e.delta);
        return true;
    }
    bool buttonEvent(const ButtonEvent& e) override {
        buttons.push_back(int(e.type));
        return true;
    }
    std::vector<double> deltas;
    std::vector<int> buttons;
};

class EventInjectionServiceTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        qpc::testing::useInProcessTransport(true);
        controller = makeViewController<InputController>();
        // Off the screen's origin: touches arrive in the window's own coordinates.
        window = Window::create(Rect{0, 40, 312, 350});
        window->setRootViewController(controller);
        view = makeView<TouchView>(Rect{0, 0, 312, 350});
        controller->view()->addSubview(view);
        window->makeKeyAndVisible();
        drain();
    }
    void TearDown() override {
        EventInjectionService::stop();
        window.reset();
        DeviceTest::TearDown();
    }
    // Opens a client with the given entitlement and sends message; the reply lands in *reply.
    qpc_connection_t send(qpc_object_t message, qpc_object_t* reply, bool entitled = true,
                          const std::string& service = kEventInjectionServiceName) {
        auto identity = qpc::testing::selfIdentity();
        identity.entitlements = plist::Value::dictionary({{kEventInjectionEntitlement, plist::Value(entitled)}});
        qpc::testing::setNextClientIdentity(identity);
        auto c = qpc_connection_create_mach_service(service.c_str(), nullptr, 0);
        qpc_connection_set_event_handler(c, [](qpc_object_t) {});
        qpc_connection_resume(c);
        qpc_connection_send_message_with_reply(c, message, nullptr, [reply](qpc_object_t r) { *reply = r; });
        return c;
    }
    static qpc_object_t step(const char* phase, double x, double y, double delay = 0) {
        auto s = qpc_dictionary_create();
        qpc_dictionary_set_string(s, "phase", phase);
        qpc_dictionary_set_double(s, "x", x);
        qpc_dictionary_set_double(s, "y", y);
        if (delay > 0) qpc_dictionary_set_double(s, "delay", delay);
        return s;
    }
    static qpc_object_t touch(std::vector<qpc_object_t> steps) {
        auto m = qpc_dictionary_create();
        qpc_dictionary_set_string(m, "kind", "touch");
        auto a = qpc_array_create();
        for (auto& s : steps) qpc_array_append_value(a, s);
        qpc_dictionary_set_value(m, "steps", a);
        return m;
    }
    static qpc_object_t button(int64_t buttons, int64_t type) {
        auto m = qpc_dictionary_create();
        qpc_dictionary_set_string(m, "kind", "button");
        qpc_dictionary_set_int64(m, "buttons", buttons);
        qpc_dictionary_set_int64(m, "type", type);
        return m;
    }
    static qpc_object_t crown(double delta) {
        auto m = qpc_dictionary_create();
        qpc_dictionary_set_string(m, "kind", "crown");
        qpc_dictionary_set_double(m, "delta", delta);
        return m;
    }
    static std::string error(const qpc_object_t& reply) {
        if (!reply || qpc_get_type(reply) != QPC_TYPE_DICTIONARY) return "<no reply>";
        const char* e = qpc_dictionary_get_string(reply, "error");
        return e ? e : "";
    }

    std::shared_ptr<InputController> controller;
    WindowPtr window;
    std::shared_ptr<TouchView> view;
};

TEST_F(EventInjectionServiceTest, ATouchSequenceReachesTheKeyWindowOnItsDelaysAndIsAnsweredAfterItsLastStep) {
    ASSERT_TRUE(EventInjectionService::start().ok());
    qpc_object_t reply;
    auto c = send(touch({step("began", 100, 140), step("moved", 120, 150, 0.2), step("ended", 120, 150, 0.6)}), &reply);
    drain();
    // Screen (100, 140) is window (100, 100).
    EXPECT_EQ(view->seen, (std::vector<std::string>{"began 100,100"}));
    EXPECT_FALSE(reply) << "answered before the sequence ended";
    advance(200ms);
    EXPECT_EQ(view->seen.size(), 2u);
    EXPECT_FALSE(reply);
    advance(600ms);
    EXPECT_EQ(view->seen, (std::vector<std::string>{"began 100,100", "moved 120,110", "ended 120,110"}));
    EXPECT_EQ(error(reply), "");
    EXPECT_TRUE(qpc_dictionary_get_bool(reply, "ok"));
    qpc_connection_cancel(c);
    drain();
}

TEST_F(EventInjectionServiceTest, AFingerPressingIntoTheScreenReachesThePressForceRecogniser) {
    ASSERT_TRUE(EventInjectionService::start().ok());
    auto recognizer = makeGesture<QUASSTapGestureRecognizer>();
    view->addGestureRecognizer(recognizer);
    auto animator = QUASSAnimator::initWithQUASSGestureRecognizer(recognizer);
    std::vector<std::string> heard;
    animator->setBeginHandler([&] { heard.push_back("begin"); });
    animator->setEndHandler([&](bool completed) { heard.push_back(completed ? "completed" : "not completed"); });
    auto pressed = [](double force, double delay) {
        auto s = step("moved", 100, 140, delay);
        qpc_dictionary_set_double(s, "force", force);
        return s;
    };
    qpc_object_t reply;
    auto c = send(touch({step("began", 100, 140), pressed(0.5, 0.05), pressed(1, 0.05), step("ended", 100, 140, 0.05)}), &reply);
    advance(200ms);
    EXPECT_EQ(error(reply), "");
    EXPECT_EQ(heard, (std::vector<std::string>{"begin", "completed"}));
    qpc_connection_cancel(c);
    drain();
}

TEST_F(EventInjectionServiceTest, ACallerWithoutTheEntitlementIsRefusedAndLogged) {
    auto log = log::CaptureSink::install();
    int handled = 0;
    ASSERT_TRUE(EventInjectionService::start([&](const plist::Value&) { return ++handled, false; }).ok());
    for (auto& m : {touch({step("began", 10, 50), step("ended", 10, 50)}), button(1, 2), crown(0.1)}) {
        qpc_object_t reply;
        auto c = send(m, &reply, false);
        drain();
        EXPECT_EQ(error(reply), "not entitled");
        qpc_connection_cancel(c);
        drain();
    }
    EXPECT_EQ(handled, 0);
    EXPECT_TRUE(view->seen.empty());
    EXPECT_TRUE(controller->deltas.empty());
    EXPECT_TRUE(log->contains("EventInjectionService: refusing pid"));
    EXPECT_TRUE(log->contains("com.quillon.kestros.ui.event-injection"));
    log->uninstall();
}

TEST_F(EventInjectionServiceTest, TheApplicationsHandlerSeesTheHardwareEventFirstAndWhatItLeavesGoesToTheKeyWindow) {
    std::vector<plist::Value> events;
    bool consume = true;
    ASSERT_TRUE(EventInjectionService::start([&](const plist::Value& e) {
                    events.push_back(e);
                    return consume;
                }).ok());
    auto m = button(0x20000, 2);
    qpc_dictionary_set_int64(m, "firstDownTime", 7000);
    qpc_dictionary_set_int64(m, "lastUpTime", 9000);
    qpc_object_t reply;
    auto c = send(m, &reply);
    drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].get("EventType")->stringValue(), "Button");
    EXPECT_EQ(events[0].get("Buttons")->asInt64(), 0x20000);
    EXPECT_EQ(events[0].get("ButtonEventType")->asInt64(), 2);
    EXPECT_EQ(events[0].get("FirstDownTime")->asInt64(), 7000);
    EXPECT_EQ(events[0].get("LastUpTime")->asInt64(), 9000);
    EXPECT_TRUE(qpc_dictionary_get_bool(reply, "handled"));
    EXPECT_TRUE(controller->buttons.empty()) << "consumed by the application";

    // Left by the application: crown steps and button transitions reach the key window.
    consume = false;
    events.clear();
    qpc_object_t crownReply, downReply;
    auto c2 = send(crown(0.25), &crownReply);
    auto c3 = send(button(1, 0), &downReply);
    drain();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].get("EventType")->stringValue(), "Wheel");
    EXPECT_DOUBLE_EQ(events[0].get("Delta")->asDouble(), 0.25);
    EXPECT_EQ(controller->deltas, (std::vector<double>{0.25}));
    EXPECT_TRUE(qpc_dictionary_get_bool(crownReply, "handled"));
    EXPECT_EQ(controller->buttons, (std::vector<int>{int(ButtonEventType::Down)}));
    for (auto& x : {c, c2, c3}) qpc_connection_cancel(x);
    drain();
}

TEST_F(EventInjectionServiceTest, MalformedRequestsAreAnsweredWithAnErrorAndDeliverNothing) {
    int handled = 0;
    ASSERT_TRUE(EventInjectionService::start([&](const plist::Value&) { return ++handled, false; }).ok());
    auto unknown = qpc_dictionary_create();
    qpc_dictionary_set_string(unknown, "kind", "mouse");
    auto noPoint = qpc_dictionary_create();
    qpc_dictionary_set_string(noPoint, "phase", "began");
    auto hardPress = step("began", 1, 1);
    qpc_dictionary_set_double(hardPress, "force", 1.5);
    auto wordPress = step("began", 1, 1);
    qpc_dictionary_set_string(wordPress, "force", "hard");
    auto stringSteps = touch({});
    qpc_dictionary_set_string(stringSteps, "steps", "began");
    struct Case {
        const char* name;
        qpc_object_t message;
        const char* error;
    };
    const Case cases[] = {
        {"no kind", qpc_dictionary_create(), "unknown kind of event"},
        {"unknown kind", unknown, "unknown kind of event"},
        {"no steps", touch({}), "a touch needs 1 to 256 steps"},
        {"steps not a list", stringSteps, "a touch needs 1 to 256 steps"},
        {"unknown phase", touch({step("hover", 1, 1)}), "a touch step's phase must be began, moved, ended or cancelled"},
        {"no point", touch({step("began", 1, 1), noPoint}), "a touch step needs a point x, y"},
        {"far point", touch({step("began", 1e9, 1)}), "a touch step needs a point x, y"},
        {"long delay", touch({step("began", 1, 1, 11)}), "a step's delay must be 0 to 10 seconds"},
        {"force above full", touch({hardPress}), "a step's force must be 0 to 1"},
        {"force not a number", touch({wordPress}), "a step's force must be 0 to 1"},
        {"no buttons", button(0, 2), "a button event needs its buttons"},
        {"bad button type", button(1, 7), "a button event's type must be 0 to 6"},
        {"no crown delta", crown(0), "a crown step needs a delta of up to 10 revolutions"},
        {"huge crown delta", crown(50), "a crown step needs a delta of up to 10 revolutions"},
    };
    for (const auto& k : cases) {
        qpc_object_t reply;
        auto c = send(k.message, &reply);
        drain();
        EXPECT_EQ(error(reply), k.error) << k.name;
        qpc_connection_cancel(c);
        drain();
    }
    EXPECT_EQ(handled, 0);
    EXPECT_TRUE(view->seen.empty()) << "a bad step drops the whole sequence";
}

TEST_F(EventInjectionServiceTest, WithoutAKeyWindowTheCallerHearsSo) {
    ASSERT_TRUE(EventInjectionService::start().ok());
    window.reset();
    drain();
    ASSERT_FALSE(Window::keyWindow());
    qpc_object_t reply;
    auto c = send(crown(0.1), &reply);
    drain();
    EXPECT_EQ(error(reply), "no key window");
    qpc_connection_cancel(c);
    drain();
}

// Typing reaches the passcode entry that takes it, whichever window is key, and is never logged.
TEST_F(EventInjectionServiceTest, TypingGoesToTheFrontmostPasscodeEntry) {
    ASSERT_TRUE(EventInjectionService::start().ok());
    auto keys = [](const std::string& text) {
        auto m = qpc_dictionary_create();
        qpc_dictionary_set_string(m, "kind", "keys");
        qpc_dictionary_set_string(m, "text", text.c_str());
        return m;
    };
    qpc_object_t reply;
    auto c = send(keys("5551"), &reply);
    drain();
    EXPECT_EQ(error(reply), "no passcode entry");
    EXPECT_EQ(EventInjectionService::checkRequest(keys(std::string(65, '1'))), "typing needs a text of 1 to 64 bytes");

    security::keybag::setKeyDerivationRounds(100);
    ASSERT_TRUE(security::keybag::setPasscode("5551").ok());
    struct Delegate : WUISPasscodeViewControllerDelegate {
        std::vector<bool> completions;
        void passcodeViewControllerDidComplete(WUISPasscodeViewController&, bool ok) override { completions.push_back(ok); }
    };
    auto delegate = std::make_shared<Delegate>();
    auto entry = WUISPasscodeViewController::create(0);
    ASSERT_TRUE(entry);
    entry->setDelegate(delegate);
    entry->takeTyping();
    for (const char* text : {"0000", "5551"}) {
        reply = nullptr;
        qpc_connection_cancel(c);
        c = send(keys(text), &reply);
        drain();
        EXPECT_EQ(error(reply), "") << text;
    }
    EXPECT_EQ(delegate->completions, std::vector<bool>{true}) << "a wrong passcode only resets the entry";
    EXPECT_EQ(entry->resets(), 1);
    EXPECT_FALSE(logs().contains("5551"));
    qpc_connection_cancel(c);
    drain();
}

TEST_F(EventInjectionServiceTest, AnApplicationTakesItsEventsUnderItsOwnName) {
    EXPECT_EQ(eventInjectionServiceNameForApplication("com.quillon.PeltoMaps"), "com.quillon.PeltoMaps.event-injection");
    for (const char* bad : {"", ".x", "a b", "a/b"}) EXPECT_EQ(eventInjectionServiceNameForApplication(bad), "") << bad;

    const std::string own = eventInjectionServiceNameForApplication("com.quillon.PeltoMaps");
    ASSERT_TRUE(EventInjectionService::start(nullptr, own).ok());
    EXPECT_EQ(EventInjectionService::serviceName(), own);
    qpc_object_t reply;
    auto c = send(touch({step("began", 100, 140), step("ended", 100, 140)}), &reply, true, own);
    drain();
    EXPECT_EQ(error(reply), "");
    EXPECT_EQ(view->seen, (std::vector<std::string>{"began 100,100", "ended 100,100"}));
    qpc_connection_cancel(c);
    drain();

    qpc_object_t refused;
    c = send(button(1, 2), &refused, false, own);
    drain();
    EXPECT_EQ(error(refused), "not entitled");
    qpc_connection_cancel(c);
    drain();
    EventInjectionService::stop();
    EXPECT_EQ(EventInjectionService::serviceName(), "");
}

}  // namespace
}  // namespace kestros::ui
