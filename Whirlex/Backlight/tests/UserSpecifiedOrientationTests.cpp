// The wearer's orientation settings: start-up from the persistent settings, changes made
// elsewhere, and the device-orientation service's set-inversion request.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Whirlex/Backlight/WLXUIUserSpecifiedOrientation.h"
#include "kestros/device/DisplayOrientation.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXSBrightnessAndOrientation.h"

namespace whirlex {
namespace {

using namespace kestros;
using namespace kestros::qpc;
using Kind = device::DisplayOrientationRequest::Kind;

// Records two kinds of notice apart: named holds the system-wide ones, received through notify
// tokens, and inProcess holds those of the default notification center. The tests compare both
// lists whole, so an extra or a repeated notice fails them as a lost one does.
class UserSpecifiedOrientationTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // All log categories are let through, because some tests look for a line in the log.
        wlx::WLXLoggingSetMaskForTests(~uint64_t(0));
        qpc::testing::useInProcessTransport(true);
        for (const char* name : {wlx::kWLXUIInvertUIChangedKernixNotification, wlx::kWLXUIWristOrientationChangedKernixNotification}) {
            int token = notify::NOTIFY_TOKEN_INVALID;
            std::string n = name;
            // The handlers run on the main queue, so named is filled only once a test has drained
            // it. Each handler keeps its own copy of the name, as it runs after this loop is over.
            ASSERT_EQ(notify::notify_register_dispatch(name, &token, dispatch::Queue::main(),
                                                       [this, n](int) { named.push_back(n); }),
                      notify::NOTIFY_STATUS_OK);
            namedTokens.push_back(token);
        }
        for (const char* name : {kWLXUIUserSpecifiedOrientationInvertedUIChangedNotification,
                                 kWLXUIUserSpecifiedOrientationWornOnRightArmChangedNotification})
            tokens.push_back(notify::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [this](const notify::Notification& n) { inProcess.push_back(n.name); }));
    }
    void TearDown() override {
        // The handlers capture the fixture, so they are taken away before it is torn down.
        for (int t : namedTokens) notify::notify_cancel(t);
        for (auto& t : tokens) notify::NotificationCenter::defaultCenter().removeObserver(t);
        wlx::WLXLoggingSetMaskForTests(0);
        DeviceTest::TearDown();
    }
    // Writes the setting as another process would: the value is stored, but no notice is sent. A
    // test that wants it followed has to post the external-change notice itself.
    static void setPersistent(const char* key, bool value) {
        prefs::UserDefaults pelto(wlx::WLXUIPeltoDomain);
        pelto.setBool(value, key);
        pelto.synchronize();
    }
    static bool persistentInverted() {
        // A new defaults object, synchronised first, so the answer comes from the stored settings
        // and not from what the orientation object remembers.
        prefs::UserDefaults pelto(wlx::WLXUIPeltoDomain);
        pelto.synchronize();
        return pelto.boolForKey(wlx::WLXUIInvertUIKey);
    }
    static int64_t scalar(const std::string& key) {
        // Stays -1 when nothing was recorded under the key, which none of the expected values
        // equals. With several records the last in the list wins, so a test sees the newest report
        // and not the one from start-up.
        int64_t v = -1;
        for (auto& r : metrics::recorder().ofKind(metrics::Kind::Scalar))
            if (r.name == key) v = r.value;
        return v;
    }
    static int transformAdds() {
        int n = 0;
        // The comparison adds 1 for each added transform and 0 for other requests.
        for (auto& r : device::displayOrientationRequests()) n += r.kind == Kind::AddDefaultTransform;
        return n;
    }
    // A message to the device-orientation service from a client with these entitlements.
    void send(const plist::Value& entitlements, const std::string& message, bool invert, bool animated) {
        // The identity is taken up by the next connection made, so it is set before the client is
        // created. Each message therefore comes over a new connection with its own entitlements.
        auto identity = qpc::testing::selfIdentity();
        identity.entitlements = entitlements;
        qpc::testing::setNextClientIdentity(identity);
        auto client = qpc_connection_create_mach_service(wlx::kWLXSDeviceOrientationMachServiceName, nullptr, 0);
        // Events are dropped: the tests judge a request by its effects, not by an answer.
        qpc_connection_set_event_handler(client, [](qpc_object_t) {});
        qpc_connection_resume(client);
        qpc_object_t m = qpc_dictionary_create();
        qpc_dictionary_set_string(m, wlx::kWLXSDeviceOrientationMessageKey, message.c_str());
        qpc_dictionary_set_bool(m, wlx::kWLXSDeviceOrientationInvertUIKey, invert);
        qpc_dictionary_set_bool(m, wlx::kWLXSDeviceOrientationAnimatedKey, animated);
        qpc_connection_send_message(client, m);
        // The message is handled before the connection is cancelled; the second drain then lets
        // the service see the connection end.
        drain();
        qpc_connection_cancel(client);
        drain();
    }
    static plist::Value entitled() {
        return plist::Value::dictionary({{wlx::kWLXSDeviceOrientationEntitlement, plist::Value(true)}});
    }

    std::vector<std::string> named, inProcess;
    std::vector<int> namedTokens;
    std::vector<notify::ObserverToken> tokens;
};

// The two settings and what start-up must make of them. The hand is the one that touches, so it is
// opposite to the arm the device is worn on: worn right gives touch hand left. The crown metric is
// 1 upright and 2 inverted; the wrist metric is 2 for left and 1 for right.
struct StartCase {
    bool inverted, right;
    int32_t orientation, hand;
    int64_t crown, wrist;
};

class OrientationStartUpTest : public UserSpecifiedOrientationTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(OrientationStartUpTest, StartUpAppliesThePersistentSettings) {
    const auto& c = GetParam();
    // Both settings have to be stored before the shared instance is first asked for, because it
    // reads them as it starts.
    setPersistent(wlx::WLXUIInvertUIKey, c.inverted);
    setPersistent(wlx::WLXUIWornOnRightWristKey, c.right);
    auto o = WLXUIUserSpecifiedOrientation::sharedInstance();
    drain();
    EXPECT_EQ(o->isInverted(), c.inverted);
    EXPECT_EQ(wlx::WLXSDeviceOrientation::sharedDeviceOrientation().isInverted(), c.inverted) << "one value for the process";
    EXPECT_EQ(o->isWornOnRightArm(), c.right);
    // The object's own interface orientation stays 1 in both cases; the inversion shows in the
    // orientation given to the event server and in the display's default rotation.
    EXPECT_EQ(o->interfaceOrientation(), 1);
    EXPECT_EQ(device::eventServerDeviceInterfaceOrientation(), c.orientation);
    EXPECT_EQ(device::eventServerTouchHand(), c.hand);
    // An upright display has no default rotation at all, rather than one of zero.
    EXPECT_EQ(device::sceneManagerMainDisplayDefaultRotation().has_value(), c.inverted);
    EXPECT_EQ(scalar("com.quillon.whirlex.orientation.crown"), c.crown);
    EXPECT_EQ(scalar("com.quillon.whirlex.orientation.wrist"), c.wrist);
    auto requests = device::displayOrientationRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().kind, Kind::UnlockOrientation) << "the orientation is unlocked first";
}

// The two cases change both settings together, so they cover each value of each setting but not
// the mixed pairs.
INSTANTIATE_TEST_SUITE_P(Settings, OrientationStartUpTest,
                         ::testing::Values(StartCase{false, false, device::kInterfaceOrientationPortrait,
                                                     device::kTouchHandRight, 1, 2},
                                           StartCase{true, true, device::kInterfaceOrientationPortraitUpsideDown,
                                                     device::kTouchHandLeft, 2, 1}));

TEST_F(UserSpecifiedOrientationTest, AnEntitledSetInversionRequestIsAppliedAndKept) {
    auto o = WLXUIUserSpecifiedOrientation::sharedInstance();
    drain();
    // Drops the system-wide notices of start-up. The in-process list is left as it is, so the
    // single entry expected below also shows that start-up posts none there.
    named.clear();
    send(entitled(), wlx::kWLXSDeviceOrientationSetInvertUIMessage, true, false);
    EXPECT_TRUE(o->isInverted());
    EXPECT_TRUE(persistentInverted()) << "the request is written to the settings";
    EXPECT_TRUE(device::sceneManagerMainDisplayDefaultRotation().has_value());
    // A half turn, rounded to seven decimals. EXPECT_DOUBLE_EQ allows just a few units in the last
    // place, so a full-precision pi would not match.
    EXPECT_DOUBLE_EQ(*device::sceneManagerMainDisplayDefaultRotation(), 3.1415927);
    EXPECT_EQ(o->lastTransformAnimationDuration(), 0);
    EXPECT_EQ(device::eventServerDeviceInterfaceOrientation(), device::kInterfaceOrientationPortraitUpsideDown);
    EXPECT_EQ(named, (std::vector<std::string>{wlx::kWLXUIInvertUIChangedKernixNotification,
                                               wlx::kWLXUIInvertUIChangedKernixNotification}))
        << "once by the write, once after applying";
    EXPECT_EQ(inProcess, std::vector<std::string>{kWLXUIUserSpecifiedOrientationInvertedUIChangedNotification});
    EXPECT_EQ(scalar("com.quillon.whirlex.orientation.crown"), 2);

    // The same again: the transform is not made twice, the notices come again.
    send(entitled(), wlx::kWLXSDeviceOrientationSetInvertUIMessage, true, true);
    // Still one after two equal requests: the transform depends on a change of the value, the
    // notices do not.
    EXPECT_EQ(transformAdds(), 1);
    EXPECT_EQ(inProcess.size(), 2u);
    // The duration follows the request's animated flag even though no new transform was made; the
    // unanimated request before it gave 0.
    EXPECT_EQ(o->lastTransformAnimationDuration(), 2 * kWLXUIWindowRotationDuration);

    // Going back removes the rotation, and false is stored in the settings just as true was.
    send(entitled(), wlx::kWLXSDeviceOrientationSetInvertUIMessage, false, false);
    EXPECT_FALSE(device::sceneManagerMainDisplayDefaultRotation().has_value());
    EXPECT_EQ(device::eventServerDeviceInterfaceOrientation(), device::kInterfaceOrientationPortrait);
    EXPECT_FALSE(persistentInverted());
}

TEST_F(UserSpecifiedOrientationTest, RequestsThatAreNotForTheServiceChangeNothing) {
    struct Case {
        const char* what;
        plist::Value entitlements;
        std::string message;
    };
    // Each case breaks one condition and leaves the rest right. The entitlement has to be the
    // boolean true: a missing one, false and the text "true" are all refused.
    const Case cases[] = {
        {"no entitlement", plist::Value::dictionary({}), wlx::kWLXSDeviceOrientationSetInvertUIMessage},
        {"entitlement false", plist::Value::dictionary({{wlx::kWLXSDeviceOrientationEntitlement, plist::Value(false)}}),
         wlx::kWLXSDeviceOrientationSetInvertUIMessage},
        {"entitlement as text",
         plist::Value::dictionary({{wlx::kWLXSDeviceOrientationEntitlement, plist::Value(std::string("true"))}}),
         wlx::kWLXSDeviceOrientationSetInvertUIMessage},
        {"another message", entitled(), "setSomethingElse"},
    };
    // The shared instance is made before the first message is sent, so that there is a service to
    // refuse it.
    auto o = WLXUIUserSpecifiedOrientation::sharedInstance();
    drain();
    inProcess.clear();
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Asks for an inversion while the state is upright, so a request wrongly let through would
        // show in all three checks.
        send(c.entitlements, c.message, true, false);
        EXPECT_FALSE(o->isInverted());
        EXPECT_FALSE(persistentInverted());
        EXPECT_TRUE(inProcess.empty());
    }
}

// The two settings are announced by different means: the arm through a named notify post, the
// inversion through the distributed center. In each part the value is stored first and announced
// second, since the object reads the settings when the notice arrives.
TEST_F(UserSpecifiedOrientationTest, SettingsChangedElsewhereAreFollowed) {
    auto o = WLXUIUserSpecifiedOrientation::sharedInstance();
    drain();
    named.clear();
    setPersistent(wlx::WLXUIWornOnRightWristKey, true);
    notify::notify_post(wlx::kWLXUIWornOnRightArmExternalChangeNotification);
    drain();
    EXPECT_TRUE(o->isWornOnRightArm());
    EXPECT_EQ(device::eventServerTouchHand(), device::kTouchHandLeft);
    EXPECT_EQ(scalar("com.quillon.whirlex.orientation.wrist"), 1);
    // Exactly one system-wide notice and one in-process notice, both for the arm; the inversion is
    // not reported along with it.
    EXPECT_EQ(named, std::vector<std::string>{wlx::kWLXUIWristOrientationChangedKernixNotification});
    EXPECT_EQ(inProcess, std::vector<std::string>{kWLXUIUserSpecifiedOrientationWornOnRightArmChangedNotification});

    // The inversion set by the settings application: applied animated, not written back.
    named.clear();
    setPersistent(wlx::WLXUIInvertUIKey, true);
    ASSERT_TRUE(notify::DistributedCenter::defaultCenter().post(wlx::kWLXUIInvertUIExternalChangeNotification));
    drain();
    EXPECT_TRUE(o->isInverted());
    EXPECT_EQ(o->lastTransformAnimationDuration(), 2 * kWLXUIWindowRotationDuration);
    EXPECT_EQ(named, std::vector<std::string>{wlx::kWLXUIInvertUIChangedKernixNotification}) << "no write, one post";
    EXPECT_TRUE(logs().contains("invertUIChangedExternally - new value = YES"));
}

// Needs no fixture: the parser is static and looks at the message alone, so neither the service
// nor a connection takes part.
TEST(DeviceOrientationMessageTest, OnlyAWellFormedSetInversionMessageIsARequest) {
    struct Case {
        const char* what;
        std::function<void(qpc_object_t&)> fill;
        // An empty optional means that the message must not be taken for a request.
        std::optional<std::pair<bool, bool>> request;  // invert, animated
    };
    auto message = [](const char* kind) {
        return [kind](qpc_object_t& m) {
            if (kind) qpc_dictionary_set_string(m, wlx::kWLXSDeviceOrientationMessageKey, kind);
        };
    };
    // The inversion is required and has to be a boolean. The animation may be left out and then
    // counts as false, but when it is present with another type the whole message is refused
    // instead of falling back to false.
    const Case cases[] = {
        {"inverted, animated",
         [&](qpc_object_t& m) {
             message(wlx::kWLXSDeviceOrientationSetInvertUIMessage)(m);
             qpc_dictionary_set_bool(m, wlx::kWLXSDeviceOrientationInvertUIKey, true);
             qpc_dictionary_set_bool(m, wlx::kWLXSDeviceOrientationAnimatedKey, true);
         },
         std::pair{true, true}},
        {"no animation key",
         [&](qpc_object_t& m) {
             message(wlx::kWLXSDeviceOrientationSetInvertUIMessage)(m);
             qpc_dictionary_set_bool(m, wlx::kWLXSDeviceOrientationInvertUIKey, false);
         },
         std::pair{false, false}},
        {"no message string",
         [&](qpc_object_t& m) { qpc_dictionary_set_bool(m, wlx::kWLXSDeviceOrientationInvertUIKey, true); }, std::nullopt},
        {"another message",
         [&](qpc_object_t& m) {
             message("setSomethingElse")(m);
             qpc_dictionary_set_bool(m, wlx::kWLXSDeviceOrientationInvertUIKey, true);
         },
         std::nullopt},
        {"no inversion", [&](qpc_object_t& m) { message(wlx::kWLXSDeviceOrientationSetInvertUIMessage)(m); }, std::nullopt},
        {"inversion as a number",
         [&](qpc_object_t& m) {
             // The number 1 is not taken for true.
             message(wlx::kWLXSDeviceOrientationSetInvertUIMessage)(m);
             qpc_dictionary_set_int64(m, wlx::kWLXSDeviceOrientationInvertUIKey, 1);
         },
         std::nullopt},
        {"animation as text",
         [&](qpc_object_t& m) {
             message(wlx::kWLXSDeviceOrientationSetInvertUIMessage)(m);
             qpc_dictionary_set_bool(m, wlx::kWLXSDeviceOrientationInvertUIKey, true);
             qpc_dictionary_set_string(m, wlx::kWLXSDeviceOrientationAnimatedKey, "yes");
         },
         std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        qpc_object_t m = qpc_dictionary_create();
        c.fill(m);
        auto request = WLXUIUserSpecifiedOrientation::parseSetInvertUIMessage(m);
        // ASSERT ends the test at the first difference, so the values below are compared only when
        // both sides have one.
        ASSERT_EQ(request.has_value(), c.request.has_value());
        if (request) {
            EXPECT_EQ(request->invert, c.request->first);
            EXPECT_EQ(request->animated, c.request->second);
        }
    }
}

}  // namespace
}  // namespace whirlex
