#include "kestros/scene/ApplicationStateMonitor.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/notify/Broker.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/scene/Publication.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

namespace kestros::scene {
namespace {

class ApplicationStateMonitorTest : public testing::DeviceTest {
protected:
    Process app(int32_t pid, int64_t state, std::string bundle = "com.example.app") {
        Process p;
        p.pid = pid;
        p.state = state;
        p.bundleIdentifier = std::move(bundle);
        p.bundleInfo = plist::Value::dictionary({{"UIBackgroundModes", plist::Value::array({"voip"})}});
        return p;
    }
};

TEST_F(ApplicationStateMonitorTest, ReportsEachChangeOnTheHandlerQueueInOrder) {
    auto queue = dispatch::Queue::createSerial("handler");
    auto monitor = ApplicationStateMonitor::create(queue);
    std::vector<plist::Value> reports;
    bool onQueue = true;
    monitor->setHandler([&](const plist::Value& r) {
        onQueue = onQueue && queue->isCurrent();
        reports.push_back(r);
    });
    ProcessTable::setProcess(app(100, kApplicationStateForegroundRunning));
    EXPECT_TRUE(ProcessTable::setState(100, kApplicationStateBackgroundRunning));
    EXPECT_TRUE(ProcessTable::setState(100, kApplicationStateBackgroundRunning));  // no change: no report
    EXPECT_TRUE(ProcessTable::setState(100, kApplicationStateSuspended));
    EXPECT_FALSE(ProcessTable::setState(101, kApplicationStateSuspended));
    EXPECT_TRUE(reports.empty());  // nothing runs before the queue does
    drain();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_TRUE(onQueue);
    const int64_t expected[] = {8, 4, 2};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(reports[i].getInt(kApplicationStateProcessIDKey), 100);
        EXPECT_EQ(reports[i].getInt(kApplicationStateKey), expected[i]);
        EXPECT_EQ(reports[i].getString(kApplicationStateDisplayIDKey), "com.example.app");
    }
}

TEST_F(ApplicationStateMonitorTest, ProcessWithoutApplicationHasNoDisplayIdentifier) {
    auto monitor = ApplicationStateMonitor::create();
    std::vector<plist::Value> reports;
    monitor->setHandler([&](const plist::Value& r) { reports.push_back(r); });
    ProcessTable::setProcess(app(7, kApplicationStateBackgroundRunning, ""));
    drain();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].contains(kApplicationStateDisplayIDKey));
}

TEST_F(ApplicationStateMonitorTest, InvalidatedMonitorGetsNothingEvenWhenAlreadyQueued) {
    auto monitor = ApplicationStateMonitor::create();
    int reports = 0, infos = 0;
    monitor->setHandler([&](const plist::Value&) { ++reports; });
    ProcessTable::setProcess(app(5, kApplicationStateForegroundRunning));
    monitor->applicationInfoForPID(5, [&](const plist::Value&) { ++infos; });
    monitor->invalidate();
    monitor->invalidate();
    ProcessTable::setState(5, kApplicationStateBackgroundRunning);
    drain();
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(infos, 0);
    EXPECT_FALSE(monitor->isValid());
}

TEST_F(ApplicationStateMonitorTest, AnswersInformationAndBundleValuesByPid) {
    auto monitor = ApplicationStateMonitor::create();
    ProcessTable::setProcess(app(42, kApplicationStateBackgroundRunning));
    std::vector<plist::Value> infos;
    monitor->applicationInfoForPID(42, [&](const plist::Value& i) { infos.push_back(i); });
    monitor->applicationInfoForPID(43, [&](const plist::Value& i) { infos.push_back(i); });
    drain();
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0].getInt(kApplicationStateKey), 4);
    EXPECT_TRUE(infos[1].isDictionary());
    EXPECT_FALSE(infos[1].contains(kApplicationStateKey));

    auto modes = monitor->valueForKeyOfBundleInfo(42, "UIBackgroundModes");
    ASSERT_TRUE(modes && modes->isArray());
    EXPECT_EQ(modes->getString(size_t(0)), "voip");
    EXPECT_FALSE(monitor->valueForKeyOfBundleInfo(42, "CFBundleVersion"));
    EXPECT_FALSE(monitor->valueForKeyOfBundleInfo(43, "UIBackgroundModes"));

    ProcessTable::removeProcess(42);
    EXPECT_FALSE(ProcessTable::process(42));
}

TEST_F(ApplicationStateMonitorTest, EveryMonitorIsToldAndAReleasedOneIsForgotten) {
    int a = 0, b = 0;
    auto first = ApplicationStateMonitor::create();
    first->setHandler([&](const plist::Value&) { ++a; });
    {
        auto second = ApplicationStateMonitor::create();
        second->setHandler([&](const plist::Value&) { ++b; });
        ProcessTable::setProcess(app(9, kApplicationStateForegroundRunning));
        drain();
    }
    ProcessTable::setState(9, kApplicationStateSuspended);
    drain();
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 1);
}

// ---- the table other processes publish ----

// A pid that ran and has ended (reaped), so no living process has it.
int32_t endedPid() {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return int32_t(pid);
}

// A living process of a program of its own (this test program, which the table does not entitle),
// until the returned descriptor is closed.
std::pair<int32_t, int> heldProcess() {
    int p[2];
    if (::pipe(p) != 0) return {-1, -1};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[1]);
        char c;
        while (::read(p[0], &c, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(p[0]);
    return {int32_t(pid), p[1]};
}
void endHeld(std::pair<int32_t, int> held) {
    ::close(held.second);
    int status = 0;
    ::waitpid(held.first, &status, 0);
}

// A living process of a program other than this test program (which the table does not
// entitle), for as long as the object lives: the entitled publisher.
struct OtherProgram {
    OtherProgram() {
        // Installed in the root, as the device holds its programs: the table counts only for that.
        const auto placed = kestros::testing::installProgram("/bin/sleep");
        if (!placed) return;
        const std::string file = placed->string();
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::execl(file.c_str(), "sleep", "600", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The pipe closes at the exec: from then on the process is the other program.
        ::close(ready[1]);
        char c;
        while (::read(ready[0], &c, 1) > 0) {
        }
        ::close(ready[0]);
    }
    ~OtherProgram() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;
    pid_t pid = -1;
};

// Grants the program a living process runs the right to publish, in the device's entitlement table.
void entitlePublisher(int32_t pid) {
    const std::string program = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe").filename();
    auto path = root::path("/System/Library/Kestros/Entitlements/" + program + ".plist");
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(plist::writeFile(path, plist::Value::dictionary({{kScenePublisherEntitlement, plist::Value(true)}}),
                                 plist::Format::Xml));
}

// The table as a publisher writes it: 0644 in its own 0755 folder, vouched for as the entitled
// publisher does (vouched false: as any other process of its user can write it).
void writeStates(const PublishedApplicationStates& states, bool vouched = true) {
    namespace fs = std::filesystem;
    auto bytes = plist::encodeBinary(applicationStatesToValue(states));
    ASSERT_TRUE(bytes);
    auto path = root::path(kApplicationStatesFile);
    fs::create_directories(path.parent_path());
    fs::permissions(path.parent_path(), fs::perms(0755));
    auto write = [&] {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
        fs::permissions(path, fs::perms(0644));
        return Status();
    };
    if (vouched) ASSERT_TRUE(vouchForFile(kApplicationStatesVouchingName, *bytes, write));
    else write();
}

// Posts a change as another process's table does; the broker names poster (the publisher unless
// given) as the posting process.
void postChange(int32_t publisher, int64_t generation, int64_t sequence, int32_t pid, int64_t state,
                std::string bundle = "com.example.trail", int32_t poster = 0) {
    Process p;
    p.pid = pid;
    p.state = state;
    p.bundleIdentifier = std::move(bundle);
    auto change = applicationStateChangeToValue({publisher, generation, sequence, makeReport(p)});
    notify::detail::PostPosterScope posting(poster ? poster : publisher);
    ASSERT_TRUE(notify::DistributedCenter::defaultCenter().post(kApplicationStatesChangedNotification, std::nullopt,
                                                                plist::Value::dictionary({{"change", change}})));
}

TEST_F(ApplicationStateMonitorTest, TheOwnTableIsPublishedUnderTheDeviceRootAndForgottenAtReset) {
    ProcessTable::setProcess(app(100, kApplicationStateForegroundRunning));
    ProcessTable::setProcess(app(101, kApplicationStateSuspended, ""));
    auto path = root::path(kApplicationStatesFile);
    ASSERT_TRUE(path.string().starts_with(root().string()));
    auto read = [&] {
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        return applicationStatesFromBytes(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    };
    auto states = read();
    ASSERT_TRUE(states) << states.error().description();
    EXPECT_EQ(states->publisher, ::getpid());
    EXPECT_EQ(states->processes, (std::vector<Process>{app(100, kApplicationStateForegroundRunning),
                                                      app(101, kApplicationStateSuspended, "")}));
    const int64_t sequence = states->sequence;

    // A removal and a change of state are published too, each later in the order.
    ProcessTable::removeProcess(101);
    ProcessTable::setState(100, kApplicationStateBackgroundRunning);
    states = read();
    ASSERT_TRUE(states);
    EXPECT_EQ(states->sequence, sequence + 2);
    EXPECT_EQ(states->processes, std::vector<Process>{app(100, kApplicationStateBackgroundRunning)});
    // This process answers from its own table, not from its publication.
    EXPECT_FALSE(ProcessTable::published());

    ProcessTable::reset();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ApplicationStateMonitorTest, AnotherLivingProcessesTableAnswersByPid) {
    const OtherProgram publisherProgram;
    ASSERT_GT(publisherProgram.pid, 0);
    Process maps = app(4100, kApplicationStateForegroundRunning, "com.example.maps");
    maps.bundleInfo = plist::Value::dictionary({{"NSExtension", plist::Value::dictionary({})}});
    Process own = app(4101, kApplicationStateBackgroundRunning, "com.example.own");
    ProcessTable::setProcess(own);
    entitlePublisher(int32_t(publisherProgram.pid));
    struct Case {
        const char* name;
        int32_t publisher;
        bool answered;
    } cases[] = {
        {"a living publisher", int32_t(publisherProgram.pid), true},
        {"an ended publisher", endedPid(), false},
        {"this process's own earlier publication", int32_t(::getpid()), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Process stale = app(4101, kApplicationStateSuspended, "com.example.stale");
        writeStates({c.publisher, 7, 30, {maps, stale}});
        // Created after the publication, the monitor reads the current table.
        auto monitor = ApplicationStateMonitor::create();
        std::vector<plist::Value> infos;
        for (int32_t pid : {4100, 4101, 4102})
            monitor->applicationInfoForPID(pid, [&](const plist::Value& i) { infos.push_back(i); });
        drain();
        ASSERT_EQ(infos.size(), 3u);
        EXPECT_EQ(infos[0].getString(kApplicationStateDisplayIDKey),
                  c.answered ? std::optional<std::string>("com.example.maps") : std::nullopt);
        EXPECT_EQ(infos[0].getInt(kApplicationStateKey),
                  c.answered ? std::optional<int64_t>(kApplicationStateForegroundRunning) : std::nullopt);
        // The own table comes first.
        EXPECT_EQ(infos[1].getString(kApplicationStateDisplayIDKey), "com.example.own");
        EXPECT_FALSE(infos[2].contains(kApplicationStateKey));
        EXPECT_EQ(monitor->valueForKeyOfBundleInfo(4100, "NSExtension").has_value(), c.answered);
        EXPECT_TRUE(monitor->valueForKeyOfBundleInfo(4101, "UIBackgroundModes"));
        monitor->invalidate();
    }
}

TEST_F(ApplicationStateMonitorTest, AnotherProcessesChangesArriveInOrderOnceEach) {
    const OtherProgram publisherProgram;
    ASSERT_GT(publisherProgram.pid, 0);
    const int32_t other = int32_t(publisherProgram.pid);
    entitlePublisher(other);
    // Its table was at sequence 5 when the monitor came: what that holds is not reported again.
    writeStates({other, 1, 5, {app(4200, kApplicationStateForegroundRunning)}});
    auto queue = dispatch::Queue::createSerial("handler");
    auto monitor = ApplicationStateMonitor::create(queue);
    std::vector<std::pair<int64_t, int64_t>> seen;  // pid, state
    bool onQueue = true;
    monitor->setHandler([&](const plist::Value& r) {
        onQueue = onQueue && queue->isCurrent();
        seen.emplace_back(r.getInt(kApplicationStateProcessIDKey).value_or(-1), r.getInt(kApplicationStateKey).value_or(-1));
    });
    postChange(other, 1, 5, 4200, kApplicationStateForegroundRunning);  // already in the table read
    postChange(other, 1, 6, 4200, kApplicationStateBackgroundRunning);
    postChange(other, 1, 7, 4201, kApplicationStateForegroundRunning);
    postChange(other, 1, 7, 4201, kApplicationStateForegroundRunning);  // the same post again
    postChange(::getpid(), 1, 8, 4202, kApplicationStateForegroundRunning);  // this process's: told directly
    // The publisher restarted: its order begins again.
    postChange(other, 2, 1, 4203, kApplicationStateSuspended);
    ProcessTable::setProcess(app(4204, kApplicationStateForegroundRunning));
    drain();
    EXPECT_TRUE(onQueue);
    EXPECT_EQ(seen, (std::vector<std::pair<int64_t, int64_t>>{{4200, kApplicationStateBackgroundRunning},
                                                              {4201, kApplicationStateForegroundRunning},
                                                              {4203, kApplicationStateSuspended},
                                                              {4204, kApplicationStateForegroundRunning}}));

    monitor->invalidate();
    postChange(other, 2, 2, 4203, kApplicationStateForegroundRunning);
    drain();
    EXPECT_EQ(seen.size(), 4u);
}

TEST_F(ApplicationStateMonitorTest, AMalformedPublicationIsALoggedDropAndLaterChangesStillArrive) {
    const OtherProgram publisherProgram;
    ASSERT_GT(publisherProgram.pid, 0);
    using plist::Value;
    const int32_t other = int32_t(publisherProgram.pid);
    entitlePublisher(other);
    auto monitor = ApplicationStateMonitor::create();
    std::vector<plist::Value> seen;
    monitor->setHandler([&](const plist::Value& r) { seen.push_back(r); });
    auto report = [](std::vector<plist::Entry> e) { return Value::dictionary(std::move(e)); };
    auto change = [&](Value r) {
        return Value::dictionary({{"publisher", Value(int64_t(other))}, {"generation", Value(int64_t(1))},
                                  {"sequence", Value(int64_t(1))}, {"change", std::move(r)}});
    };
    struct Case {
        const char* name;
        Value userInfo;
    } posts[] = {
        {"no change", Value()},
        {"change of another kind", Value::dictionary({{"change", Value("garbage")}})},
        {"no publisher", Value::dictionary({{"change", Value::dictionary({{"sequence", Value(int64_t(1))}})}})},
        {"report of another kind", Value::dictionary({{"change", change(Value(int64_t(3)))}})},
        {"pid as text", Value::dictionary({{"change", change(report({{kApplicationStateProcessIDKey, Value("42")},
                                                                      {kApplicationStateKey, Value(int64_t(8))}}))}})},
        {"pid out of range", Value::dictionary({{"change", change(report({{kApplicationStateProcessIDKey, Value(int64_t(1) << 40)},
                                                                           {kApplicationStateKey, Value(int64_t(8))}}))}})},
        {"no state", Value::dictionary({{"change", change(report({{kApplicationStateProcessIDKey, Value(int64_t(42))}}))}})},
        {"display identifier as integer",
         Value::dictionary({{"change", change(report({{kApplicationStateProcessIDKey, Value(int64_t(42))},
                                                      {kApplicationStateKey, Value(int64_t(8))},
                                                      {kApplicationStateDisplayIDKey, Value(int64_t(1))}}))}})},
    };
    auto& center = notify::DistributedCenter::defaultCenter();
    for (const auto& c : posts) ASSERT_TRUE(center.post(kApplicationStatesChangedNotification, std::nullopt, c.userInfo)) << c.name;
    drain();
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(logs().count("dropped"), std::size(posts));

    // A file that is no table answers nothing, with a log line.
    auto path = root::path(kApplicationStatesFile);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "bplist00 truncated";
    EXPECT_FALSE(monitor->valueForKeyOfBundleInfo(42, "UIBackgroundModes"));
    EXPECT_EQ(logs().count("dropped"), std::size(posts) + 1);

    postChange(other, 1, 1, 42, kApplicationStateForegroundRunning);
    drain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].getInt(kApplicationStateProcessIDKey), 42);
}

// Any process may post the name or write the file: only the publisher's changes and table count.
TEST_F(ApplicationStateMonitorTest, OnlyThePublishersChangesAndTableAreTaken) {
    const OtherProgram publisherProgram;
    ASSERT_GT(publisherProgram.pid, 0);
    const int32_t publisher = int32_t(publisherProgram.pid);
    entitlePublisher(publisher);
    auto forger = heldProcess();
    ASSERT_GT(forger.first, 0);
    auto monitor = ApplicationStateMonitor::create();
    std::vector<int64_t> seen;  // pids reported
    monitor->setHandler([&](const plist::Value& r) { seen.push_back(r.getInt(kApplicationStateProcessIDKey).value_or(-1)); });

    struct Post {
        const char* name;
        int32_t publisher;
        int32_t poster;
    } forged[] = {
        {"another process posts in the publisher's name", publisher, forger.first},
        {"a process without the right posts as itself", forger.first, forger.first},
        {"this process posts in the publisher's name", publisher, int32_t(::getpid())},
    };
    int64_t sequence = 0;
    for (const auto& f : forged) postChange(f.publisher, 1, ++sequence, 4300, kApplicationStateForegroundRunning, "x", f.poster);
    drain();
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(logs().count("dropped"), std::size(forged));
    postChange(publisher, 1, ++sequence, 4301, kApplicationStateForegroundRunning);
    drain();
    EXPECT_EQ(seen, std::vector<int64_t>{4301});

    namespace fs = std::filesystem;
    const auto path = root::path(kApplicationStatesFile);
    struct Table {
        const char* name;
        int32_t publisher;
        std::function<void()> after;
        bool answered;
    } tables[] = {
        {"the publisher's", publisher, [] {}, true},
        {"of a publisher without the right", forger.first, [] {}, false},
        {"writable by others", publisher, [&] { fs::permissions(path, fs::perms(0666)); }, false},
        {"in a folder others write", publisher, [&] { fs::permissions(path.parent_path(), fs::perms(0777)); }, false},
        {"a link to elsewhere",
         publisher,
         [&] {
             fs::rename(path, root() / "elsewhere.plist");
             fs::create_symlink(root() / "elsewhere.plist", path);
         },
         false},
        // Its owner and mode are the publisher's: only its bytes tell it from the publisher's.
        {"rewritten by another process of the publisher's user",
         publisher,
         [&] {
             writeStates({publisher, 2, 2, {app(4400, kApplicationStateForegroundRunning, "com.example.forged")}},
                         /*vouched=*/false);
         },
         false},
        {"an earlier table of the publisher put back",
         publisher,
         [&] {
             auto earlier = root::readFile(path);
             ASSERT_TRUE(earlier);
             writeStates({publisher, 2, 2, {app(4401, kApplicationStateForegroundRunning, "com.example.later")}});
             std::ofstream(path, std::ios::binary | std::ios::trunc) << *earlier;
         },
         false},
    };
    for (const auto& t : tables) {
        SCOPED_TRACE(t.name);
        fs::remove(path);
        writeStates({t.publisher, 2, 1, {app(4400, kApplicationStateForegroundRunning, "com.example.forged")}});
        t.after();
        const size_t before = logs().count("dropped");
        EXPECT_EQ(ProcessTable::published().has_value(), t.answered);
        EXPECT_EQ(monitor->valueForKeyOfBundleInfo(4400, "UIBackgroundModes").has_value(), t.answered);
        EXPECT_EQ(logs().count("dropped"), before + (t.answered ? 0 : 2));
        fs::permissions(path.parent_path(), fs::perms(0755));
    }
    // The two tables of the right owner and mode were refused for their bytes, saying so.
    EXPECT_EQ(logs().count("not the ones the publisher vouched for"), 4u);
    monitor->invalidate();
    endHeld(forger);
}

// A process that publishes nothing itself reads the device's table through the process table:
// the publisher's while it lives and may publish, nothing otherwise; once it sets a process of
// its own, it answers from its own table.
TEST_F(ApplicationStateMonitorTest, TheProcessTableOfANonPublisherIsTheDevicesPublishedOne) {
    const OtherProgram publisherProgram;
    ASSERT_GT(publisherProgram.pid, 0);
    namespace fs = std::filesystem;
    const int32_t publisher = int32_t(publisherProgram.pid);
    entitlePublisher(publisher);
    auto unentitled = heldProcess();
    ASSERT_GT(unentitled.first, 0);
    const auto path = root::path(kApplicationStatesFile);
    const Process maps = app(4700, kApplicationStateForegroundRunning, "com.example.maps");
    const Process mail = app(4701, kApplicationStateSuspended, "com.example.mail");

    EXPECT_TRUE(ProcessTable::processes().empty()) << "nothing published";
    EXPECT_FALSE(ProcessTable::process(4700));

    struct Case {
        const char* name;
        int32_t publisher;
        std::function<void()> after;
        bool answered;
    } cases[] = {
        {"a living entitled publisher", publisher, [] {}, true},
        {"an ended publisher", endedPid(), [] {}, false},
        {"a publisher without the right", unentitled.first, [] {}, false},
        {"a file others may write", publisher, [&] { fs::permissions(path, fs::perms(0666)); }, false},
        {"a file the publisher did not vouch for",
         publisher,
         [&] { writeStates({publisher, 3, 9, {mail, maps}}, /*vouched=*/false); },
         false},
        {"this process's own earlier publication", int32_t(::getpid()), [] {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path);
        writeStates({c.publisher, 3, 9, {maps, mail}});
        c.after();
        EXPECT_EQ(ProcessTable::processes(), (c.answered ? std::vector<Process>{maps, mail} : std::vector<Process>{}));
        EXPECT_EQ(ProcessTable::process(4701), c.answered ? std::optional<Process>(mail) : std::nullopt);
        EXPECT_FALSE(ProcessTable::process(4702));
    }

    // Publishing makes this process the publisher: its own table answers, even an empty one.
    writeStates({publisher, 3, 10, {maps, mail}});
    const Process own = app(4800, kApplicationStateBackgroundRunning, "com.example.own");
    ProcessTable::setProcess(own);
    writeStates({publisher, 3, 11, {maps, mail}});
    EXPECT_EQ(ProcessTable::processes(), std::vector<Process>{own});
    EXPECT_FALSE(ProcessTable::process(4700));
    ProcessTable::removeProcess(4800);
    writeStates({publisher, 3, 12, {maps, mail}});
    EXPECT_TRUE(ProcessTable::processes().empty());
    EXPECT_EQ(ProcessTable::ownProcess(4700), std::nullopt);

    // Reset forgets that this process published.
    ProcessTable::reset();
    writeStates({publisher, 3, 13, {maps, mail}});
    EXPECT_EQ(ProcessTable::processes(), (std::vector<Process>{maps, mail}));
    endHeld(unentitled);
}

// The publisher makes its folder its own and closed to others before it writes there.
TEST_F(ApplicationStateMonitorTest, ThePublisherWritesOnlyIntoAFolderItAloneWrites) {
    namespace fs = std::filesystem;
    const auto folder = root::path(kApplicationStatesFile).parent_path();
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(0777));
    ProcessTable::setProcess(app(4500, kApplicationStateForegroundRunning));
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(fs::status(root::path(kApplicationStatesFile)).permissions() & fs::perms::all, fs::perms(0644));
}

// The table is replaced whole: a reader in another thread reads the old or the new one, never a
// part, and nothing is left beside it.
TEST_F(ApplicationStateMonitorTest, AReaderSeesAWholeTableAtEveryChange) {
    namespace fs = std::filesystem;
    ProcessTable::setProcess(app(4600, kApplicationStateForegroundRunning));
    const auto path = root::path(kApplicationStatesFile);
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, broken{0};
    std::thread reader([&] {
        while (!done.load() || reads.load() == 0) {
            auto bytes = root::readFile(path);
            if (!bytes) continue;
            auto states = applicationStatesFromBytes(
                std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
            if (!states) ++broken;
            ++reads;
        }
    });
    for (int32_t pid = 4601; pid <= 4640; ++pid) ProcessTable::setProcess(app(pid, kApplicationStateSuspended));
    for (int i = 0; i < 200; ++i)
        ProcessTable::setState(4600, i % 2 ? kApplicationStateForegroundRunning : kApplicationStateBackgroundRunning);
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(broken.load(), 0);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(path.parent_path())) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{path.filename().string()});
}

TEST_F(ApplicationStateMonitorTest, APublishedTableThatCannotBeReadIsRefusedWithItsReason) {
    using plist::Value;
    auto table = [](std::vector<Value> processes) {
        return Value::dictionary({{"publisher", Value(int64_t(77))}, {"generation", Value(int64_t(1))},
                                  {"sequence", Value(int64_t(1))}, {"processes", Value::array(std::move(processes))}});
    };
    auto process = [](std::vector<plist::Entry> extra) {
        std::vector<plist::Entry> e{{"pid", Value(int64_t(42))}, {"state", Value(int64_t(8))}};
        for (auto& x : extra) e.push_back(std::move(x));
        return Value::dictionary(std::move(e));
    };
    std::vector<Value> tooMany;
    for (size_t i = 0; i <= kApplicationStatesMaxProcesses; ++i)
        tooMany.push_back(Value::dictionary({{"pid", Value(int64_t(i))}, {"state", Value(int64_t(2))}}));
    struct Case {
        const char* name;
        Value value;
        const char* reason;
    } cases[] = {
        {"not a dictionary", Value::array({}), "not a dictionary"},
        {"no publisher", Value::dictionary({{"processes", Value::array({})}}), "publisher is not a process identifier"},
        {"negative publisher", Value::dictionary({{"publisher", Value(int64_t(-3))}}), "publisher is not a process identifier"},
        {"sequence as text",
         Value::dictionary({{"publisher", Value(int64_t(77))}, {"generation", Value(int64_t(1))}, {"sequence", Value("1")}}),
         "sequence is not an integer"},
        {"no processes",
         Value::dictionary({{"publisher", Value(int64_t(77))}, {"generation", Value(int64_t(1))}, {"sequence", Value(int64_t(1))}}),
         "no array of processes"},
        {"process of another kind", table({Value("x")}), "process 0 is not a dictionary"},
        {"pid too large", table({process({}), Value::dictionary({{"pid", Value(int64_t(1) << 32)}})}),
         "process 1: pid is not a process identifier"},
        {"pid twice", table({process({}), process({})}), "pid 42 given twice"},
        {"state as text", table({Value::dictionary({{"pid", Value(int64_t(42))}, {"state", Value("front")}})}),
         "state is not an integer"},
        {"bundle as integer", table({process({{"bundleIdentifier", Value(int64_t(3))}})}), "bundleIdentifier is not text"},
        {"information of another kind", table({process({{"bundleInfo", Value::array({})}})}), "bundleInfo is not a dictionary"},
        {"too many", table(tooMany), "more than 4096 processes"},
    };
    for (const auto& c : cases) {
        auto r = applicationStatesFromValue(c.value);
        ASSERT_FALSE(r) << c.name;
        EXPECT_NE(r.error().description().find(c.reason), std::string::npos) << c.name << ": " << r.error().description();
    }
}

}  // namespace
}  // namespace kestros::scene
