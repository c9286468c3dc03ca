/*
 * Drives the screenshot service as a client would, over a transport that stays inside the test
 * process. A test puts windows on screen, starts the service and calls request(), which poses as a
 * client with chosen entitlements, sends one message and hands back the reply. A served request
 * carries PNG bytes under "png", a refused or failed one a text under "error", and a name nobody
 * serves yields an object of the error type. The service is reached through static calls, so its
 * running state, name and request count are shared by whatever the process does with it.
 */
#include <gtest/gtest.h>

#include <optional>

#include "kestros/log/Sink.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/ScreenshotService.h"
#include "kestros/ui/Window.h"

namespace kestros::ui {
namespace {

using namespace kestros::qpc;

class ScreenshotServiceTest : public kestros::testing::DeviceTest {
protected:
    // The base fixture is set up first; the transport is then switched, so that client and service
    // both run here and drain() can carry a request through to its reply.
    void SetUp() override {
        DeviceTest::SetUp();
        qpc::testing::useInProcessTransport(true);
    }
    // Sends one request as a client whose screenshot entitlement is `entitlement` (none: a client
    // with no entitlements) and returns the reply (nullptr when none came).
    qpc_object_t request(qpc_object_t message, std::optional<plist::Value> entitlement = plist::Value(true),
                         const char* service = kScreenshotServiceName) {
        auto identity = qpc::testing::selfIdentity();
        // Leaving the key out and storing a value other than true are different cases, and both
        // can be expressed: nullopt gives an empty dictionary, anything else is stored as it
        // stands.
        identity.entitlements = entitlement ? plist::Value::dictionary({{kScreenshotEntitlement, *entitlement}})
                                            : plist::Value::dictionary({});
        // Applies to the next client, so it has to come before the connection is created.
        qpc::testing::setNextClientIdentity(identity);
        auto c = qpc_connection_create_mach_service(service, nullptr, 0);
        qpc_connection_set_event_handler(c, [](qpc_object_t) {});
        qpc_connection_resume(c);
        // Stays null unless the handler runs. The handler writes to this local by reference, so it
        // must have run, or be gone, before the function returns.
        qpc_object_t reply;
        qpc_connection_send_message_with_reply(c, message, nullptr, [&](qpc_object_t r) { reply = r; });
        // Delivers the message and the reply. Cancelling before this could lose the answer; the
        // second drain lets the cancellation finish while the captured local still exists.
        drain();
        qpc_connection_cancel(c);
        drain();
        return reply;
    }
    // Names no scale, so the service picks its own: the 156 point screen comes back 312 pixels
    // wide, which is scale 2.
    static qpc_object_t plainRequest() { return qpc_dictionary_create(); }
};

TEST_F(ScreenshotServiceTest, RepliesWithThePNGOfTheScreen) {
    auto window = Window::create();
    window->setBackgroundColor(Color{0, 0, 1, 1});
    auto box = View::create({10, 10, 20, 20});
    box->setBackgroundColor(Color{1, 0, 0, 1});
    window->addSubview(box);
    window->makeKeyAndVisible();
    ASSERT_TRUE(ScreenshotService::start().ok());
    EXPECT_TRUE(ScreenshotService::isRunning());
    // Starting again is a success, not an error, so callers need not check isRunning() first.
    EXPECT_TRUE(ScreenshotService::start().ok());  // already running

    auto reply = request(plainRequest());
    ASSERT_EQ(qpc_get_type(reply), QPC_TYPE_DICTIONARY);
    size_t length = 0;
    auto bytes = static_cast<const uint8_t*>(qpc_dictionary_get_data(reply, "png", &length));
    ASSERT_NE(bytes, nullptr);
    auto shot = decodePNG(std::vector<uint8_t>(bytes, bytes + length));
    ASSERT_TRUE(shot.ok()) << shot.error().description();
    // Nothing on screen changed since the request, so a direct render must match the decoded
    // picture pixel for pixel.
    auto expected = renderScreen();
    ASSERT_TRUE(expected.ok());
    EXPECT_EQ(shot->width, 312);
    EXPECT_EQ(shot->height, 390);
    EXPECT_EQ(shot->pixels, expected->pixels);
    // The box covers points 10 to 30, pixels 20 to 60 at scale 2, so (40, 40) is red and (100,
    // 100) is the blue window.
    EXPECT_EQ(shot->at(40, 40), 0xFFFF0000u);
    EXPECT_EQ(shot->at(100, 100), 0xFF0000FFu);
    EXPECT_EQ(ScreenshotService::requestCount(), 1u);

    auto small = qpc_dictionary_create();
    // The scale is sent as an integer here and as a double in the error test; the service has to
    // take both. Scale 1 gives one pixel per point, 156.
    qpc_dictionary_set_int64(small, "scale", 1);
    reply = request(small);
    length = 0;
    bytes = static_cast<const uint8_t*>(qpc_dictionary_get_data(reply, "png", &length));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(decodePNG(std::vector<uint8_t>(bytes, bytes + length))->width, 156);
}

TEST_F(ScreenshotServiceTest, AnswersErrorsForNothingOnScreenOrABadScale) {
    ASSERT_TRUE(ScreenshotService::start().ok());
    auto reply = request(plainRequest());
    // A failure to draw is still answered with a dictionary; the error type is kept for connection
    // trouble.
    ASSERT_EQ(qpc_get_type(reply), QPC_TYPE_DICTIONARY);
    EXPECT_EQ(qpc_dictionary_get_data(reply, "png", nullptr), nullptr);
    ASSERT_NE(qpc_dictionary_get_string(reply, "error"), nullptr);
    EXPECT_NE(std::string(qpc_dictionary_get_string(reply, "error")).find("no window"), std::string::npos);

    auto window = Window::create();
    // With a window visible, an error in the loop can only come from the scale: 0.5 is too small
    // and 100 too large.
    window->makeKeyAndVisible();
    for (double bad : {0.5, 100.0}) {
        auto m = qpc_dictionary_create();
        qpc_dictionary_set_double(m, "scale", bad);
        reply = request(m);
        ASSERT_NE(qpc_dictionary_get_string(reply, "error"), nullptr) << bad;
    }
}

TEST_F(ScreenshotServiceTest, ACallerWithoutTheEntitlementIsRefusedGetsNoImageAndIsLogged) {
    // Installed before the requests so that it catches the refusals, and removed before the
    // entitled request at the end.
    auto log = log::CaptureSink::install();
    auto window = Window::create();
    window->setBackgroundColor(Color{0, 0, 1, 1});
    window->makeKeyAndVisible();
    ASSERT_TRUE(ScreenshotService::start().ok());
    // No entitlement, one set to false, and one holding its own name as a string: just a boolean
    // true lets a caller in.
    for (auto entitlement : {std::optional<plist::Value>(), std::optional(plist::Value(false)),
                             std::optional(plist::Value("com.quillon.kestros.ui.screenshot"))}) {
        auto reply = request(plainRequest(), entitlement);
        ASSERT_EQ(qpc_get_type(reply), QPC_TYPE_DICTIONARY);
        EXPECT_EQ(qpc_dictionary_get_data(reply, "png", nullptr), nullptr);
        ASSERT_NE(qpc_dictionary_get_string(reply, "error"), nullptr);
        EXPECT_STREQ(qpc_dictionary_get_string(reply, "error"), "not entitled");
    }
    // The count goes up for served requests, not for refused ones, so it also tells that no
    // drawing was done.
    EXPECT_EQ(ScreenshotService::requestCount(), 0u) << "nothing was drawn for a refused caller";
    EXPECT_TRUE(log->contains("ScreenshotService: refusing pid"));
    EXPECT_TRUE(log->contains("entitlement \"com.quillon.kestros.ui.screenshot\" required"));
    log->uninstall();

    // The same screen for an entitled caller.
    auto reply = request(plainRequest());
    size_t length = 0;
    EXPECT_NE(qpc_dictionary_get_data(reply, "png", &length), nullptr);
    // A PNG signature alone is 8 bytes, so more than that means data follows it.
    EXPECT_GT(length, 8u);
    EXPECT_EQ(ScreenshotService::requestCount(), 1u);
}

TEST_F(ScreenshotServiceTest, StoppedServiceLeavesClientsWithAnInvalidConnection) {
    ASSERT_TRUE(ScreenshotService::start().ok());
    ScreenshotService::stop();
    // Lets the shutdown finish before the client connects; the request then finds no listener and
    // gets an error object.
    drain();
    EXPECT_FALSE(ScreenshotService::isRunning());
    auto reply = request(plainRequest());
    EXPECT_EQ(qpc_get_type(reply), QPC_TYPE_ERROR);
}

TEST_F(ScreenshotServiceTest, AnApplicationServesItsScreenUnderItsOwnName) {
    const std::pair<const char*, const char*> names[] = {
        {"com.quillon.PeltoMaps", "com.quillon.PeltoMaps.screenshot"},
        {"", ""},
        {".hidden", ""},
        {"com.example/../x", ""},
        {"com example", ""},
    };
    for (auto [id, name] : names) EXPECT_EQ(screenshotServiceNameForApplication(id), name) << id;
    EXPECT_EQ(screenshotServiceNameForApplication(std::string(181, 'a')), "");

    auto window = Window::create();
    window->setBackgroundColor(Color{0, 1, 0, 1});
    window->makeKeyAndVisible();
    const std::string own = screenshotServiceNameForApplication("com.quillon.PeltoMaps");
    ASSERT_TRUE(ScreenshotService::start(own).ok());
    EXPECT_EQ(ScreenshotService::serviceName(), own);
    // Asks for the default name while another is in use: the call succeeds but does not rename or
    // add a service, as the next check shows.
    EXPECT_TRUE(ScreenshotService::start().ok()) << "already running under the app's name";
    EXPECT_EQ(ScreenshotService::serviceName(), own);

    auto reply = request(plainRequest(), plist::Value(true), own.c_str());
    size_t length = 0;
    auto bytes = static_cast<const uint8_t*>(qpc_dictionary_get_data(reply, "png", &length));
    ASSERT_NE(bytes, nullptr);
    auto shot = decodePNG(std::vector<uint8_t>(bytes, bytes + length));
    ASSERT_TRUE(shot.ok());
    EXPECT_EQ(shot->at(100, 100), 0xFF00FF00u);

    reply = request(plainRequest(), std::nullopt, own.c_str());
    ASSERT_EQ(qpc_get_type(reply), QPC_TYPE_DICTIONARY);
    EXPECT_STREQ(qpc_dictionary_get_string(reply, "error"), "not entitled") << "the same entitlement rule";
    // Just one name is served at a time, so a properly entitled client gets a connection error
    // under the default name.
    EXPECT_EQ(qpc_get_type(request(plainRequest())), QPC_TYPE_ERROR) << "the shell's name is not served meanwhile";

    ScreenshotService::stop();
    EXPECT_EQ(ScreenshotService::serviceName(), "");
    EXPECT_FALSE(ScreenshotService::start("").ok());
}

}  // namespace
}  // namespace kestros::ui
