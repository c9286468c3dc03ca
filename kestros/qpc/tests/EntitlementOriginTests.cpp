// Which peers the entitlement table counts for: only the program installed in the device root under
// the entry's name, run from there. In process with the identities the kernel would report, and with
// real client processes on the socket transport.

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PeerProcess.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/ClientIdentity.h"
#include "kestros/qpc/Connection.h"
#include "kestros/qpc/Testing.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::qpc {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKey = "com.kestros.test.granted";

void writeEntitlement(const std::string& program) {
    fs::path dir = root::path("/System/Library/Kestros/Entitlements");
    fs::create_directories(dir);
    ASSERT_TRUE(plist::writeFile(dir / (program + ".plist"), plist::Value::dictionary({{kKey, true}}),
                                 plist::Format::Xml));
}

void writeProgram(const fs::path& file, const std::string& body) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << body;
    fs::permissions(file, fs::perms(0755));
}

// A folder outside the device root, removed with the test.
struct Elsewhere {
    fs::path dir;
    Elsewhere() {
        std::string tmpl = (fs::temp_directory_path() / "kestros-elsewhere-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data()) ? fs::path(tmpl) : fs::path();
    }
    ~Elsewhere() {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};

pid_t start(const fs::path& program) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(program.c_str(), program.c_str(), "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

void stop(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Until the child has exec'd (another process: bounded real time).
bool running(pid_t pid, const fs::path& exe) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < until;) {
        std::error_code ec;
        if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == exe) return true;
        std::this_thread::yield();
    }
    return false;
}

std::shared_ptr<const detail::PeerProcess> endedProcess();

// The same sleeping program run from its installed place and as a copy outside the root, both
// under the entitled name.
struct Sleepers {
    fs::path place, installed, other;
    pid_t atPlace = -1, fromOther = -1;
};

class EntitlementOriginTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        qpc::testing::useInProcessTransport(true);
        listener_ = qpc_connection_create_mach_service(kService, nullptr, QPC_CONNECTION_MACH_SERVICE_LISTENER);
        ASSERT_TRUE(listener_);
        qpc_connection_set_event_handler(listener_, [](qpc_object_t peer) {
            if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
            qpc_connection_set_event_handler(peer, [](qpc_object_t m) {
                auto reply = qpc_dictionary_create_reply(m);
                if (!reply) return;
                auto remote = qpc_dictionary_get_remote_connection(m);
                qpc_dictionary_set_bool(reply, "granted", qpc_connection_copy_entitlement_value(remote, kKey) != nullptr);
                qpc_connection_send_message(remote, reply);
            });
            qpc_connection_resume(peer);
        });
        qpc_connection_resume(listener_);
        ASSERT_FALSE(elsewhere_.dir.empty());
    }
    void TearDown() override {
        qpc_connection_cancel(listener_);
        DeviceTest::TearDown();
    }

    // Whether a client presenting this executable (as the kernel would name it) is granted the
    // table's entry for its name; `pid` and `startTime` name a live process, else (the default
    // pid) one gone since, known by its descriptor.
    bool granted(const fs::path& executable, int pid = kGonePid, uint64_t startTime = 0) {
        PeerIdentity id = qpc::testing::selfIdentity();
        id.pid = pid;
        id.startTime = startTime;
        id.executablePath = executable.string();
        id.program = executable.filename().string();
        id.process = pid == kGonePid ? endedProcess() : nullptr;
        return grantedTo(id, executable.string());
    }
    bool grantedTo(const PeerIdentity& id, const std::string& executable) {
        qpc::testing::setNextClientIdentity(id);
        auto c = qpc_connection_create_mach_service(kService, nullptr, 0);
        qpc_connection_set_event_handler(c, [](qpc_object_t) {});
        qpc_connection_resume(c);
        std::optional<bool> answer;
        qpc_connection_send_message_with_reply(c, qpc_dictionary_create(), nullptr, [&](qpc_object_t r) {
            if (qpc_get_type(r) == QPC_TYPE_DICTIONARY) answer = qpc_dictionary_get_bool(r, "granted");
        });
        drain();
        qpc_connection_cancel(c);
        drain();
        EXPECT_TRUE(answer.has_value()) << "no reply for " << executable;
        return answer.value_or(false);
    }

    // The canonical form of a device path, as the kernel names a running file.
    fs::path real(const std::string& devicePath) {
        fs::path p = root::path(devicePath);
        return fs::canonical(p.parent_path()) / p.filename();
    }
    Sleepers startSleepers() {
        Sleepers s;
        writeEntitlement("demo-sleeper");
        s.place = root::path("/usr/libexec/demo-sleeper");
        fs::create_directories(s.place.parent_path());
        fs::copy_file("/bin/sleep", s.place);
        s.other = elsewhere_.dir / "demo-sleeper";
        fs::copy_file("/bin/sleep", s.other);
        s.installed = real("/usr/libexec/demo-sleeper");
        s.atPlace = start(s.installed);
        s.fromOther = start(s.other);
        return s;
    }

    static constexpr const char* kService = "com.kestros.test.entitlement-origin";
    static constexpr int kGonePid = 4343;
    Elsewhere elsewhere_;
    qpc_connection_t listener_;
};

TEST_F(EntitlementOriginTest, OnlyTheInstalledFileAtItsPlaceGetsTheEntry) {
    writeEntitlement("demo-client");
    writeEntitlement("Whirlex");
    writeProgram(root::path("/usr/libexec/demo-client"), "installed");
    writeProgram(root::path("/System/Library/CoreServices/Whirlex.app/Whirlex"), "shell");
    const fs::path copy = elsewhere_.dir / "demo-client";
    writeProgram(copy, "installed");
    const fs::path shellCopy = elsewhere_.dir / "Whirlex";
    writeProgram(shellCopy, "shell");
    // Other places of the root are not the program's place either.
    writeProgram(root::path("/tmp/demo-client"), "installed");
    writeProgram(root::path("/usr/local/bin/Whirlex"), "shell");

    const fs::path installed = real("/usr/libexec/demo-client");
    const fs::path shell = real("/System/Library/CoreServices/Whirlex.app/Whirlex");
    struct Case {
        const char* what;
        fs::path executable;
        bool granted;
    } cases[] = {
        {"the installed program", installed, true},
        {"the installed shell at its own place", shell, true},
        {"a copy outside the root", copy, false},
        {"a copy of the shell outside the root", shellCopy, false},
        {"a copy elsewhere in the root", real("/tmp/demo-client"), false},
        {"the shell in the tools' folder", real("/usr/local/bin/Whirlex"), false},
        {"a path with ..", installed.parent_path() / ".." / "libexec" / "demo-client", false},
        {"a relative path", "usr/libexec/demo-client", false},
    };
    for (const auto& c : cases) EXPECT_EQ(granted(c.executable), c.granted) << c.what;
}

// The start time of a live process, as the transport takes it (field 22 of its stat line).
uint64_t startTimeOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line((std::istreambuf_iterator<char>(in)), {});
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22 && rest >> field; ++i) {}
    return std::strtoull(field.c_str(), nullptr, 10);
}

// A peer still running is judged by the file it runs too: the one at the installed place, or one a
// later install replaced there.
TEST_F(EntitlementOriginTest, ARunningPeerMustRunTheInstalledFile) {
    auto [place, installed, other, atPlace, fromOther] = startSleepers();
    ASSERT_TRUE(running(atPlace, installed));
    ASSERT_TRUE(running(fromOther, other));
    EXPECT_TRUE(granted(installed, atPlace, startTimeOf(atPlace)));
    EXPECT_FALSE(granted(installed, fromOther, startTimeOf(fromOther))) << "the installed path claimed for another file";
    EXPECT_TRUE(granted(installed)) << "gone since, known by its descriptor: by the path the kernel gave";

    // A later install replaces the file the peer runs.
    const fs::path fresh = place.parent_path() / ".demo-sleeper.new";
    fs::copy_file("/bin/sleep", fresh);
    fs::rename(fresh, place);
    EXPECT_TRUE(granted(installed, atPlace, startTimeOf(atPlace)));
    stop(atPlace);
    stop(fromOther);
}

// Readers of the table that start from a process id judge it as a connection does.
TEST_F(EntitlementOriginTest, ReadersByProcessGetTheEntryOnlyForTheInstalledFile) {
    auto [place, installed, other, atPlace, fromOther] = startSleepers();
    ASSERT_TRUE(running(atPlace, installed));
    ASSERT_TRUE(running(fromOther, other));

    auto grants = [](pid_t pid, uint64_t startTime) {
        return entitlementsOfProcess(pid, startTime).get(kKey) != nullptr;
    };
    EXPECT_TRUE(grants(atPlace, 0));
    EXPECT_TRUE(grants(atPlace, startTimeOf(atPlace)));
    EXPECT_TRUE(entitlementTableAppliesTo(atPlace, startTimeOf(atPlace)));
    EXPECT_FALSE(grants(atPlace, startTimeOf(atPlace) + 1)) << "a reused pid";
    EXPECT_FALSE(entitlementTableAppliesTo(atPlace, startTimeOf(atPlace) + 1));
    EXPECT_FALSE(grants(fromOther, 0)) << "a copy outside the root under the same name";
    EXPECT_FALSE(entitlementTableAppliesTo(fromOther, 0));
    EXPECT_TRUE(logs().contains(other.string() + " is not the installed demo-sleeper"));
    EXPECT_FALSE(grants(0, 0));
    EXPECT_FALSE(grants(-1, 0));
    stop(atPlace);
    stop(fromOther);
    EXPECT_FALSE(grants(atPlace, 0)) << "gone";
}

TEST_F(EntitlementOriginTest, LinksOutOfTheRootDoNotPass) {
    writeEntitlement("demo-client");
    writeEntitlement("demo-tool");
    const fs::path outside = elsewhere_.dir / "demo-client";
    writeProgram(outside, "built");
    // The program's place is a link to a file outside the root.
    fs::create_directories(root::path("/usr/libexec"));
    fs::create_symlink(outside, root::path("/usr/libexec/demo-client"));
    // The tools' folder of the root is a link to a folder outside it.
    fs::create_directories(elsewhere_.dir / "bin");
    writeProgram(elsewhere_.dir / "bin/demo-tool", "tool");
    fs::create_directories(root::path("/usr/local"));
    fs::create_symlink(elsewhere_.dir / "bin", root::path("/usr/local/bin"));

    EXPECT_FALSE(granted(outside)) << "the file the link leads to, as the kernel reports it";
    EXPECT_FALSE(granted(root::path("/usr/libexec/demo-client"))) << "the link's own path";
    EXPECT_FALSE(granted(fs::canonical(elsewhere_.dir / "bin/demo-tool")));
    EXPECT_FALSE(granted(root::path("/usr/local/bin/demo-tool")));
}

TEST_F(EntitlementOriginTest, ARefusedProgramIsNamedOnceWithItsPath) {
    writeEntitlement("demo-client");
    writeProgram(root::path("/usr/libexec/demo-client"), "installed");
    const fs::path copy = elsewhere_.dir / "demo-client";
    writeProgram(copy, "renamed");
    EXPECT_FALSE(granted(copy));
    EXPECT_FALSE(granted(copy));
    EXPECT_EQ(logs().count("is not the installed demo-client"), 1u);
    EXPECT_TRUE(logs().contains(copy.string() + " is not the installed demo-client (" +
                                root::path("/usr/libexec/demo-client").string() + "): no entitlements"));
}

// A name under which the root holds no program gets nothing, and is named once; a tool may be
// installed in the tools' folder.
TEST_F(EntitlementOriginTest, ProgramsTheRootDoesNotHold) {
    writeEntitlement("demo-client");
    writeEntitlement("demo-tool");
    const fs::path built = elsewhere_.dir / "demo-client";
    writeProgram(built, "built");
    EXPECT_FALSE(granted(built));
    EXPECT_FALSE(granted(built));
    EXPECT_EQ(logs().count("the root holds no demo-client"), 1u);
    EXPECT_TRUE(logs().contains(built.string() + " is not an installed program: the root holds no demo-client: no entitlements"));

    writeProgram(root::path("/usr/local/bin/demo-tool"), "tool");
    const fs::path tool = real("/usr/local/bin/demo-tool");
    EXPECT_TRUE(granted(tool));
    const fs::path toolCopy = elsewhere_.dir / "demo-tool";
    writeProgram(toolCopy, "tool");
    EXPECT_FALSE(granted(toolCopy));
}

// A process that has ended, with its pid descriptor still held (the child is reaped: its pid is
// free for the next process).
std::shared_ptr<const detail::PeerProcess> endedProcess() {
    int gate[2];
    if (::pipe(gate) != 0) return nullptr;
    pid_t child = ::fork();
    if (child == 0) {
        char c;
        ::close(gate[1]);
        (void)::read(gate[0], &c, 1);
        ::_exit(0);
    }
    ::close(gate[0]);
    auto process = detail::processOfPid(child);
    ::close(gate[1]);
    ::waitpid(child, nullptr, 0);
    return process;
}

// A peer that ended before the server took its identity may have its pid taken by another process
// (here the installed program): its descriptor says it ended, so nothing read under the pid names it.
TEST_F(EntitlementOriginTest, APeerThatEndedIsNotNamedByTheProcessNowAtItsPid) {
    auto [place, installed, other, atPlace, fromOther] = startSleepers();
    ASSERT_TRUE(running(atPlace, installed));
    ASSERT_TRUE(running(fromOther, other));
    auto ended = endedProcess();
    ASSERT_TRUE(ended);
    EXPECT_FALSE(ended->running());

    PeerIdentity reused = detail::identityOfPeer(atPlace, ::geteuid(), ::getegid(), ended);
    EXPECT_EQ(reused.executablePath, "");
    EXPECT_EQ(reused.startTime, 0u);
    EXPECT_FALSE(grantedTo(reused, "the ended peer"));

    auto live = detail::processOfPid(atPlace);
    ASSERT_TRUE(live);
    EXPECT_TRUE(live->running());
    PeerIdentity peer = detail::identityOfPeer(atPlace, ::geteuid(), ::getegid(), live);
    EXPECT_EQ(peer.executablePath, installed.string());
    EXPECT_EQ(peer.startTime, startTimeOf(atPlace));
    EXPECT_TRUE(grantedTo(peer, "the live peer"));
    // Without a descriptor (older kernels) the pid is read as before.
    EXPECT_EQ(detail::identityOfPeer(atPlace, ::geteuid(), ::getegid(), nullptr).executablePath, installed.string());

    // Judged later: a peer that ended since is judged by the path it ran from, not by the process
    // at its pid now, even one that started in the same tick (its start time alone would pass it).
    PeerIdentity gone = peer;
    gone.pid = fromOther;
    gone.startTime = startTimeOf(fromOther);
    gone.process = ended;
    EXPECT_TRUE(grantedTo(gone, "a peer gone since"));
    gone.process = detail::processOfPid(fromOther);
    EXPECT_FALSE(grantedTo(gone, "the process at the pid, still running another file"));
    stop(atPlace);
    stop(fromOther);
}

// The kernel hands the server the peer's process with the connection; it reports the end of that
// process, which a pid alone cannot (the pid stays taken until the parent reaps it).
TEST_F(EntitlementOriginTest, TheConnectionNamesThePeersProcessUntilItEnds) {
    int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    const std::string name = "k.test.peer-process." + std::to_string(::getpid());
    std::memcpy(sa.sun_path + 1, name.data(), name.size());
    const socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&sa), len), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    pid_t child = ::fork();
    if (child == 0) {
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    ASSERT_GE(conn, 0);
    auto process = detail::peerProcessOfSocket(conn);
    if (!process) {
        ::close(conn);
        stop(child);
        GTEST_SKIP() << "this kernel gives no peer pid descriptor";
    }
    EXPECT_TRUE(process->running());
    PeerIdentity id = detail::identityOfPeer(child, ::geteuid(), ::getegid(), process);
    EXPECT_EQ(id.executablePath, fs::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(id.process, process);

    ::kill(child, SIGKILL);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, child, &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(process->running()) << "ended, its pid not yet free";
    EXPECT_EQ(detail::identityOfPeer(child, ::geteuid(), ::getegid(), process).executablePath, "");
    ::waitpid(child, nullptr, 0);
    ::close(conn);
}

// A system app's executable counts where root install puts apps, in a bundle of the root's
// "/Applications" that only the root's owner can change; nowhere else (a user's app, whose name its
// sender chose, included), not once the file or a folder on the way is open to others, and never
// under the name of a program the root holds.
TEST_F(EntitlementOriginTest, ASystemAppsExecutableCountsInTheRootsApplicationsFolder) {
    writeEntitlement("demo-app");
    writeEntitlement("demo-client");
    struct Case {
        const char* what;
        const char* place;
        bool granted;
    } cases[] = {
        {"a system app", "/Applications/Demo.app/demo-app", true},
        {"a user's app", "/var/containers/Bundle/Application/5C1D/Demo.app/demo-app", false},
        {"not in a bundle", "/Applications/demo-app", false},
        {"a bundle in another folder", "/var/mobile/Demo.app/demo-app", false},
        {"a bundle inside a bundle", "/Applications/Demo.app/Inner.app/demo-app", false},
    };
    for (const auto& c : cases) {
        writeProgram(root::path(c.place), "app");
        EXPECT_EQ(granted(real(c.place)), c.granted) << c.what;
    }
    // An app named like a program the root holds gets nothing.
    writeProgram(root::path("/usr/libexec/demo-client"), "installed");
    writeProgram(root::path("/Applications/Other.app/demo-client"), "app");
    EXPECT_FALSE(granted(real("/Applications/Other.app/demo-client"))) << "an app named like an installed program";

    const fs::path demo = root::path("/Applications/Demo.app/demo-app");
    fs::permissions(demo, fs::perms(0757));
    EXPECT_FALSE(granted(real("/Applications/Demo.app/demo-app"))) << "an executable others may write";
    fs::permissions(demo, fs::perms(0755));
    const fs::path apps = root::path("/Applications");
    fs::permissions(apps, fs::perms(0777));
    EXPECT_FALSE(granted(real("/Applications/Demo.app/demo-app"))) << "an app folder others may write";
    fs::permissions(apps, fs::perms(0755));
    fs::permissions(root::path("/Applications/Demo.app"), fs::perms(0775));
    EXPECT_FALSE(granted(real("/Applications/Demo.app/demo-app"))) << "a bundle its group may write";
}

// The installed file under another path (a hard link: the very file, so the same code) counts while
// it runs; a copy does not, and once gone it is known only by a path outside the root, which names
// no installed file.
TEST_F(EntitlementOriginTest, TheInstalledFileLinkedElsewhereCountsWhileItRuns) {
    writeEntitlement("demo-sleeper");
    const fs::path place = root::path("/usr/libexec/demo-sleeper");
    fs::create_directories(place.parent_path());
    fs::copy_file("/bin/sleep", place);
    const fs::path link = elsewhere_.dir / "demo-sleeper";
    fs::create_hard_link(place, link);
    const fs::path copy = elsewhere_.dir / "copy/demo-sleeper";
    fs::create_directories(copy.parent_path());
    fs::copy_file("/bin/sleep", copy);
    const pid_t linked = start(link);
    const pid_t copied = start(copy);
    ASSERT_TRUE(running(linked, link));
    ASSERT_TRUE(running(copied, copy));

    EXPECT_TRUE(granted(link, linked, startTimeOf(linked)));
    EXPECT_TRUE(entitlementTableAppliesTo(linked, startTimeOf(linked)));
    EXPECT_FALSE(granted(link, linked, startTimeOf(linked) + 1)) << "a reused pid";
    EXPECT_FALSE(granted(copy, copied, startTimeOf(copied))) << "a copy";
    EXPECT_FALSE(granted(link)) << "gone since: known only by its path outside the root";
    // Only the file's owner, who could change the file itself, may run it from another path.
    PeerIdentity stranger = qpc::testing::selfIdentity();
    stranger.pid = linked;
    stranger.startTime = startTimeOf(linked);
    stranger.executablePath = link.string();
    stranger.program = "demo-sleeper";
    stranger.uid = ::geteuid() + 1;
    stranger.process = nullptr;
    EXPECT_FALSE(grantedTo(stranger, link.string())) << "another user's run of the link";

    // A later install puts a new file at the place: the link still runs the old one.
    const fs::path fresh = place.parent_path() / ".demo-sleeper.new";
    fs::copy_file("/bin/sleep", fresh);
    fs::rename(fresh, place);
    EXPECT_FALSE(granted(link, linked, startTimeOf(linked))) << "no longer the installed file";
    stop(linked);
    stop(copied);
}

// Real client processes on the sockets: the kernel names the executable. The client is the
// send tool, which waits for the answer, so the service takes its identity while it runs.
class EntitlementOriginProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        ASSERT_FALSE(elsewhere_.dir.empty());
        listener_ = qpc_connection_create_mach_service(kService, nullptr, QPC_CONNECTION_MACH_SERVICE_LISTENER);
        ASSERT_TRUE(listener_);
        auto record = record_;
        qpc_connection_set_event_handler(listener_, [record](qpc_object_t peer) {
            if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
            qpc_connection_set_event_handler(peer, [record, peer](qpc_object_t m) {
                auto reply = qpc_dictionary_create_reply(m);
                if (!reply) return;
                const bool granted = qpc_connection_copy_entitlement_value(peer, kKey) != nullptr;
                qpc_dictionary_set_bool(reply, "granted", granted);
                {
                    std::lock_guard l(record->m);
                    record->granted.push_back(granted);
                }
                qpc_connection_send_message(peer, reply);
            });
            qpc_connection_resume(peer);
        });
        qpc_connection_resume(listener_);
    }
    void TearDown() override {
        qpc_connection_cancel(listener_);
        ThreadedDeviceTest::TearDown();
    }

    // Runs the tool at `program` to ask the service once; whether the service granted it the entry.
    std::optional<bool> run(const fs::path& program) {
        std::string line = "'" + program.string() + "' --root '" + root().string() + "' send " + kService +
                           " '{\"value\": 1}' >/dev/null 2>&1";
        EXPECT_EQ(::system(line.c_str()), 0) << line;
        std::lock_guard l(record_->m);
        if (record_->granted.size() != 1) return std::nullopt;
        bool g = record_->granted.front();
        record_->granted.clear();
        return g;
    }

    static constexpr const char* kService = "com.kestros.test.entitlement-origin";
    struct Record {
        std::mutex m;
        std::vector<bool> granted;
    };
    std::shared_ptr<Record> record_ = std::make_shared<Record>();
    Elsewhere elsewhere_;
    qpc_connection_t listener_;
};

TEST_F(EntitlementOriginProcessTest, TheInstalledClientIsEntitledAndARenamedCopyIsNot) {
    const fs::path built = KESTROSCTL_PATH;
    writeEntitlement("kestrosctl");
    const fs::path installed = root::path("/usr/local/bin/kestrosctl");
    fs::create_directories(installed.parent_path());
    fs::copy_file(built, installed);
    const fs::path copy = elsewhere_.dir / "kestrosctl";
    fs::copy_file(built, copy);

    EXPECT_EQ(run(installed), std::optional<bool>(true));
    EXPECT_EQ(run(copy), std::optional<bool>(false));
    EXPECT_EQ(run(built), std::optional<bool>(false));
    EXPECT_TRUE(logs().contains(copy.string() + " is not the installed kestrosctl"));

    // The program's place a link to the build: the kernel names the build's file.
    fs::remove(installed);
    fs::create_symlink(built, installed);
    EXPECT_EQ(run(installed), std::optional<bool>(false));
}

}  // namespace
}  // namespace kestros::qpc

namespace kestros::qpc {
namespace {

// Without a pid descriptor only the start time tells the peer from a later process at its pid: a
// pid whose start time is another's (or was never read) names nobody, whatever runs there now.
TEST_F(EntitlementOriginTest, APeerWithoutADescriptorIsNobodyOnceItsPidIsAnothers) {
    auto [place, installed, other, atPlace, fromOther] = startSleepers();
    ASSERT_TRUE(running(atPlace, installed));
    EXPECT_TRUE(granted(installed, atPlace, startTimeOf(atPlace)));
    EXPECT_FALSE(granted(installed, atPlace, startTimeOf(atPlace) + 1)) << "the pid reused since";
    EXPECT_FALSE(granted(installed, atPlace, 0)) << "a start time never read";
    const int pid = atPlace;
    const uint64_t started = startTimeOf(atPlace);
    stop(atPlace);
    EXPECT_FALSE(granted(installed, pid, started)) << "gone, no descriptor to say the path was its";
    stop(fromOther);
}

// The table counts only as root install leaves it: the file and its folder of root or of the
// device root's owner, writable by no one else; otherwise no entitlements, and one line that
// names the file and why.
TEST_F(EntitlementOriginTest, AnEntitlementsFileOthersCouldWriteGrantsNothing) {
    auto [place, installed, other, atPlace, fromOther] = startSleepers();
    ASSERT_TRUE(running(atPlace, installed));
    const fs::path file = root::path("/System/Library/Kestros/Entitlements/demo-sleeper.plist");
    const fs::path folder = file.parent_path();
    auto grants = [&] { return entitlementsOfProcess(atPlace, startTimeOf(atPlace)).get(kKey) != nullptr; };
    fs::permissions(file, fs::perms(0644));
    fs::permissions(folder, fs::perms(0755));
    EXPECT_TRUE(grants());

    fs::permissions(file, fs::perms(0664));
    EXPECT_FALSE(grants()) << "its group may write it";
    EXPECT_FALSE(grants());
    EXPECT_EQ(logs().count("entitlements file " + file.string() + " not trusted"), 1u);
    EXPECT_TRUE(logs().contains("entitlements file " + file.string() +
                                " not trusted: it is writable by its group or others: no entitlements for demo-sleeper"));
    fs::permissions(file, fs::perms(0644));
    EXPECT_TRUE(grants());

    fs::permissions(folder, fs::perms(0777));
    EXPECT_FALSE(grants()) << "anyone may replace it in its folder";
    fs::permissions(folder, fs::perms(0755));

    const fs::path elsewhere = elsewhere_.dir / "demo-sleeper.plist";
    fs::rename(file, elsewhere);
    fs::create_symlink(elsewhere, file);
    EXPECT_FALSE(grants()) << "a link";
    fs::remove(file);
    fs::rename(elsewhere, file);
    EXPECT_TRUE(grants());

    if (::geteuid() == 0 && root::rootOwner() == uid_t(0)) {
        ASSERT_EQ(::chown(file.c_str(), 4242, 4242), 0);
        EXPECT_FALSE(grants()) << "a file of another user";
        EXPECT_TRUE(logs().contains("belongs to uid 4242, neither root nor the device root's owner"));
        ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
        ASSERT_EQ(::chown(folder.c_str(), 4242, 4242), 0);
        EXPECT_FALSE(grants()) << "a folder of another user";
        ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
        EXPECT_TRUE(grants());
    }
    stop(atPlace);
    stop(fromOther);
}

// Readers by process and connections get one answer, with the process's own user.
TEST_F(EntitlementOriginTest, IdentifyingAProcessGivesItsUserAndTheConnectionsAnswer) {
    auto [place, installed, other, atPlace, fromOther] = startSleepers();
    ASSERT_TRUE(running(atPlace, installed));
    ASSERT_TRUE(running(fromOther, other));
    auto id = identifyProcess(atPlace, startTimeOf(atPlace));
    EXPECT_TRUE(id.identified);
    EXPECT_EQ(id.uid, uint32_t(::geteuid()));
    EXPECT_EQ(id.executablePath, installed.string());
    EXPECT_TRUE(id.hasEntitlement(kKey));
    EXPECT_EQ(entitlementsOfProcess(atPlace, startTimeOf(atPlace)), id.entitlements);
    auto copy = identifyProcess(fromOther, startTimeOf(fromOther));
    EXPECT_FALSE(copy.identified);
    EXPECT_EQ(copy.uid, uint32_t(::geteuid()));
    EXPECT_FALSE(entitlementTableAppliesTo(fromOther, startTimeOf(fromOther)));
    stop(atPlace);
    stop(fromOther);
}

}  // namespace
}  // namespace kestros::qpc
