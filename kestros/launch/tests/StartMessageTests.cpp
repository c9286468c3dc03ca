// The start message a job asks for in its description (StartMessage): queued at each start on its
// Mach service, taken first at check-in, and never read as demand when the job does not take it.

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kestros/launch/CheckIn.h"
#include "kestros/launch/Launcher.h"
#include "kestros/mach/Port.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::launch {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kWait = 20s;
constexpr int32_t kStartID = 1776;

class StartMessageTest : public testing::ThreadedDeviceTest {
protected:
    void beforeThreads() override { setEnvironment("KESTROS_ROOT", root().string()); }
    void TearDown() override {
        if (launcher) launcher->shutdownAndWait();
        launcher.reset();
        mach::resetForTests();
        testing::ThreadedDeviceTest::TearDown();
    }

    // A job of the helper in "mach" mode serving `service`; with a gate file, it exits 0 at once
    // (checking in nothing) while the file is missing, as a daemon does that has nothing to do.
    JobDescription machJob(const std::string& label, const std::string& service, std::optional<int32_t> startMessage,
                           const std::string& gate = {}) {
        JobDescription job;
        job.label = label;
        job.program = KESTROS_TEST_HELPER;
        job.arguments = {"helper", gate.empty() ? "mach" : "mach-if", service};
        if (!gate.empty()) job.arguments.push_back((root() / gate).string());
        job.services = {{ServiceKind::Mach, service}};
        job.startMessage = startMessage;
        return job;
    }

    void startLauncher(std::vector<JobDescription> jobs) {
        Launcher::Options o;
        o.jobs = std::move(jobs);
        o.loadFromRoot = false;
        launcher = std::make_unique<Launcher>(o);
        auto s = launcher->start();
        ASSERT_TRUE(s) << (s ? "" : s.error().description());
    }

    bool waitJob(const std::string& label, const std::function<bool(const JobStatus&)>& pred) {
        return launcher->waitUntil([&] {
            auto j = launcher->job(label);
            return j && pred(*j);
        }, kWait);
    }

    // A client's header-only message, sent as any program sends one.
    static bool send(const std::string& service, int32_t id) {
        mach::mach_port_t port = mach::MACH_PORT_NULL;
        if (mach::bootstrap_look_up(mach::bootstrap_port, service.c_str(), &port) != mach::KERN_SUCCESS) return false;
        mach::mach_msg_header_t h{};
        h.msgh_bits = mach::MACH_MSGH_BITS(mach::MACH_MSG_TYPE_COPY_SEND, 0);
        h.msgh_size = sizeof h;
        h.msgh_remote_port = port;
        h.msgh_id = id;
        const bool sent = mach::mach_msg(&h, mach::MACH_SEND_MSG, sizeof h, 0, mach::MACH_PORT_NULL, 0,
                                         mach::MACH_PORT_NULL) == mach::MACH_MSG_SUCCESS;
        mach::mach_port_deallocate(mach::mach_task_self(), port);
        return sent;
    }

    std::string jobLog(const std::string& label) const {
        std::ifstream in(root() / "var/log" / (label + ".log"));
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Another process writes the log: looked at until it holds `text` or the wait is over.
    bool waitForLog(const std::string& label, const std::string& text) const {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (jobLog(label).find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // Whether a connection waits on the launcher's listening socket for `service` (this process
    // hosts the launcher): what the launcher counts as demand.
    static bool demandWaits(const std::string& service) {
        const std::string address = serviceAddress(ServiceKind::Mach, service);
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            const int fd = std::atoi(entry.path().filename().c_str());
            sockaddr_un sa{};
            socklen_t len = sizeof sa;
            int listening = 0;
            socklen_t optLen = sizeof listening;
            if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sun_family != AF_UNIX) continue;
            if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optLen) != 0 || !listening) continue;
            if (len - offsetof(sockaddr_un, sun_path) != address.size() ||
                std::memcmp(sa.sun_path, address.data(), address.size()) != 0)
                continue;
            pollfd p{fd, POLLIN, 0};
            return ::poll(&p, 1, 0) == 1;
        }
        ADD_FAILURE() << "no listening socket for " << service;
        return false;
    }

    std::unique_ptr<Launcher> launcher;
};

// The start message comes first, before a client's message that started the job or came while it
// was starting; a job that does not ask for one gets only its clients' messages.
TEST_F(StartMessageTest, TheJobGetsItsStartMessageFirstAtCheckIn) {
    struct Case {
        const char* label;
        std::optional<int32_t> startMessage;
        bool runAtLoad;
        const char* expected;
    };
    const Case cases[] = {
        {"t.start.demand", kStartID, false, "message 1776\nmessage 42\n"},
        {"t.start.load", kStartID, true, "message 1776\nmessage 42\n"},
        {"t.start.none", std::nullopt, false, "message 42\n"},
    };
    std::vector<JobDescription> jobs;
    for (const auto& c : cases) {
        jobs.push_back(machJob(c.label, std::string(c.label) + ".svc", c.startMessage));
        jobs.back().runAtLoad = c.runAtLoad;
    }
    startLauncher(jobs);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(send(std::string(c.label) + ".svc", 42));
        ASSERT_TRUE(waitForLog(c.label, "message 42\n")) << jobLog(c.label);
        const std::string log = jobLog(c.label);
        EXPECT_EQ(log.substr(log.find('\n') + 1), c.expected) << log;
    }
    // Each start has its own.
    ASSERT_TRUE(launcher->stopJob("t.start.demand"));
    ASSERT_TRUE(waitJob("t.start.demand", [](auto& j) { return j.state == JobState::Idle; }));
    ASSERT_TRUE(send("t.start.demand.svc", 43));
    ASSERT_TRUE(waitForLog("t.start.demand", "message 43\n"));
    EXPECT_NE(jobLog("t.start.demand").find("message 42\nchecked in t.start.demand.svc\nmessage 1776\nmessage 43\n"),
              std::string::npos)
        << jobLog("t.start.demand");
}

// A job that exits at once without checking in leaves no start message behind as demand: it is
// not started again by its own message; a client's message later still starts it.
TEST_F(StartMessageTest, AJobThatExitsWithoutCheckingInIsNotStartedAgainByItsStartMessage) {
    auto job = machJob("t.start.gated", "t.start.gated.svc", kStartID, "gate");
    job.runAtLoad = true;
    startLauncher({job});
    ASSERT_TRUE(waitJob("t.start.gated", [](auto& j) { return j.starts == 1 && j.state == JobState::Idle; }));
    EXPECT_EQ(launcher->job("t.start.gated")->lastExit, "exited 0");
    EXPECT_FALSE(demandWaits("t.start.gated.svc"));
    EXPECT_EQ(launcher->job("t.start.gated")->starts, 1u);

    std::ofstream(root() / "gate") << "open";
    ASSERT_TRUE(send("t.start.gated.svc", 42));
    ASSERT_TRUE(waitForLog("t.start.gated", "message 42\n")) << jobLog("t.start.gated");
    EXPECT_EQ(launcher->job("t.start.gated")->starts, 2u);
    EXPECT_EQ(jobLog("t.start.gated"), "checked in t.start.gated.svc\nmessage 1776\nmessage 42\n");
}

// A job that looks its own name up before it checks in, takes its start message and exits: its
// own look-up, taken at check-in, is no demand left behind either.
TEST_F(StartMessageTest, AJobThatTookItsStartMessageAndExitsLeavesNoDemand) {
    auto job = machJob("t.start.once", "t.start.once.svc", kStartID);
    job.arguments = {"helper", "mach-once", "t.start.once.svc"};
    job.runAtLoad = true;
    startLauncher({job});
    ASSERT_TRUE(waitJob("t.start.once", [](auto& j) { return j.starts == 1 && j.state == JobState::Idle; }));
    EXPECT_EQ(launcher->job("t.start.once")->lastExit, "exited 0");
    EXPECT_EQ(jobLog("t.start.once"), "checked in t.start.once.svc\nmessage 1776\n");
    EXPECT_FALSE(demandWaits("t.start.once.svc"));
    EXPECT_EQ(launcher->job("t.start.once")->starts, 1u);
}

// The launcher writes the start message itself; the port reads it as any message.
TEST(StartMessageDatagramTest, ThePortReadsItAsAHeaderOnlyMessageWithTheID) {
    mach::mach_port_t port = mach::MACH_PORT_NULL;
    ASSERT_EQ(mach::mach_port_allocate(mach::mach_task_self(), mach::MACH_PORT_RIGHT_RECEIVE, &port), mach::KERN_SUCCESS);
    for (int32_t id : {kStartID, int32_t(-7), INT32_MAX}) {
        ASSERT_TRUE(mach::deliverDatagramForTesting(port, startMessageDatagram(id), {})) << id;
        alignas(8) uint8_t buffer[256];
        auto* h = reinterpret_cast<mach::mach_msg_header_t*>(buffer);
        ASSERT_EQ(mach::mach_msg(h, mach::MACH_RCV_MSG | mach::MACH_RCV_TIMEOUT, 0, sizeof buffer, port, 0,
                                 mach::MACH_PORT_NULL),
                  mach::MACH_MSG_SUCCESS);
        EXPECT_EQ(h->msgh_id, id);
        EXPECT_EQ(h->msgh_size, sizeof(mach::mach_msg_header_t));
        EXPECT_EQ(h->msgh_remote_port, mach::MACH_PORT_NULL);
        mach::mach_msg_destroy(h);
    }
    mach::resetForTests();
}

}  // namespace
}  // namespace kestros::launch
