// The shell's routine ports as another program reaches them: the two background ports answer on
// threads of their own while the main thread is busy, numbers past a table are refused, and the
// shell's own cached look-ups replace a right whose port has died.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Whirlex/MachServices/WLXMachServer.h"
#include "Whirlex/MachServices/WLXRoutineCatalogue.h"
#include "Whirlex/MachServices/WLXServicePorts.h"
#include "Whirlex/MachServices/tests/FakeMachBackend.h"
#include "kestros/mach/Port.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXSConstants.h"
#include "kestros/wlx/WLXSMachClient.h"

namespace whirlex {
namespace {

using namespace kestros;
using namespace kestros::mach;
using T = MigType;

// Answers the system flag of a process and notes the thread it ran on.
struct ThreadNotingBackend : testing::FakeMachBackend {
    std::mutex m;
    std::thread::id lookedUpOn;
    std::optional<WLXMachApplicationInfo> applicationWithPid(pid_t pid) override {
        {
            std::lock_guard lock(m);
            lookedUpOn = std::this_thread::get_id();
        }
        return FakeMachBackend::applicationWithPid(pid);
    }
};

class MachServerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        backend_ = std::make_shared<ThreadNotingBackend>();
        backend_->addApp("com.x.system", 4242, true);
        server_ = WLXMachServer::create(backend_);
    }
    void TearDown() override {
        server_->stop();
        server_.reset();
        wlx::WLXSResetPortCacheForTests();
        DeviceTest::TearDown();
    }
    std::shared_ptr<ThreadNotingBackend> backend_;
    std::shared_ptr<WLXMachServer> server_;
};

TEST_F(MachServerTest, BackgroundPortsAnswerOnTheirOwnThreadsWhileTheMainThreadIsBlocked) {
    server_->registerServicePorts();
    server_->startServerThreads();
    for (const char* name : {wlx::kWLXSServicesPortName, wlx::kWLXSBlockableServicesPortName, wlx::kWLXSWatchdogPortName,
                             wlx::kWLXSBackgroundAppServicesPortName, wlx::kWLXSIconGenerationPortName}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(MACH_PORT_VALID(server_->portNamed(name)));
    }
    // This thread is the main one and waits in each call without running its run loop.
    auto flags = wlx::WLXSCallRoutine(wlx::kWLXSBackgroundAppServicesPortName, 4000003, {int32_t(4242)}, {T::Boolean});
    ASSERT_EQ(flags.code, KERN_SUCCESS);
    ASSERT_EQ(flags.results.size(), 1u);
    EXPECT_TRUE(std::get<bool>(flags.results[0]));
    {
        std::lock_guard lock(backend_->m);
        EXPECT_NE(backend_->lookedUpOn, std::thread::id());
        EXPECT_NE(backend_->lookedUpOn, std::this_thread::get_id());
    }
    EXPECT_EQ(wlx::WLXSCallRoutine(wlx::kWLXSBackgroundAppServicesPortName, 4000010, {}, {}).code, MIG_BAD_ID);
    auto icon = wlx::WLXSCallRoutine(wlx::kWLXSIconGenerationPortName, 6000000, {std::string("com.x.system"), int32_t(1)}, {});
    EXPECT_EQ(icon.code, KERN_FAILURE);
    EXPECT_TRUE(icon.results.empty());
    EXPECT_EQ(wlx::WLXSCallRoutine(wlx::kWLXSIconGenerationPortName, 6000001, {}, {}).code, MIG_BAD_ID);
}

// The names of this process's threads, as the system keeps them.
std::vector<std::string> threadNames() {
    std::vector<std::string> names;
    for (auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

TEST_F(MachServerTest, EachPortThreadIsNamedAfterItsService) {
    EXPECT_EQ(WLXServerThreadName(wlx::kWLXSBackgroundAppServicesPortName), "backgroundappse");
    EXPECT_EQ(WLXServerThreadName(wlx::kWLXSIconGenerationPortName), "icongeneration");
    server_->startServerThreads();
    auto names = threadNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "backgroundappse"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "icongeneration"), names.end());
}

TEST_F(MachServerTest, TheShellsOwnLookUpReplacesADeadRight) {
    server_->registerServicePorts();
    server_->startServerThreads();
    const mach_port_t first = WLXBackgroundAppServicesPort();
    ASSERT_TRUE(MACH_PORT_VALID(first));
    EXPECT_EQ(WLXBackgroundAppServicesPort(), first);  // cached while it lives
    EXPECT_TRUE(MACH_PORT_VALID(WLXServicesPort()));
    EXPECT_TRUE(MACH_PORT_VALID(WLXBlockableServicesPort()));
    EXPECT_TRUE(MACH_PORT_VALID(WLXIconGenerationPort()));

    // The serving side goes away: the cached name turns dead, and the next look-up finds the port
    // registered anew.
    server_->stop();
    mach_port_type_t type = 0;
    ASSERT_EQ(mach_port_type(mach_task_self(), first, &type), KERN_SUCCESS);
    EXPECT_TRUE(type & MACH_PORT_TYPE_DEAD_NAME);
    server_ = WLXMachServer::create(backend_);
    server_->startServerThreads();
    const mach_port_t again = WLXBackgroundAppServicesPort();
    ASSERT_TRUE(MACH_PORT_VALID(again));
    ASSERT_EQ(mach_port_type(mach_task_self(), again, &type), KERN_SUCCESS);
    EXPECT_FALSE(type & MACH_PORT_TYPE_DEAD_NAME);
    EXPECT_TRUE(type & MACH_PORT_TYPE_SEND);

    // With nothing registered under the name the look-up answers 0.
    server_->stop();
    EXPECT_EQ(WLXBackgroundAppServicesPort(), MACH_PORT_NULL);
}

}  // namespace
}  // namespace whirlex
