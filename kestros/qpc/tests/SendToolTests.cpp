// kestrosctl send against a server in this test process: a real second process on the socket
// transport, and the JSON forms of the tool.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/launch/CheckIn.h"
#include "kestros/qpc/Api.h"
#include "kestros/testing/DeviceTest.h"

#ifndef KESTROSCTL_PATH
#error "KESTROSCTL_PATH names the kestrosctl binary"
#endif
#ifndef KESTROS_QPC_BURST_CLIENT
#error "KESTROS_QPC_BURST_CLIENT names the burst client binary"
#endif

namespace kestros::qpc {
namespace {

// Runs command line clients as real child processes against services that live in the test
// process, and checks exit status, printed text and delivered events. The first fixture's service
// echoes each request that wants a reply, so the tool's output shows how its JSON was turned into
// a message and back. The second fixture's service answers nothing and records what arrives, up to
// the end of the connection. In both, the test's thread blocks while the child runs, so the
// handlers have to run on other threads; the second therefore shares its record under a lock.
class SendToolTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        // The null queue leaves the handlers off the test's thread, which is blocked in run() just
        // when the service has to answer.
        listener_ = qpc_connection_create_mach_service(kName, nullptr, QPC_CONNECTION_MACH_SERVICE_LISTENER);
        ASSERT_TRUE(listener_);
        qpc_connection_set_event_handler(listener_, [](qpc_object_t peer) {
            if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
            qpc_connection_set_event_handler(peer, [](qpc_object_t m) {
                // Yields nothing for an event that wants no answer, such as a one-way message or
                // the error at the client's end, and the handler then does nothing.
                if (auto r = qpc_dictionary_create_reply(m)) {
                    qpc_dictionary_set_value(r, "echo", qpc_copy(m));
                    // Tells whether the number arrived as an unsigned 64-bit value, which the
                    // echoed text alone would not prove. It is false as well when the message has
                    // no "big", as with {"a":1}.
                    qpc_dictionary_set_bool(r, "uint64Seen", qpc_dictionary_get_value_of_type(
                                                                 m, "big", QPC_TYPE_UINT64) != nullptr);
                    qpc_connection_send_message(qpc_dictionary_get_remote_connection(m), r);
                }
            });
            // The peer is resumed only after its handler is set, so its first message finds the
            // handler in place.
            qpc_connection_resume(peer);
        });
        qpc_connection_resume(listener_);
    }
    void TearDown() override {
        qpc_connection_cancel(listener_);
        ThreadedDeviceTest::TearDown();
    }

    // Runs the tool; returns its exit status and stdout.
    std::pair<int, std::string> run(const std::string& args) {
        // The line goes through the shell: callers quote their JSON in single quotes, and stderr
        // is joined to stdout so that error lines can be compared too.
        std::string command = std::string(KESTROSCTL_PATH) + " --root '" + root().string() + "' " + args + " 2>&1";
        FILE* p = ::popen(command.c_str(), "r");
        if (!p) return {-1, ""};
        std::string out;
        char buf[4096];
        while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        // Reached once the output is read to its end, so the child cannot block on a full pipe.
        // pclose gives a wait status, which is unpacked here; a child ended by a signal counts as
        // -1.
        int status = ::pclose(p);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
    }

    static constexpr const char* kName = "com.kestros.test.sendtool";
    qpc_connection_t listener_;
};

TEST_F(SendToolTest, PrintsTheReplyWithTheExtraKinds) {
    // The number is 2^64 - 1, which neither a signed 64-bit integer nor a double can hold exactly,
    // so it comes back intact only if its own form is kept all the way.
    auto [status, out] = run(std::string("send ") + kName +
                             R"( '{"n":-1,"big":{"$uint64":18446744073709551615},"blob":{"$data":"AAEC"},"when":{"$date":1.5},"list":[true,null,"x"]}')");
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out,
              R"({"echo":{"n":-1,"big":{"$uint64":18446744073709551615},"blob":{"$data":"AAEC"},"when":{"$date":1.5},"list":[true,null,"x"]},"uint64Seen":true})"
              "\n");
}

TEST_F(SendToolTest, FailsWithOneLineForBadInput) {
    struct Case {
        std::string args;
        std::string error;
    };
    // Each entry must give exactly this text and status 1, so an additional line of output fails
    // the test as well. The unserved name is tried with and without a reply wanted, since a
    // one-way send has to report it too.
    const Case cases[] = {
        {"send com.kestros.test.nobody '{}'", "kestrosctl: send: nobody serves com.kestros.test.nobody on " + root().string() +
                                                  " (kestrosctl services lists the services of its launcher)\n"},
        {"send com.kestros.test.nobody '{}' --no-reply", "kestrosctl: send: nobody serves com.kestros.test.nobody on " +
                                                             root().string() + " (kestrosctl services lists the services of its launcher)\n"},
        {std::string("send ") + kName + " '[1]'", "kestrosctl: send: the message must be a JSON object\n"},
        // The test's root has no launcher of its own.
        {"launch list", "kestrosctl: no launcher is running for " + root().string() + " (start one: scripts/run, or kestros-launcher --root " +
                            root().string() + ")\n"},
        {std::string("send ") + kName + R"( '{"d":{"$data":"!!"}}')", "kestrosctl: send: $data needs a base64 string\n"},
    };
    for (const auto& c : cases) {
        auto [status, out] = run(c.args);
        EXPECT_EQ(status, 1) << c.args;
        EXPECT_EQ(out, c.error) << c.args;
    }
    auto [status, out] = run(std::string("send ") + kName + " '{\"a\":1' ");
    EXPECT_EQ(status, 1);
    // Finding the text at position 0 means that the output starts with it; what follows, the
    // detail of the JSON error, is left open.
    EXPECT_EQ(out.rfind("kestrosctl: send: invalid JSON", 0), 0u) << out;
}

// A name served here as a Mach port, as the shell serves its routine ports itself: the tool says
// what serves it rather than that nobody does.
TEST_F(SendToolTest, ANameServedAsAMachPortIsToldApartFromOneNobodyServes) {
    constexpr const char* kMachName = "com.kestros.test.machport";
    // Returns a descriptor that holds the name for as long as it is open; closing it below is what
    // makes the name unserved again.
    const int port = launch::listenOnService(launch::ServiceKind::Mach, kMachName);
    ASSERT_GE(port, 0);
    // The same answer is expected whether the tool waits for a reply, sends one way or has a time
    // limit.
    for (const char* mode : {"", " --no-reply", " --timeout 5"}) {
        auto [status, out] = run(std::string("send ") + kMachName + " '{}'" + mode);
        EXPECT_EQ(status, 1) << mode;
        EXPECT_EQ(out, "kestrosctl: send: " + std::string(kMachName) + " on " + root().string() +
                           " is a Mach port (routine messages), not a QPC service: send speaks QPC only\n")
            << mode;
    }
    ::close(port);
    auto [status, out] = run(std::string("send ") + kMachName + " '{}'");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out.rfind("kestrosctl: send: nobody serves " + std::string(kMachName), 0), 0u) << "once it has gone: " << out;
}

TEST_F(SendToolTest, NoReplySendsOneWay) {
    auto [status, out] = run(std::string("send ") + kName + R"( '{"a":1}' --no-reply)");
    EXPECT_EQ(status, 0) << out;
    // Since run() joins stderr to stdout, this rules out warnings as well as a printed reply.
    EXPECT_EQ(out, "");
}

TEST_F(SendToolTest, TimeoutEndsTheWaitForAServiceThatNeverAnswers) {
    // Takes requests and drops them, as a service does with one it cannot serve.
    auto silent = qpc_connection_create_mach_service("com.kestros.test.silent", nullptr, QPC_CONNECTION_MACH_SERVICE_LISTENER);
    ASSERT_TRUE(silent);
    // The peer is accepted and resumed, so the request is really taken; only the answer is
    // missing.
    qpc_connection_set_event_handler(silent, [](qpc_object_t peer) {
        if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
        qpc_connection_set_event_handler(peer, [](qpc_object_t) {});
        qpc_connection_resume(peer);
    });
    qpc_connection_resume(silent);
    struct Case { std::string args; int status; std::string out; };
    // An empty out means that only the status is checked. The second entry shows that a limit of
    // 20 s does not spoil a reply that comes in time; the last three are refused arguments: a zero
    // limit, a missing one, and a limit on a send that waits for nothing.
    const Case cases[] = {
        {"send com.kestros.test.silent '{}' --timeout 0.2", 1, "kestrosctl: send: com.kestros.test.silent: no reply within 0.2 s\n"},
        {std::string("send ") + kName + R"( '{"a":1}' --timeout 20)", 0, R"({"echo":{"a":1},"uint64Seen":false})" "\n"},
        {"send com.kestros.test.silent '{}' --timeout 0", 1, ""},
        {"send com.kestros.test.silent '{}' --timeout", 1, ""},
        {"send com.kestros.test.silent '{}' --timeout 1 --no-reply", 1, ""},
    };
    for (const auto& c : cases) {
        auto [status, out] = run(c.args);
        EXPECT_EQ(status, c.status) << c.args << ": " << out;
        if (!c.out.empty()) {
            EXPECT_EQ(out, c.out) << c.args;
        }
    }
    // TearDown cancels only the fixture's own listener, so this one is ended here.
    qpc_connection_cancel(silent);
}

// A server that is stuck before it even takes its clients (it listens and never accepts): the
// tool gives up when its time-out says, and does not stay on for the server at exit.
TEST_F(SendToolTest, TimeoutEndsTheToolWhenTheServerNeverTakesTheRequest) {
    int stuck = kestros::launch::listenOnService(kestros::launch::ServiceKind::Qpc, "com.kestros.test.stuck");
    ASSERT_GE(stuck, 0);
    auto started = std::chrono::steady_clock::now();
    // run() returns only after the tool has exited, so the measured time includes any wait at exit
    // and not just the wait for the reply.
    auto [status, out] = run("send com.kestros.test.stuck '{}' --timeout 0.2");
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "kestrosctl: send: com.kestros.test.stuck: no reply within 0.2 s\n");
    // Well under the 10 s that a process which sent waits at exit for its server.
    EXPECT_LT(took, std::chrono::seconds(5));
    ::close(stuck);
}

// A client process that sends and ends at once: the service gets what it sent, in order, before
// its end.
class ClientProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        listener_ = qpc_connection_create_mach_service(kName, nullptr, QPC_CONNECTION_MACH_SERVICE_LISTENER);
        ASSERT_TRUE(listener_);
        // The handlers capture a shared pointer and not the fixture, so an event that comes late
        // still finds a living record.
        auto record = record_;
        qpc_connection_set_event_handler(listener_, [record](qpc_object_t peer) {
            if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
            qpc_connection_set_event_handler(peer, [record](qpc_object_t e) {
                std::lock_guard l(record->m);
                if (qpc_get_type(e) == QPC_TYPE_DICTIONARY)
                    record->events.push_back(std::to_string(qpc_dictionary_get_int64(e, "value")));
                else
                    record->events.push_back(e == QPC_ERROR_CONNECTION_INVALID ? "end" : "other error");
                record->changed.notify_all();
            });
            qpc_connection_resume(peer);
        });
        qpc_connection_resume(listener_);
    }
    void TearDown() override {
        qpc_connection_cancel(listener_);
        ThreadedDeviceTest::TearDown();
    }

    // Runs the command with this test's root; answers its exit status.
    int run(const std::string& command) {
        // The root is passed in the environment because the burst client is given only a service
        // name and a count.
        std::string line = "KESTROS_ROOT='" + root().string() + "' " + command + " 2>&1";
        // This is the raw wait status: 0 means a normal exit with 0, but an exit with 1 would read
        // as 256, so compare it with 0 only.
        return ::system(line.c_str());
    }
    // The events of the one peer once it has ended (or after a generous time-out), then clears them.
    std::vector<std::string> takeEventsAfterEnd() {
        std::unique_lock l(record_->m);
        // The end of the connection is the last event expected, so waiting for it collects
        // everything before it. If it never comes, the wait gives up after 20 s and the events so
        // far are returned, to show in the failed comparison.
        record_->changed.wait_for(l, std::chrono::seconds(20),
                                  [&] { return !record_->events.empty() && record_->events.back() == "end"; });
        std::vector<std::string> out;
        // Leaves the record empty, so that the next round's client starts from nothing.
        out.swap(record_->events);
        return out;
    }

    static constexpr const char* kName = "com.kestros.test.burst";
    struct Record {
        std::mutex m;
        std::condition_variable changed;
        std::vector<std::string> events;
    };
    std::shared_ptr<Record> record_ = std::make_shared<Record>();
    qpc_connection_t listener_;
};

TEST_F(ClientProcessTest, NoReplySendArrivesBeforeTheToolsEnd) {
    // Delivery races with the client's exit, so one good round proves little; the rounds run one
    // after another, each taking its own events.
    for (int round = 0; round < 3; ++round) {
        int status = run(std::string(KESTROSCTL_PATH) + " send " + kName +
                         R"( '{"kRequest": "kWhois", "kName": "me", "value": 7}' --no-reply)");
        EXPECT_EQ(status, 0);
        // Demands order as well as delivery: an "end" ahead of the 7 would stop the wait early and
        // fail here.
        EXPECT_EQ(takeEventsAfterEnd(), (std::vector<std::string>{"7", "end"})) << "round " << round;
    }
}

TEST_F(ClientProcessTest, ProcessThatExitsRightAfterSendingHasEveryMessageDelivered) {
    std::vector<std::string> expected;
    // With 50 messages the list is "0" to "49" and then "end", 51 events, so a lost, repeated or
    // reordered message shows up.
    for (int i = 0; i < 50; ++i) expected.push_back(std::to_string(i));
    expected.push_back("end");
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(run(std::string(KESTROS_QPC_BURST_CLIENT) + " " + kName + " 50"), 0);
        EXPECT_EQ(takeEventsAfterEnd(), expected) << "round " << round;
    }
}

}  // namespace
}  // namespace kestros::qpc
