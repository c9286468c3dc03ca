// Every named service of the device's programs, from a root laid out by `kestrosctl root install`
// and run under the launcher: a request that needs an entitlement is served to the installed
// program that holds it, and refused, with the service's own answer, to a program without it, to
// a copy of the entitled program run from outside the root, and to a program that merely bears
// the entitled program's name (outside the root, or in a place of the root where no such program
// belongs). The clients are device users' processes, named by the kernel and the root alone, and,
// for a client of another user than the service's, by the launcher's record of the jobs it started.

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
#include <utility>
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

#include "InstalledRootTest.h"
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

// The client as a job of the root's launcher, run as `user` and started on demand: the service
// that cannot read another user's executable asks the launcher, which names its own jobs only.
bool writeClientJob(const std::string& label, const fs::path& program, const std::vector<std::string>& args,
                    const std::string& user) {
    launch::JobDescription job;
    job.label = label;
    job.program = program.string();
    job.arguments = args;
    job.userName = user;
    // Written here, not by the harness's install: that takes a copy with the installed file's size
    // and time for the installed program, and would run the installed one instead.
    return static_cast<bool>(plist::writeFile(root::path("/System/Library/LaunchDaemons/" + label + ".plist"),
                                              job.toValue(), plist::Format::Xml));
}

// What the job printed until it ended, printed `enough` (then it is stopped), or a minute passed.
std::string runJob(testing::ProcessHarness& harness, const std::string& label, const char* enough) {
    launch::Launcher& launcher = harness.launcher();
    if (!launcher.startJob(label)) return "(the launcher did not start " + label + ")";
    auto ended = [&] {
        auto s = launcher.job(label);
        return !s || (s->state != launch::JobState::Running && s->state != launch::JobState::Stopping);
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    bool done = ended();
    while (!done && std::chrono::steady_clock::now() < deadline) {
        if (enough && has("\n" + harness.output(label), enough)) break;
        // Wakes at the job's end; the output is looked at again in between.
        done = launcher.waitUntil(ended, std::chrono::milliseconds(100));
    }
    if (!done) harness.stop(label);
    std::string out = harness.output(label);
    if (auto s = launcher.job(label); s && s->starts == 0)
        out += "(the launcher could not run " + label + ": " + s->lastExit + ")";
    return out;
}

bool copyProgram(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    // A copy, never a link: a link would be the very file installed.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    return !ec && ::chmod(to.c_str(), 0755) == 0;
}

class ServiceTableProcessTest : public InstalledRootTest, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        InstalledRootTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string tmpl = (fs::temp_directory_path() / "kestros-outside-root-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        outside_ = tmpl;
        ASSERT_EQ(::chmod(outside_.c_str(), 0755), 0);
    }
    void TearDown() override {
        std::error_code ec;
        if (!outside_.empty()) fs::remove_all(outside_, ec);
        InstalledRootTest::TearDown();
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

// A program's rows in the groups its cases run, a few at a time (each client of a silent service
// waits for its answer, so a program with many rows would outlast a test case's time); a row that
// sets the device up runs in a device of its own, so that no other row meets its state.
constexpr size_t kRowsPerCase = 3;
std::vector<std::vector<const Row*>> groupsOf(const std::string& job) {
    std::vector<std::vector<const Row*>> groups;
    std::vector<const Row*> open;
    for (const Row& r : rows()) {
        if (r.job != job) continue;
        if (r.setUp) {
            groups.push_back({&r});
            continue;
        }
        open.push_back(&r);
        if (open.size() == kRowsPerCase) groups.push_back(std::exchange(open, {}));
    }
    if (!open.empty()) groups.push_back(std::move(open));
    return groups;
}

// "job|part": the part-th group of the job's rows.
std::vector<const Row*> rowsOf(const std::string& param) {
    const size_t bar = param.find('|');
    const auto groups = groupsOf(param.substr(0, bar));
    const size_t part = std::stoul(param.substr(bar + 1));
    return part < groups.size() ? groups[part] : std::vector<const Row*>();
}

// One program's services at a time, each in a device of its own.
TEST_P(ServiceTableProcessTest, EveryServiceServesOnlyTheEntitledInstalledProgram) {
    const std::vector<const Row*> mine = rowsOf(GetParam());
    ASSERT_FALSE(mine.empty());

    ASSERT_NO_FATAL_FAILURE(rootInstall());
    for (const Row* r : mine) {
        if (r->setUp) {
            ASSERT_TRUE(r->setUp()) << r->service << ": the device could not be set up for it";
        }
    }

    std::map<std::string, plist::Dictionary> entitlementsOf;
    for (const Row* r : mine) entitlementsOf[r->tool].set(r->entitlement, r->value);
    std::map<std::string, std::vector<Client>> clientsOf;
    for (auto& [tool, entitlements] : entitlementsOf) {
        clientsOf[tool] = placeClients(root::path(tool), entitlements.freeze(), outside_);
        ASSERT_FALSE(clientsOf[tool].empty()) << tool;
    }

    auto argsOf = [&](const Row& row, const Client& c) {
        std::vector<std::string> args = {c.program.string()};
        for (const std::string& w : row.words) {
            if (w == "{root}") args.push_back(root().string());
            else if (w == "{wait}") args.push_back(c.served ? kServedAnswerSeconds : kRefusedWaitSeconds);
            else if (w == "{silence}") args.push_back(c.served ? kServedWaitSeconds : kRefusedWaitSeconds);
            else args.push_back(w);
        }
        return args;
    };
    // The jobs of the clients of another user, read by the launcher at its start.
    auto jobOf = [](size_t row, size_t client) {
        return "com.kestros.table-client." + std::to_string(row) + "." + std::to_string(client);
    };
    for (size_t i = 0; i < mine.size(); ++i) {
        const Row& row = *mine[i];
        if (!row.clientUser) continue;
        // Only a client the service cannot see into is named by the launcher.
        ASSERT_STRNE(row.clientUser, row.user) << row.service;
        const auto& clients = clientsOf[row.tool];
        for (size_t j = 0; j < clients.size(); ++j)
            ASSERT_TRUE(writeClientJob(jobOf(i, j), clients[j].program, argsOf(row, clients[j]), row.clientUser));
    }

    testing::ProcessHarness harness;
    ASSERT_TRUE(harness.start());

    for (size_t i = 0; i < mine.size(); ++i) {
        const Row& row = *mine[i];
        SCOPED_TRACE(std::string(row.job) + " " + row.service);
        const char* clientUser = row.clientUser ? row.clientUser : row.user;
        auto user = root::user(clientUser);
        ASSERT_TRUE(user) << clientUser;
        struct Run {
            Client client;
            std::string job;  // the launcher's job that runs it; none: run by hand
        };
        std::vector<Run> runs;
        const auto& clients = clientsOf[row.tool];
        for (size_t j = 0; j < clients.size(); ++j) {
            // The very program that is served as a job, started by hand as its user: the
            // launcher did not start it, so the service can name no program for it. Before the
            // served one, which changes the state.
            if (row.clientUser && clients[j].served)
                runs.push_back({{"the entitled installed program, started by hand (not by the launcher)",
                                 clients[j].program, false},
                                std::string()});
            runs.push_back({clients[j], row.clientUser ? jobOf(i, j) : std::string()});
        }
        auto run = [&](const Run& r) {
            if (!r.job.empty()) return runJob(harness, r.job, row.enough);
            return runAs(*user, argsOf(row, r.client), row.enough);
        };
        // Written before the service answers (meshold's privileged helper writes its settings
        // before it replies), so read as soon as the client has its answer.
        auto changed = [&] { return has(readFile(root::path(row.stateFile)), row.stateMark); };
        for (const Run& r : runs) {
            const Client& c = r.client;
            SCOPED_TRACE(r.job.empty() ? std::string(c.who) : c.who + std::string(", as the launcher's job ") + r.job);
            const std::string out = run(r);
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
    std::map<std::string, size_t> count;
    for (const Row& r : rows())
        if (count[r.job]++ == 0) jobs.push_back(r.job);
    std::vector<std::string> params;
    for (const std::string& job : jobs)
        for (size_t part = 0; part < groupsOf(job).size(); ++part) params.push_back(job + "|" + std::to_string(part));
    return params;
}

INSTANTIATE_TEST_SUITE_P(Programs, ServiceTableProcessTest, ::testing::ValuesIn(programs()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             const size_t bar = info.param.find('|');
                             const std::string job = info.param.substr(0, bar);
                             std::string name = job.substr(job.rfind('.') + 1);
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             const std::string part = info.param.substr(bar + 1);
                             return part == "0" ? name : name + "_" + std::to_string(std::stoul(part) + 1);
                         });

}  // namespace
}  // namespace kestros::security
