/*
 * Checks that posted notifications and injected events reach the handler set for the notification
 * event stream. The tests that post first write a job plist into the device root and name that job
 * in the environment, then set the handler, post, and call drain() before looking at what was
 * collected. The handler and the environment variable outlive a test body, so the fixture clears
 * both afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "kestros/launch/JobDescription.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/EventStream.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace kestros;
using namespace kestros::qpc;

class EventStreamTest : public kestros::testing::DeviceTest {
protected:
    // The handlers capture locals of the test body by reference, and those are gone by now, so the
    // handler is cleared before anything else is torn down.
    void TearDown() override {
        qpc_set_event_stream_handler(launch::kNotificationStream, nullptr, nullptr);
        unsetenv("KESTROS_JOB_LABEL");
        DeviceTest::TearDown();
    }
    // Describes one event named "throttle" that matches the given notification. An ASSERT here
    // returns only from this helper: after a failed write the label stays unset and the calling
    // test still goes on.
    void installJob(const char* label, const char* notification) {
        plist::Value job = plist::Value::dictionary({
            {"Label", plist::Value(label)},
            {"Program", plist::Value("/usr/libexec/example")},
            {"LaunchEvents",
             plist::Value::dictionary({{launch::kNotificationStream,
                                        plist::Value::dictionary({{"throttle",
                                                                   plist::Value::dictionary({{"Notification",
                                                                                              plist::Value(notification)}})}})}})},
        });
        auto path = root::path(std::string("/System/Library/LaunchDaemons/") + label + ".plist");
        std::filesystem::create_directories(path.parent_path());
        ASSERT_TRUE(plist::writeFile(path, job, plist::Format::Xml).ok());
        setenv("KESTROS_JOB_LABEL", label, 1);
    }
};

TEST_F(EventStreamTest, PostsOfMatchedNotificationsArriveWithTheirState) {
    installJob("com.example.watcher", "com.example.throttle");
    std::vector<qpc_object_t> events;
    qpc_set_event_stream_handler(launch::kNotificationStream, dispatch::Queue::main(),
                                 [&](qpc_object_t e) { events.push_back(e); });
    int token = notify::NOTIFY_TOKEN_INVALID;
    ASSERT_EQ(notify::notify_register_check("com.example.throttle", &token), notify::NOTIFY_STATUS_OK);
    // The state is set before the post because the event is expected to carry it as "_State".
    notify::notify_set_state(token, 3);
    notify::notify_post("com.example.throttle");
    // The job does not name this notification, so the count of exactly one below also shows that
    // unmatched posts are filtered out.
    notify::notify_post("com.example.other");
    drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(qpc_dictionary_get_uint64(events[0], "_State"), 3u);
    EXPECT_STREQ(qpc_dictionary_get_string(events[0], "Notification"), "com.example.throttle");
    EXPECT_STREQ(qpc_dictionary_get_string(events[0], "QPCEventName"), "throttle");

    // A null handler ends delivery: the post that follows must leave the count at one.
    qpc_set_event_stream_handler(launch::kNotificationStream, nullptr, nullptr);
    notify::notify_post("com.example.throttle");
    drain();
    EXPECT_EQ(events.size(), 1u);
    notify::notify_cancel(token);
}

TEST_F(EventStreamTest, WithoutAQueueEventsComeOnTheMainQueue) {
    installJob("com.example.watcher", "com.example.throttle");
    std::vector<uint64_t> states;
    qpc_set_event_stream_handler(launch::kNotificationStream, nullptr,
                                 [&](qpc_object_t e) { states.push_back(qpc_dictionary_get_uint64(e, "_State")); });
    int token = notify::NOTIFY_TOKEN_INVALID;
    ASSERT_EQ(notify::notify_register_check("com.example.throttle", &token), notify::NOTIFY_STATUS_OK);
    notify::notify_set_state(token, 1);
    notify::notify_post("com.example.throttle");
    drain();
    EXPECT_EQ(states, std::vector<uint64_t>{1});
    notify::notify_cancel(token);
}

TEST_F(EventStreamTest, InjectedEventsReachTheHandler) {
    std::vector<qpc_object_t> events;
    qpc_set_event_stream_handler(launch::kNotificationStream, dispatch::Queue::main(),
                                 [&](qpc_object_t e) { events.push_back(e); });
    auto e = qpc_dictionary_create();
    qpc_dictionary_set_uint64(e, "_State", 1);
    // No job is installed here, so the event can only come from this direct call. The second call
    // names a stream without a handler and must add nothing.
    kestros::qpc::testing::deliverStreamEvent(launch::kNotificationStream, e);
    kestros::qpc::testing::deliverStreamEvent("com.example.unwatched", e);
    drain();
    ASSERT_EQ(events.size(), 1u);
}

}  // namespace
