/*
 * Tests the daemon's core inside the test process: publishing settings, preparing the data
 * directory, the idle-exit and timer decisions, application states, the information text, shutdown
 * and fatal errors. Settings replies are either handed in directly or fetched from a helper
 * running in the same process, and drain() lets queued work finish before the checks. Results are
 * read from notification states, captured log lines, replaced neighbour hooks and a recorded exit
 * status. A second fixture, built on the threaded device test, covers throttle requests whose
 * effect is checked without draining.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "PrivilegedHelper.h"
#include "kestros/base/Singleton.h"
#include "kestros/device/System.h"
#include "kestros/log/Log.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Connection.h"
#include "kestros/qpc/Testing.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "meshold/Core/meshold_daemon.h"
#include "meshold/Core/tests/MesholdProcessFixture.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/Kernel/meshold_kernel.h"
#include "meshold/Util/trelvo_log.h"
#include "meshold/Util/trelvo_utilities.h"

namespace {

using namespace kestros::qpc;
using kestros::plist::Value;
namespace notify = kestros::notify;

// -1 means that no exit was asked for; the tests expect 0 or 71 when one was.
std::atomic<int> gExitStatus{-1};
// Unlike a real exit this returns, so the code after the exit call still runs and a test can look
// at the state left behind.
void recordExit(int status) { gExitStatus = status; }

class MesholdDaemonTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // A mask of 0 only asks for the current one, as with the POSIX call. It is kept because
        // applying a log level changes it.
        previousMask_ = kestros::log::setlogmask(0);
        // Debug level, so that tests can look for debug lines; a test that applies settings may
        // change it again.
        trelvo_log_set_level(7, false);
        gExitStatus = -1;
        meshold_set_exit_function(&recordExit);
        kestros::qpc::testing::useInProcessTransport(true);
    }
    void TearDown() override {
        // The handlers and hooks capture locals of the test body by reference, and those are gone
        // by now, so they are removed before anything else is torn down.
        meshold_connections_set_handlers(nullptr, nullptr);
        meshold_neighbours() = MesholdNeighbours{};
        if (helper) helper->stop();
        helper.reset();
        trelvo_log_set_level(6, false);
        kestros::log::setlogmask(previousMask_);
        DeviceTest::TearDown();
    }
    void startHelper() {
        helper = kestros::tools::MesholdPrivilegedHelper::start();
        ASSERT_NE(helper, nullptr);
        // The helper is shown this process's own identity with the entitlement added. It must be
        // set before the daemon's first request, which is what opens the connection.
        PeerIdentity id = kestros::qpc::testing::selfIdentity();
        id.entitlements = Value::dictionary({{kestros::tools::kMesholdPrivilegedEntitlement, Value(true)}});
        kestros::qpc::testing::setNextClientIdentity(id);
    }
    static uint64_t state(const char* name) { return meshold::testing::notifyState(name); }
    // Level 0 leaves the key out altogether, which stands for settings that name no level.
    qpc_object_t settingsWith(int64_t level) {
        auto d = qpc_dictionary_create();
        if (level) qpc_dictionary_set_int64(d, "meshold_log_level", level);
        return d;
    }
    std::shared_ptr<kestros::tools::MesholdPrivilegedHelper> helper;
    int previousMask_ = 0;
};

TEST_F(MesholdDaemonTest, PublishesEachNewHashOnce) {
    int changes = 0;
    meshold_connections_set_handlers([&](const char*, int) { ++changes; }, nullptr);
    meshold_register_settings_notification();
    int watch = notify::NOTIFY_TOKEN_INVALID, check = 0;
    notify::notify_register_check(kMesholdSettingsNotification, &watch);
    // The first check after registering reports a change by itself, so it is used up here; later
    // checks then tell only of new posts.
    notify::notify_check(watch, &check);

    // Level 7 in the new settings lets the publication's debug line through.
    meshold_settings_reply(settingsWith(7), 41);
    // The same hash a second time must change nothing: the handler count stays at 1 and the single
    // post is seen by one check.
    meshold_settings_reply(settingsWith(7), 41);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(state(kMesholdSettingsNotification), 41u);
    notify::notify_check(watch, &check);
    EXPECT_EQ(check, 1);
    notify::notify_check(watch, &check);
    EXPECT_EQ(check, 0);
    EXPECT_TRUE(logs().contains("settings_changed Published new settings. hash=41 settings="));
    // A password under any key that names one stays out of the log.
    auto secret = settingsWith(7);
    // The key only contains the word, so this covers matching on part of a name and not just on a
    // fixed key.
    qpc_dictionary_set_string(secret, "ProxyPassword", "hunter22");
    meshold_settings_reply(secret, 42);
    EXPECT_TRUE(logs().contains("ProxyPassword : <hidden>"));
    // The caller owns this text and releases it with free().
    char* info = meshold_copy_info();
    EXPECT_EQ(std::string(info).find("hunter22"), std::string::npos);
    free(info);
    // Goes through every captured line, so a leak in some other message would be caught as well.
    for (const auto& line : logs().lines()) EXPECT_EQ(line.find("hunter22"), std::string::npos);
    notify::notify_cancel(watch);
}

TEST_F(MesholdDaemonTest, AHelperFailurePublishesNothing) {
    int changes = 0;
    meshold_connections_set_handlers([&](const char*, int) { ++changes; }, nullptr);
    meshold_register_settings_notification();
    meshold_settings_reply(settingsWith(0), 41);
    // Null settings stand for a failed fetch. Their hash 0 must not be published: state 41 and the
    // handler count of 1 remain from the reply before.
    meshold_settings_reply(nullptr, 0);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(state(kMesholdSettingsNotification), 41u);
    EXPECT_EQ(meshold_last_published_settings_hash(), 41u);
    EXPECT_TRUE(logs().contains("settings_changed meshold_privileged_copy_settings_async with NULL settings"));
    uint64_t hash = 0;
    EXPECT_NE(meshold_settings_copy_all(&hash), nullptr);  // the old settings stay
    EXPECT_EQ(hash, 41u);
}

TEST_F(MesholdDaemonTest, ARestartWithUnchangedSettingsPostsNothing) {
    int token = notify::NOTIFY_TOKEN_INVALID, check = 0;
    notify::notify_register_check(kMesholdSettingsNotification, &token);
    // Plays the state left by an earlier run. It has to be in place before the daemon registers,
    // so that the reply with hash 77 counts as already published.
    notify::notify_set_state(token, 77);
    notify::notify_check(token, &check);
    int changes = 0;
    meshold_connections_set_handlers([&](const char*, int) { ++changes; }, nullptr);
    meshold_register_settings_notification();
    meshold_settings_reply(settingsWith(0), 77);
    notify::notify_check(token, &check);
    EXPECT_EQ(check, 0);
    EXPECT_EQ(changes, 0);
    notify::notify_cancel(token);
}

// Level 5 gives the syslog mask with bits 0 to 5, 0x3F, and the process filter adds 0x100 to make
// 0x13F. Level 7 gives 0xFF and so 0x1FF. Without a level the filter is 0xFF, lacking the extra
// bit, and the current level is 6.
TEST_F(MesholdDaemonTest, TheLogLevelSettingSetsTheProcessFilter) {
    meshold_settings_reply(settingsWith(7), 3);
    EXPECT_EQ(meshold_process_log_filter(), 0x1FFu);
    meshold_settings_reply(settingsWith(5), 1);
    EXPECT_EQ(meshold_process_log_filter(), 0x13Fu);
    EXPECT_EQ(kestros::log::setlogmask(0), 0x3F);
    EXPECT_EQ(trelvo_log_current_level(), 5);
    meshold_settings_reply(settingsWith(0), 2);
    EXPECT_EQ(meshold_process_log_filter(), 0xFFu);
    EXPECT_EQ(kestros::log::setlogmask(0), 0xFF);
    EXPECT_EQ(trelvo_log_current_level(), 6);
}

// Follows the whole path: the file on the device root, the request to the helper, its reply, the
// published state and the cached value.
TEST_F(MesholdDaemonTest, SettingsAreFetchedFromTheHelperAndPublished) {
    startHelper();
    meshold_register_settings_notification();
    auto file = kestros::root::path(kMesholdSettingsPath);
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(kestros::plist::writeFile(file, Value::dictionary({{"pipenel_idle_seconds", Value(int64_t(9))}}),
                                          kestros::plist::Format::Xml));
    settings_changed();
    // The reply arrives through queued work; before this neither the state nor the cache need have
    // changed.
    drain();
    uint64_t hash = 0;
    // Asks the helper's own merge for the expected hash, so the test does not depend on how the
    // hash is calculated.
    kestros::tools::MesholdPrivilegedHelper::mergedSettings(&hash);
    EXPECT_EQ(state(kMesholdSettingsNotification), hash);
    EXPECT_EQ(meshold_settings_get_int64("pipenel_idle_seconds"), 9);
}

struct DirectoryCase {
    const char* name;
    // 0 means that the directory is not created at all.
    mode_t mode;
    bool ours;
    // True when the daemon accepts the directory as it finds it; the helper must then have handled
    // no request, and otherwise exactly one.
    bool initialisedWithoutHelper;
};

TEST_F(MesholdDaemonTest, DataDirectoryIsCheckedAndOtherwiseMadeByTheHelper) {
    const DirectoryCase cases[] = {
        {"0755 and ours", 0755, true, true},
        {"0700", 0700, true, false},
        // Writable by everyone: not trusted, the helper makes it right.
        {"0777", 0777, true, false},
        {"missing", 0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has to start without the directory state of the one before. What SetUp had
        // installed is put in place again after the reset.
        kestros::resetSingletonsForTests();
        meshold_set_exit_function(&recordExit);
        kestros::qpc::testing::useInProcessTransport(true);
        trelvo_log_set_level(7, false);
        auto dir = kestros::root::path(kMesholdDirectory);
        std::filesystem::remove_all(dir);
        if (c.mode) {
            std::filesystem::create_directories(dir);
            // Set separately because the umask cuts the mode at creation: with 022, a directory
            // asked for as 0777 would come out as 0755.
            chmod(dir.c_str(), c.mode);
        }
        startHelper();
        int late = 0;
        // Counts how often the step that waits for the directory runs: once, whichever way the
        // directory was made ready.
        meshold_neighbours().createMetricsManager = [&] { ++late; };
        logs().clear();
        init_meshold_directory();
        drain();
        EXPECT_EQ(late, 1);
        EXPECT_TRUE(meshold_directory_initialized());
        EXPECT_EQ(helper->requestsHandled(), c.initialisedWithoutHelper ? 0u : 1u);
        struct stat st {};
        ASSERT_EQ(stat(dir.c_str(), &st), 0);
        // The mask drops the file-type bits. Every case ends at 0755, so 0700 is widened, 0777
        // narrowed and the missing directory created.
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        // The next case starts a new helper, whose request count begins at zero.
        helper->stop();
        helper.reset();
    }
}

// With no helper to ask, the request fails, yet the metrics manager is still created once:
// start-up goes on without the directory.
TEST_F(MesholdDaemonTest, DataDirectoryWithoutAHelperStaysNotInitialised) {
    int late = 0;
    meshold_neighbours().createMetricsManager = [&] { ++late; };
    init_meshold_directory();
    drain();
    EXPECT_EQ(late, 1);
    EXPECT_FALSE(meshold_directory_initialized());
    EXPECT_TRUE(logs().contains("init_meshold_directory meshold directory initialization failed"));
    char* info = meshold_copy_info();
    EXPECT_NE(std::string(info).find("meshold directory: stat failed: [2] No such file or directory"), std::string::npos);
    free(info);
}

TEST_F(MesholdDaemonTest, IdleExitOnlyBelowAPositiveMemorySetting) {
    // The cases sit around the real memory size: a setting equal to it does not allow idle exit,
    // one byte more does, and 0 or a negative value never does.
    int64_t memsize = *kestros::device::kernelInteger("hw.memsize");
    struct Case {
        int64_t ram;
        bool idle;
    } cases[] = {{0, false}, {-5, false}, {memsize, false}, {memsize + 1, true}};
    for (const auto& c : cases) {
        // The first answer is kept for the life of the process, so every case needs a reset before
        // it can decide afresh.
        kestros::resetSingletonsForTests();
        auto d = qpc_dictionary_create();
        qpc_dictionary_set_int64(d, "meshold_idle_exit_ram", c.ram);
        meshold_settings_changed(d, 1);
        EXPECT_EQ(meshold_should_idle_exit(), c.idle) << c.ram;
        // Decided once.
        meshold_settings_changed(qpc_dictionary_create(), 2);
        // The settings now lack the key, which by itself would mean false; the memsize + 1 case
        // still answers true, from the kept decision.
        EXPECT_EQ(meshold_should_idle_exit(), c.idle) << c.ram;
    }
}

TEST_F(MesholdDaemonTest, FuzzyWindow) {
    uint64_t now = trelvo_mach_time_now();
    // A deadline of 0, or one before the start time, leaves nothing to wait for.
    EXPECT_EQ(meshold_fuzzy_window_remaining_nanoseconds(now, 0), 0u);
    EXPECT_EQ(meshold_fuzzy_window_remaining_nanoseconds(now, now - 1), 0u);
    // Default window 200 ms: a deadline beyond it.
    EXPECT_EQ(meshold_fuzzy_window_remaining_nanoseconds(now, now + 300'000'000), ~uint64_t(0));
    // The deadline, 100 ms ahead, lies inside the window, and the result is what remains of the
    // window, 200 ms, not the time to the deadline.
    EXPECT_EQ(meshold_fuzzy_window_remaining_nanoseconds(now, now + 100'000'000), 200'000'000u);
    // The window already past.
    EXPECT_EQ(meshold_fuzzy_window_remaining_nanoseconds(now - 500'000'000, now - 400'000'000), 0u);
    // The setting counts nanoseconds: 1,000,000 is 1 ms.
    auto d = qpc_dictionary_create();
    qpc_dictionary_set_int64(d, "meshold_fuzzy_window_msec", 1'000'000);
    meshold_settings_changed(d, 1);
    EXPECT_EQ(meshold_fuzzy_window_remaining_nanoseconds(now, now + 2'000'000), ~uint64_t(0));
    // With the window at 1 ms, a deadline 2 ms ahead lies beyond it and gives the all-ones value,
    // while one 0.5 ms ahead gives the full 1,000,000 ns.
    EXPECT_EQ(meshold_fuzzy_window_remaining_nanoseconds(now, now + 500'000), 1'000'000u);
}

TEST_F(MesholdDaemonTest, ApplicationStateSuspendsTheClientOfThePid) {
    std::vector<std::pair<int, bool>> suspended;
    std::vector<std::pair<std::string, uint64_t>> watcher;
    meshold_neighbours().setClientSuspended = [&](int pid, bool s) {
        suspended.emplace_back(pid, s);
        return true;
    };
    meshold_neighbours().fallbackWatcherApplicationState = [&](const std::string& b, uint64_t s) {
        watcher.emplace_back(b, s);
    };
    meshold_start_application_state_observer();
    // The pid is passed as a plist value so that a wrong type can be posted too.
    auto post = [](Value pid, uint64_t state) {
        notify::NotificationCenter::defaultCenter().post(
            kLeapdeckApplicationStateChangedNotification, nullptr,
            Value::dictionary({{kLeapdeckApplicationStatePidKey, pid},
                               {kLeapdeckApplicationStateDisplayIdKey, Value("com.example.app")},
                               {kLeapdeckApplicationStateKey, Value(state)}}));
    };
    post(Value(int64_t(321)), 2);
    post(Value(int64_t(321)), 8);
    // Neither pid 0 nor the text "321" names a client, so these two posts add nothing to
    // suspended.
    post(Value(int64_t(0)), 2);
    post(Value("321"), 2);
    drain();
    ASSERT_EQ(suspended.size(), 2u);
    EXPECT_EQ(suspended[0], std::make_pair(321, true));
    EXPECT_EQ(suspended[1], std::make_pair(321, false));
    // The fallback watcher goes by display identifier instead of pid, so it hears of all four
    // posts.
    EXPECT_EQ(watcher.size(), 4u);
    // Called directly without a dictionary: this has to end in a log line and not in a crash.
    leapdeck_application_notification_callback(nullptr);
    EXPECT_TRUE(logs().contains("leapdeck_application_notification_callback called with null cfUserInfo"));
}

TEST_F(MesholdDaemonTest, TheShellsApplicationStateServiceFeedsTheObserverUntilSigterm) {
    std::vector<std::pair<int, bool>> suspended;
    std::vector<std::pair<std::string, uint64_t>> watcher;
    meshold_neighbours().setClientSuspended = [&](int pid, bool s) {
        suspended.emplace_back(pid, s);
        return true;
    };
    meshold_neighbours().fallbackWatcherApplicationState = [&](const std::string& b, uint64_t s) {
        watcher.emplace_back(b, s);
    };
    meshold_start_application_state_observer();
    namespace scene = kestros::scene;
    // Adding the process already reports its foreground state, 8, which gives the entry {412,
    // false}; the change to suspended, 2, then gives {412, true}.
    scene::ProcessTable::setProcess({412, "com.example.maps", scene::kApplicationStateForegroundRunning});
    scene::ProcessTable::setState(412, scene::kApplicationStateSuspended);
    drain();
    EXPECT_EQ(suspended, (std::vector<std::pair<int, bool>>{{412, false}, {412, true}}));
    EXPECT_EQ(watcher, (std::vector<std::pair<std::string, uint64_t>>{{"com.example.maps", 8}, {"com.example.maps", 2}}));
    // The recorded exit returns, so the test can go on to change the state once more and see that
    // the observer no longer listens.
    meshold_handle_sigterm();
    scene::ProcessTable::setState(412, scene::kApplicationStateForegroundRunning);
    drain();
    EXPECT_EQ(watcher.size(), 2u) << "no reports after SIGTERM";
}

TEST_F(MesholdDaemonTest, ManagersAreCreatedAndSectionsShownInStartUpOrder) {
    std::string order;
    auto& m = meshold_neighbours().managers;
    // Installed backwards, still called in start-up's order.
    std::vector<std::pair<std::function<void()>*, const char*>> managers = {
        {&m.fallbackWatcher, "watcher"}, {&m.pools, "pools"}, {&m.proxies, "proxies"},
        {&m.pipenelClients, "pipenel"}, {&m.brisel, "brisel"}, {&m.quality, "quality"},
        {&m.dataProtection, "protection"}, {&m.interface, "interface"}, {&m.agent, "agent"},
        {&m.policy, "policy"}, {&m.power, "power"}};
    // The hooks outlive the loop, so each keeps its own copy of the name, while all append to the
    // one shared string.
    for (auto& [slot, name] : managers) *slot = [&order, name = name] { order += std::string(name) + " "; };
    meshold_create_managers();
    EXPECT_EQ(order, "power policy agent interface protection quality brisel pipenel proxies pools watcher ");

    auto& i = meshold_neighbours().info;
    std::vector<std::pair<std::function<std::string()>*, const char*>> sections = {
        {&i.pipenel, "P"}, {&i.pandrel, "N"}, {&i.pools, "O"}, {&i.wifi, "W"}, {&i.multipathCache, "M"},
        {&i.clients, "C"}, {&i.fallbackWatcher, "F"}, {&i.quality, "Q"}, {&i.dataProtection, "D"},
        {&i.power, "E"}, {&i.systemConfiguration, "S"}, {&i.interfaceManager, "I"}, {&i.cellular, "L"}};
    for (auto& [slot, name] : sections) *slot = [name = name] { return std::string(name); };
    char* text = meshold_copy_info();
    ASSERT_TRUE(text);
    const std::string info = text;
    free(text);
    // The letters were installed from last to first and come without line ends, so this shows both
    // the fixed order and the newline added after each section.
    EXPECT_NE(info.find("L\nI\nS\nE\nD\nQ\nF\nC\nM\nW\nO\nN\nP\n-- End --"), std::string::npos) << info;
    // A section whose text already ends its line gets no empty line after it.
    i.power = [] { return std::string("E\n"); };
    text = meshold_copy_info();
    ASSERT_TRUE(text);
    const std::string again = text;
    free(text);
    EXPECT_NE(again.find("S\nE\nD\n"), std::string::npos) << again;
}

TEST_F(MesholdDaemonTest, InfoLogsAtInfoLevelWithItsSections) {
    // Settings without a level put the log at level 6; the calls below then set the level
    // directly.
    meshold_settings_changed(settingsWith(0), 1);
    int built = 0;
    meshold_neighbours().info.cellular = [&built] {
        ++built;
        return std::string("-- Cellular --\n");
    };
    trelvo_log_set_level(5, false);
    meshold_dump_info();
    EXPECT_FALSE(logs().contains("Dumping meshold info"));
    EXPECT_EQ(built, 0) << "at notice level the text is not built for a line that would be dropped";
    trelvo_log_set_level(6, false);
    meshold_dump_info();
    EXPECT_EQ(built, 1);
    EXPECT_TRUE(logs().contains("meshold_dump_info Dumping meshold info:\nmeshold-583.41.1 pid"));
    EXPECT_TRUE(logs().contains("-- Settings --"));
    // The end mark follows at once because the other sections' hooks are not set here and add no
    // text.
    EXPECT_TRUE(logs().contains("-- Cellular --\n-- End --"));
}

TEST_F(MesholdDaemonTest, SigtermClearsTheStartedStateAndExitsZero) {
    bool opportunisticOff = false;
    meshold_neighbours().opportunisticOffEverywhere = [&] { opportunisticOff = true; };
    // -2 means that the hook never ran, which keeps that apart from -1, where it ran before any
    // exit was recorded.
    int exitSeenByEndpointList = -2;
    meshold_neighbours().endpointListStop = [&] { exitSeenByEndpointList = gExitStatus.load(); };
    meshold_started_notify_state(1, true);
    EXPECT_EQ(state(kMesholdStartedNotification), 1u);
    int watch = notify::NOTIFY_TOKEN_INVALID, check = 0;
    notify::notify_register_check(kMesholdStartedNotification, &watch);
    // Uses up the first report, so that the check after the signal would show a post.
    notify::notify_check(watch, &check);
    meshold_handle_sigterm();
    EXPECT_EQ(state(kMesholdStartedNotification), 0u);
    notify::notify_check(watch, &check);
    EXPECT_EQ(check, 0);  // set, not posted
    EXPECT_TRUE(opportunisticOff);
    EXPECT_EQ(exitSeenByEndpointList, -1) << "the endpoint list is stopped before the exit";
    EXPECT_EQ(gExitStatus.load(), 0);
    notify::notify_cancel(watch);
}

TEST_F(MesholdDaemonTest, ListenerErrorsAreFatal) {
    // A dictionary is neither a new connection nor an error: it is logged and the daemon carries
    // on.
    auto connection = qpc_dictionary_create();
    init_service(connection);
    EXPECT_TRUE(logs().contains("init_service unknown message type"));
    EXPECT_EQ(gExitStatus.load(), -1);
    init_service(QPC_ERROR_CONNECTION_INVALID);
    EXPECT_TRUE(logs().contains("init_service FATAL: QPC connection received QPC_TYPE_ERROR, exiting."));
    EXPECT_EQ(gExitStatus.load(), 71);
}

TEST_F(MesholdDaemonTest, ATakenServiceNameIsFatal) {
    // Holds the service name first, so that the daemon's own listener cannot be created.
    auto other = qpc_connection_create_mach_service(kMesholdServiceName, kestros::dispatch::Queue::main(),
                                                    QPC_CONNECTION_MACH_SERVICE_LISTENER);
    ASSERT_NE(other, nullptr);
    meshold_start_service();
    EXPECT_EQ(gExitStatus.load(), 71);
    EXPECT_TRUE(logs().contains("init_service (FATAL) qpc_connection_create_mach_service failed"));
    // Gives the name up again, as a listener left behind would hold it beyond this test.
    qpc_connection_cancel(other);
}

// Has no exit recorder or log set-up, as its test looks only at the kernel value and at the
// requests the helper received.
class MesholdThrottleTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        kestros::qpc::testing::useInProcessTransport(true);
        helper = kestros::tools::MesholdPrivilegedHelper::start();
        PeerIdentity id = kestros::qpc::testing::selfIdentity();
        id.entitlements = Value::dictionary({{kestros::tools::kMesholdPrivilegedEntitlement, Value(true)}});
        kestros::qpc::testing::setNextClientIdentity(id);
    }
    void TearDown() override {
        helper->stop();
        helper.reset();
        ThreadedDeviceTest::TearDown();
    }
    std::shared_ptr<kestros::tools::MesholdPrivilegedHelper> helper;
};

TEST_F(MesholdThrottleTest, TheLowStateBitSetsTheKernelThrottle) {
    auto event = [](uint64_t s) {
        auto e = qpc_dictionary_create();
        qpc_dictionary_set_uint64(e, "_State", s);
        return e;
    };
    // Only bit 0 of the state counts: 3 (binary 11) turns the throttle on, 1 (01) keeps it on, and
    // 2 (10) turns it off.
    op_policy_init(event(3));
    EXPECT_EQ(*kestros::device::kernelInteger("kern.ipc.io_policy.throttled"), 1);
    EXPECT_EQ(helper->requestsHandled(), 1u);
    op_policy_init(event(1));  // unchanged: the helper is not asked
    EXPECT_EQ(helper->requestsHandled(), 1u);
    op_policy_init(event(2));
    EXPECT_EQ(*kestros::device::kernelInteger("kern.ipc.io_policy.throttled"), 0);
    // The newest request is the one that turned the throttle off, so it must carry 0.
    EXPECT_EQ(qpc_dictionary_get_int64(helper->requests().back(), "throttle_state"), 0);
}

}  // namespace
