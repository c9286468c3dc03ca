// Every named service of the device's programs, from a root laid out by `kestrosctl root install`
// and run under the launcher: a request that needs an entitlement is served to the installed
// program that holds it, and refused, with the service's own answer, to a program without it, to
// a copy of the entitled program run from outside the root, and to a program that merely bears
// the entitled program's name (outside the root, or in a place of the root where no such program
// belongs). The clients are device users' processes, named by the kernel and the root alone.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/launch/JobDescription.h"
#include "kestros/launch/Launcher.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/root/Layout.h"
#include "kestros/root/Root.h"
#include "kestros/root/Users.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ChildProcess.h"
#include "kestros/testing/ProcessHarness.h"

#include "ServiceTable.h"

extern char** environ;

namespace kestros::security {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Everything a program run as `user` printed until it ended, printed `enough` (then it is
// stopped), or a minute passed.
std::string runAs(const root::User& user, const std::vector<std::string>& args, const char* enough) {
    return testing::runAsUser(user.uid, user.gid, args, enough ? enough : "").output;
}

bool copyProgram(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    // A copy, never a link: a link would be the very file installed.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    return !ec && ::chmod(to.c_str(), 0755) == 0;
}

class ServiceTableProcessTest : public testing::ThreadedDeviceTest, public ::testing::WithParamInterface<std::string> {
protected:
    void beforeThreads() override { setEnvironment("KESTROS_ROOT", root().string()); }
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "starting programs as the device's users needs root";
        ASSERT_EQ(::chmod(root().c_str(), 0755), 0);
        if (root::closedFolderAboveRoot()) GTEST_SKIP() << "the temporary root lies under a folder the device's users cannot pass";
        std::string tmpl = (fs::temp_directory_path() / "kestros-outside-root-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        outside_ = tmpl;
        ASSERT_EQ(::chmod(outside_.c_str(), 0755), 0);
    }
    void TearDown() override {
        std::error_code ec;
        if (!outside_.empty()) fs::remove_all(outside_, ec);
        ThreadedDeviceTest::TearDown();
    }

    // The real installer, as scripts/run calls it.
    void rootInstall() {
        testing::ChildOptions options;
        options.mergeStandardError = true;
        const auto run = testing::ChildProcess::run(
            KESTROS_CTL,
            {"--root", root().string(), "root", "install", "--build", KESTROS_BUILD_DIR, "--source", KESTROS_SOURCE_DIR},
            options, std::chrono::minutes(2));
        ASSERT_EQ(run.status, 0) << run.output;
    }

    fs::path outside_;
};

const std::vector<Row>& rows() {
    static const std::vector<Row> table = [] {
        std::vector<Row> all;
        for (auto part : {daemonRows, helperRows, whirlexRows, uiRows})
            for (Row& r : part()) all.push_back(std::move(r));
        return all;
    }();
    return table;
}

// The clients of one tool: copies of it installed in the root with and without the entitlements
// of its rows, the entitled one copied out of the root, and the bare one under the entitled
// name, out of the root and in a folder of the root that holds no such program.
struct Client {
    const char* who;
    fs::path program;
    bool served;
};
std::vector<Client> placeClients(const fs::path& tool, const plist::Value& entitlements, const fs::path& outside) {
    const std::string base = "table-" + tool.filename().string();
    const std::string entitled = base;
    const std::string bare = base + "-bare";
    const fs::path entitledProgram = root::path("/usr/local/bin/" + entitled);
    const fs::path bareProgram = root::path("/usr/local/bin/" + bare);
    const fs::path copied = outside / "copy" / entitled;
    const fs::path renamedOutside = outside / "renamed" / entitled;
    const fs::path renamedInRoot = root::path("/var/mobile/Library/Renamed/" + entitled);
    const fs::path table = root::path("/System/Library/Kestros/Entitlements");
    if (!copyProgram(tool, entitledProgram) || !copyProgram(tool, bareProgram) ||
        !plist::writeFile(table / (entitled + ".plist"), entitlements, plist::Format::Xml) ||
        !plist::writeFile(table / (bare + ".plist"), plist::Value::dictionary({}), plist::Format::Xml) ||
        !copyProgram(entitledProgram, copied) || !copyProgram(bareProgram, renamedOutside) ||
        !copyProgram(bareProgram, renamedInRoot))
        return {};
    for (const fs::path& p : {outside / "copy", outside / "renamed", renamedInRoot.parent_path()})
        if (::chmod(p.c_str(), 0755) != 0) return {};
    return {
        {"an installed program without the entitlement", bareProgram, false},
        {"a copy of the entitled program outside the root", copied, false},
        {"a program renamed to the entitled one, outside the root", renamedOutside, false},
        {"a program renamed to the entitled one, in another folder of the root", renamedInRoot, false},
        {"the entitled installed program", entitledProgram, true},
    };
}

// One program's services at a time, each in a device of its own.
TEST_P(ServiceTableProcessTest, EveryServiceServesOnlyTheEntitledInstalledProgram) {
    std::vector<const Row*> mine;
    for (const Row& r : rows())
        if (r.job == GetParam()) mine.push_back(&r);
    ASSERT_FALSE(mine.empty());

    const fs::path byName = root::path("/System/Library/Kestros/Entitlements/.by-name");
    fs::remove(byName);
    ASSERT_NO_FATAL_FAILURE(rootInstall());
    ASSERT_FALSE(fs::exists(byName));

    std::map<std::string, plist::Dictionary> entitlementsOf;
    for (const Row* r : mine) entitlementsOf[r->tool].set(r->entitlement, r->value);
    std::map<std::string, std::vector<Client>> clientsOf;
    for (auto& [tool, entitlements] : entitlementsOf) {
        clientsOf[tool] = placeClients(root::path(tool), entitlements.freeze(), outside_);
        ASSERT_FALSE(clientsOf[tool].empty()) << tool;
    }

    testing::ProcessHarness harness;
    ASSERT_TRUE(harness.start());

    for (const Row* r : mine) {
        const Row& row = *r;
        SCOPED_TRACE(std::string(row.job) + " " + row.service);
        auto user = root::user(row.user);
        ASSERT_TRUE(user) << row.user;
        const auto& clients = clientsOf[row.tool];
        auto run = [&](const Client& c) {
            std::vector<std::string> args = {c.program.string()};
            for (const std::string& w : row.words)
                args.push_back(w == "{root}" ? root().string() : w == "{wait}" ? (c.served ? "30" : "5") : w);
            return runAs(*user, args, row.enough);
        };
        // Written before the service answers (meshold's privileged helper writes its settings
        // before it replies), so read as soon as the client has its answer.
        auto changed = [&] { return has(readFile(root::path(row.stateFile)), row.stateMark); };
        for (const Client& c : clients) {
            SCOPED_TRACE(c.who);
            const std::string out = run(c);
            if (c.served) {
                EXPECT_TRUE(row.served(out)) << row.service << " did not serve " << c.who << ":\n"
                                             << out << "\n--- " << row.job << " ---\n"
                                             << harness.output(row.job);
                if (row.stateMark) {
                    EXPECT_TRUE(changed()) << row.service << " served but did not change its state";
                }
                continue;
            }
            EXPECT_TRUE(row.refused(out)) << row.service << " did not answer " << c.who << " with " << row.refusalText
                                          << ":\n"
                                          << out << "\n--- " << row.job << " ---\n"
                                          << harness.output(row.job);
            if (row.stateMark) {
                EXPECT_FALSE(changed()) << row.service << " refused " << c.who << " yet changed its state";
            }
        }
    }
}

std::vector<std::string> programs() {
    std::vector<std::string> jobs;
    for (const Row& r : rows())
        if (std::find(jobs.begin(), jobs.end(), r.job) == jobs.end()) jobs.push_back(r.job);
    return jobs;
}

INSTANTIATE_TEST_SUITE_P(Programs, ServiceTableProcessTest, ::testing::ValuesIn(programs()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param.substr(info.param.rfind('.') + 1);
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace
}  // namespace kestros::security
