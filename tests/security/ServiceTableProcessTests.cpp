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

// One request of a service that needs an entitlement, and how the service tells its answer.
struct Row {
    const char* job;  // the launcher's job that serves it
    const char* service;
    // The client's words after its program: kestrosctl send's JSON request, or a tool's arguments
    // ("{root}" stands for the device root; "{wait}" for how long a client that is answered by
    // silence waits: briefly when it should be refused, long when it should be served).
    std::vector<std::string> words;
    const char* entitlement;
    plist::Value value;  // the entitlement's value that grants the request
    const char* user;    // the device user the clients run as: one of the service's clients
    // The service's own no, as the client saw it: its error reply, or the connection closed.
    std::function<bool(const std::string&)> refused;
    std::function<bool(const std::string&)> served;
    const char* refusalText;  // for the failure message
    // The root's program the clients are copies of; kestrosctl's send by default.
    const char* tool = "/usr/local/bin/kestrosctl";
    // Where the request changes what the service keeps: the file it keeps it in (as the device
    // names it) and what shows the change, absent after each refusal and there once served.
    const char* stateFile = nullptr;
    const char* stateMark = nullptr;
    // What a client that waits for the service's messages prints once served (it is then stopped).
    const char* enough = nullptr;
};

bool has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }
// kestrosctl prints a reply as JSON on a line of its own.
bool replied(const std::string& s) { return s.rfind('{', 0) == 0 || has(s, "\n{"); }
bool closedOnClient(const std::string& s) {
    return !replied(s) && (has(s, "Connection interrupted") || has(s, "not sent: sendmsg: Broken pipe"));
}
std::vector<std::string> send(const char* service, const char* json) {
    return {"--root", "{root}", "send", service, json, "--timeout", "30"};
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
    using plist::Value;
    auto strings = [](std::initializer_list<const char*> items) {
        std::vector<Value> v;
        for (const char* i : items) v.emplace_back(std::string(i));
        return Value::array(std::move(v));
    };
    auto replyHas = [](const char* part) { return [part](const std::string& s) { return replied(s) && has(s, part); }; };
    auto replyLacks = [](const char* part) { return [part](const std::string& s) { return replied(s) && !has(s, part); }; };
    static const std::vector<Row> table = {
        {"com.quillon.telvane", "com.quillon.telvane.qpc",
         send("com.quillon.telvane.qpc", R"({"kRequest":"kSmsGetCellBroadcastService"})"),
         "com.quillon.Telvane.fine-grained", strings({"spi"}), "_wireless", replyHas(R"("kPosixError":13)"),
         replyLacks("kPosixError"), "a reply with kPosixError 13"},
        {"com.quillon.whirlex", "com.quillon.whirlex.uitrigger",
         send("com.quillon.whirlex.uitrigger", R"({"kRequest":"kUIProviders"})"), "com.quillon.whirlex.uitrigger",
         Value(true), "mobile", closedOnClient, replied, "the connection closed"},
        {"com.quillon.whirlex", "com.quillon.whirlex.glanceservice",
         send("com.quillon.whirlex.glanceservice",
              R"({"selector":"hasMaximumNumberOfActiveGlances:","arguments":[],"wantsReply":true})"),
         "com.quillon.whirlex.glanceservice", Value(true), "mobile", closedOnClient, replied, "the connection closed"},
        {"com.quillon.dialwick.ringwardd", "com.quillon.dialwick.ringwarddaemon.callstatecontroller",
         send("com.quillon.dialwick.ringwarddaemon.callstatecontroller",
              R"({"selector":"requestInitialState:","arguments":[],"wantsReply":true})"),
         "com.quillon.dialwick.ringwardd", strings({"access-calls"}), "mobile", replyHas(R"("arguments":[null,null])"),
         replyLacks(R"("arguments":[null,null])"), "no calls and no call model"},
        {"com.quillon.velorad", "com.quillon.assistant.client",
         send("com.quillon.assistant.client",
              R"({"selector":"_sendLargeData:reply:","arguments":[{"$data":"07"}],"wantsReply":true})"),
         "com.quillon.assistant.client", Value(true), "mobile", closedOnClient, replied, "the connection closed"},
        {"com.quillon.velorad", "com.quillon.assistant.dictation",
         send("com.quillon.assistant.dictation",
              R"({"selector":"getInstalledOfflineLanguagesWithCompletion:","arguments":[],"wantsReply":true})"),
         "com.quillon.assistant.dictation", Value(true), "mobile", closedOnClient, replied, "the connection closed"},
        {"com.quillon.velorad", "com.quillon.assistant.settings",
         send("com.quillon.assistant.settings", R"({"selector":"barrierWithReply:","arguments":[],"wantsReply":true})"),
         "com.quillon.assistant.settings", Value(true), "mobile", closedOnClient, replied, "the connection closed"},
        {"com.quillon.velorad", "com.quillon.assistant.managed-storage",
         send("com.quillon.assistant.managed-storage",
              R"({"selector":"fetchManagedStoreObjectForKey:reply:","arguments":["table"],"wantsReply":true})"),
         "com.quillon.assistant.client", Value(true), "mobile", closedOnClient, replied, "the connection closed"},
        {"com.quillon.velorad", "com.quillon.assistant.analytics",
         send("com.quillon.assistant.analytics", R"({"selector":"barrierWithReply:","arguments":[],"wantsReply":true})"),
         "com.quillon.assistant.analytics", Value(true), "mobile", closedOnClient, replied, "the connection closed"},
        {"com.quillon.placerd", "com.quillon.mobile.placerd",
         send("com.quillon.mobile.placerd",
              R"({"selector":"fetchInstalledAppsWithOptions:completion:","arguments":[{}],"wantsReply":true})"),
         "com.quillon.private.placerix.allowedSPI", strings({"CopyInstalledAppsForOpenrail"}), "mobile",
         replyHas("NotEntitled"), replyLacks("NotEntitled"), "a NotEntitled error"},
        {"com.quillon.gadrelappd", "com.quillon.gadrelappd.appmanager",
         send("com.quillon.gadrelappd.appmanager",
              R"({"selector":"fetchInstalledApplicationsWithCompletion:","arguments":[],"wantsReply":true})"),
         "com.quillon.private.gadrelappd.appmanager", Value(true), "mobile", closedOnClient, replied,
         "the connection closed"},
        {"com.quillon.coexordd", "com.quillon.Coexnet", {"--root", "{root}", "--kind", "3", "--seconds", "{wait}"},
         "com.quillon.Coexnet.client-kinds", Value::array({Value(int64_t(3))}), "_wireless",
         [](const std::string& s) { return !has(s, "received {"); }, [](const std::string& s) { return has(s, "received {"); },
         "its registration ignored (nothing sent back in 5 s)", "/usr/local/bin/kestros-radio-client", nullptr, nullptr,
         "received {"},
        {"com.quillon.meshold", "com.quillon.meshold", send("com.quillon.meshold", R"({"type":{"$uint64":98}})"),
         "com.quillon.meshold.modify_settings", Value(true), "_wireless", replyHas(R"("error":1)"),
         replyHas(R"("error":0)"), "error EPERM"},
        {"com.quillon.meshold", "com.quillon.meshold",
         send("com.quillon.meshold",
              R"({"type":{"$uint64":99},"settings_key":"ServiceTableKey","settings_value":"set by the table"})"),
         "com.quillon.meshold.modify_settings", Value(true), "_wireless", replyHas(R"("error":1)"),
         replyHas(R"("error":0)"), "error EPERM", "/usr/local/bin/kestrosctl",
         "/Library/Preferences/com.quillon.meshold.plist", "ServiceTableKey"},
        {"com.quillon.keyvard", "com.quillon.verilo.quillonid.authentication",
         send("com.quillon.verilo.quillonid.authentication",
              R"({"selector":"generateLoginCodeWithCompletion:","arguments":[],"wantsReply":true})"),
         "com.quillon.verilo.client", Value(true), "mobile", closedOnClient, replied, "the connection closed"},
        {"com.quillon.trailmand", "com.quillon.basilane.lsdedozeduzedemanager.qpc",
         send("com.quillon.basilane.lsdedozeduzedemanager.qpc",
              R"({"selector":"doGetCurrentTrailmarkInfo:","arguments":[],"wantsReply":true})"),
         "com.quillon.private.basilane.cangetcurrentactivityinfo", Value(true), "mobile",
         replyHas("KRActivityContinuationErrorMissingEntitlement"), replyLacks("MissingEntitlement"),
         "a missing-entitlement error"},
        {"com.quillon.trailmand", "com.quillon.basilane.lsbestappsuggestionmanager.qpc",
         send("com.quillon.basilane.lsbestappsuggestionmanager.qpc",
              R"({"selector":"doDetermineBestAppSuggestionWithCompletionHandler:","arguments":[],"wantsReply":true})"),
         "com.quillon.private.basilane.lstrailmand.bestappsuggestion", Value(true), "mobile", closedOnClient, replied,
         "the connection closed"},
        {"com.quillon.trailmand", "com.quillon.basilane.lsdedozeduzedeadministration.qpc",
         send("com.quillon.basilane.lsdedozeduzedeadministration.qpc",
              R"({"selector":"doCopyStatusString:completionHandler:","arguments":[{}],"wantsReply":true})"),
         "com.quillon.private.basilane.lstrailmand.admininterface", Value(true), "mobile", closedOnClient, replied,
         "the connection closed"},
        {"com.quillon.tapnard", "com.quillon.tapnard.hwmanager",
         send("com.quillon.tapnard.hwmanager", R"({"selector":"secureElements:","arguments":[],"wantsReply":true})"),
         "com.quillon.tapnard.hwmanager", Value(true), "mobile", closedOnClient, replied, "the connection closed"},
    };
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
