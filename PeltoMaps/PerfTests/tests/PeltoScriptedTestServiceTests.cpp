#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "PeltoMaps/PerfTests/PeltoScriptedTestService.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Convert.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/NavigationController.h"
#include "kestros/ui/ViewController.h"
#include "kestros/ui/Window.h"

namespace peltomaps {
namespace {

using namespace kestros;
using kestros::plist::Value;

class ScriptedTestServiceTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        qpc::testing::useInProcessTransport(true);
        service = PeltoScriptedTestService::start(
            [this](const std::string& name, const Value& options) {
                runs.push_back(name);
                lastOptions = options;
                return name.rfind("jump", 0) == 0;
            },
            [this] { return reports; }, [this] { return visible; });
        ASSERT_TRUE(service->isServing());
    }
    void TearDown() override {
        for (auto& c : clients) qpc::qpc_connection_cancel(c);
        clients.clear();
        service.reset();
        drain();
        DeviceTest::TearDown();
    }
    qpc::qpc_connection_t connect(std::optional<Value> entitlement) {
        qpc::PeerIdentity id = qpc::testing::selfIdentity();
        id.entitlements = entitlement ? Value::dictionary({{kPeltoScriptedTestServiceEntitlement, *entitlement}})
                                      : Value::dictionary({});
        qpc::testing::setNextClientIdentity(id);
        auto c = qpc::qpc_connection_create_mach_service(kPeltoScriptedTestServiceName, dispatch::Queue::main(), 0);
        qpc::qpc_connection_set_event_handler(c, [](qpc::qpc_object_t) {});
        qpc::qpc_connection_resume(c);
        clients.push_back(c);
        return c;
    }
    // The reply as a dictionary, or none when the connection was refused.
    std::optional<Value> send(const qpc::qpc_connection_t& c, const Value& message) {
        std::optional<Value> got;
        qpc::qpc_connection_send_message_with_reply(c, qpc::fromPlist(message), dispatch::Queue::main(),
                                                    [&got](qpc::qpc_object_t reply) {
                                                        if (!reply || qpc::qpc_get_type(reply) != qpc::QPC_TYPE_DICTIONARY) return;
                                                        if (auto v = qpc::toPlist(reply)) got = *v;
                                                    });
        drain();
        return got;
    }

    std::shared_ptr<PeltoScriptedTestService> service;
    std::vector<qpc::qpc_connection_t> clients;
    std::vector<std::string> runs;
    Value lastOptions;
    std::vector<std::string> reports{"started jumpX", "finished jumpX {}"};
    PeltoVisiblePage visible{"PlaceCardViewController", "Cafe Ruska", {"Cafe Ruska", "35 min"}};
};

TEST_F(ScriptedTestServiceTest, EntitledClientsRunTestsAndReadTheReports) {
    auto c = connect(Value(true));
    const Value options = Value::dictionary({{"latitude", Value(60.0)}});
    auto reply = send(c, Value::dictionary({{"request", Value("run")}, {"test", Value("jumpX")}, {"options", options}}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->getBool("accepted"), std::optional<bool>(true));
    EXPECT_EQ(runs, std::vector<std::string>{"jumpX"});
    EXPECT_EQ(lastOptions.getDouble("latitude"), std::optional<double>(60.0));

    reply = send(c, Value::dictionary({{"request", Value("run")}, {"test", Value("Pan")}}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->getBool("accepted"), std::optional<bool>(false));

    reply = send(c, Value::dictionary({{"request", Value("reports")}}));
    ASSERT_TRUE(reply);
    const auto list = reply->getArray("reports");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ(list->getString(size_t(0)), std::optional<std::string>("started jumpX"));
}

TEST_F(ScriptedTestServiceTest, EntitledClientsReadTheTopPagesTexts) {
    auto c = connect(Value(true));
    auto reply = send(c, Value::dictionary({{"request", Value("labels")}}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->getString("page"), std::optional<std::string>("PlaceCardViewController"));
    EXPECT_EQ(reply->getString("title"), std::optional<std::string>("Cafe Ruska"));
    const auto list = reply->getArray("labels");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ(list->getString(size_t(0)), std::optional<std::string>("Cafe Ruska"));
    EXPECT_EQ(list->getString(size_t(1)), std::optional<std::string>("35 min"));
    EXPECT_TRUE(runs.empty());
}

// The page on top of a navigation controller, under what is presented over it; of its labels the
// ones on screen, as they read, and none that is hidden, transparent, empty or scrolled away.
TEST_F(ScriptedTestServiceTest, TheVisiblePageIsTheTopPageAndItsLabelsOnScreen) {
    using namespace kestros::ui;
    auto window = Window::create(Rect{0, 0, 156, 195});
    auto below = makeViewController<ViewController>();
    auto top = makeViewController<ViewController>();
    top->setTitle("top");
    auto nav = NavigationController::create(below);
    nav->pushViewController(top, false);
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    below->view()->addSubview(Label::create(Rect{0, 0, 100, 20}, "under the top page"));
    auto page = top->view();
    page->setFrame(Rect{0, 0, 156, 195});
    struct Placed {
        Rect frame;
        const char* text;
        bool hidden = false;
        double alpha = 1;
    };
    const Placed labels[] = {
        {{80, 100, 60, 20}, "right"},     {{5, 100, 60, 20}, "left"},  {{5, 10, 100, 20}, "first"},
        {{5, 40, 100, 20}, "hidden", true}, {{5, 60, 100, 20}, "faded", false, 0.0},
        {{5, 400, 100, 20}, "below the screen"}, {{5, 130, 100, 20}, ""},
    };
    for (const auto& l : labels) {
        auto label = Label::create(l.frame, l.text);
        label->setHidden(l.hidden);
        label->setAlpha(l.alpha);
        page->addSubview(label);
    }
    auto hiddenGroup = View::create(Rect{0, 150, 156, 40});
    hiddenGroup->setHidden(true);
    hiddenGroup->addSubview(Label::create(Rect{0, 0, 100, 20}, "inside a hidden view"));
    page->addSubview(hiddenGroup);
    auto group = View::create(Rect{0, 170, 156, 20});
    group->addSubview(Label::create(Rect{10, 0, 100, 20}, "nested"));
    page->addSubview(group);

    PeltoVisiblePage visible = PeltoVisiblePageOfWindow(window);
    EXPECT_EQ(visible.page, "ViewController");
    EXPECT_EQ(visible.title, "top");
    EXPECT_EQ(visible.labels, (std::vector<std::string>{"first", "left", "right", "nested"}));

    auto alert = makeViewController<ViewController>();
    nav->presentViewController(alert, false);
    alert->view()->addSubview(Label::create(Rect{5, 5, 100, 20}, "alert"));
    EXPECT_EQ(PeltoVisiblePageOfWindow(window).labels, std::vector<std::string>{"alert"});
    EXPECT_TRUE(PeltoVisiblePageOfWindow(nullptr).labels.empty());
}

TEST_F(ScriptedTestServiceTest, BadRequestsAreAnsweredWithAnErrorAndRunNothing) {
    auto c = connect(Value(true));
    const Value cases[] = {
        Value::dictionary({{"request", Value("run")}}),
        Value::dictionary({{"request", Value("run")}, {"test", Value("")}}),
        Value::dictionary({{"request", Value("run")}, {"test", Value(std::string(300, 'j'))}}),
        Value::dictionary({{"request", Value("erase")}, {"test", Value("jumpX")}}),
        Value::dictionary({{"test", Value("jumpX")}}),
    };
    for (const auto& message : cases) {
        auto reply = send(c, message);
        ASSERT_TRUE(reply);
        EXPECT_TRUE(reply->getString("error"));
    }
    EXPECT_TRUE(runs.empty());
}

TEST_F(ScriptedTestServiceTest, ClientsWithoutTheEntitlementAreRefused) {
    for (const auto& entitlement : std::vector<std::optional<Value>>{std::nullopt, Value(false), Value("true")}) {
        logs().clear();
        auto c = connect(entitlement);
        EXPECT_FALSE(send(c, Value::dictionary({{"request", Value("run")}, {"test", Value("jumpX")}})));
        EXPECT_TRUE(logs().contains("Refusing scripted-test client"));
        EXPECT_FALSE(send(connect(entitlement), Value::dictionary({{"request", Value("labels")}})));
    }
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(service->clientCount(), 0u);
}

}  // namespace
}  // namespace peltomaps
