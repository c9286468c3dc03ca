// The whole device from a device root laid out by `kestrosctl root install`, with the build folder
// closed to the device's users (as a checkout in a 0700 home is): every program runs as its user
// from the root's own copy and serves.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "kestros/launch/JobDescription.h"
#include "kestros/launch/Launcher.h"
#include "kestros/launch/RootInstall.h"
#include "kestros/log/Log.h"
#include "kestros/mach/Message.h"
#include "kestros/mach/Port.h"
#include "kestros/mach/Server.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/root/Layout.h"
#include "kestros/root/Root.h"
#include "kestros/root/Users.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ChildProcess.h"
#include "kestros/testing/ProcessHarness.h"

extern char** environ;

namespace kestros::launch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kWait = testing::ProcessHarness::kWait;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The uid a running process has, from /proc.
int uidOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Uid:", 0) == 0) return std::atoi(line.c_str() + 4);
    return -1;
}

// What a tool of the root said, run as a user of the device the way another program of that user
// would be: until it said `expect` (then it is stopped), it ended, or the time ran out.
struct ToolAnswer {
    int pid = 0;
    bool answered = false;
    std::string output;
};
ToolAnswer askAs(const root::User& user, const std::vector<std::string>& args, const std::string& expect) {
    const auto run = testing::runAsUser(user.uid, user.gid, args, expect);
    return {run.pid, run.matched, run.output};
}

// A request to a Mach service with an id none of its routines has: a server that reads it
// answers with the reply id, whatever it thinks of the request.
bool machServiceAnswers(const char* service) {
    using namespace kestros::mach;
    mach_port_t port = MACH_PORT_NULL;
    if (bootstrap_look_up(bootstrap_port, service, &port) != KERN_SUCCESS) return false;
    constexpr mach_msg_id_t kNoSuchRoutine = 1;
    MessageWriter w(MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, MACH_MSG_TYPE_MAKE_SEND_ONCE), port, MACH_PORT_NULL,
                    kNoSuchRoutine);
    w.ndr();
    auto request = w.finish();
    alignas(8) uint8_t reply[1024] = {};
    auto* header = reinterpret_cast<mach_msg_header_t*>(reply);
    if (migCall(reinterpret_cast<mach_msg_header_t*>(request.data()), mach_msg_size_t(request.size()), header,
                sizeof reply) != KERN_SUCCESS)
        return false;
    return header->msgh_id == mach_msg_id_t(kNoSuchRoutine + kMigReplyIdOffset);
}

class DeviceRootProcessTest : public testing::ThreadedDeviceTest {
protected:
    // Before the worker threads start, which may read the environment.
    void beforeThreads() override { setEnvironment("KESTROS_ROOT", root().string()); }
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "starting programs as the device's users needs root";
        ASSERT_EQ(::chmod(root().c_str(), 0755), 0);
        if (root::closedFolderAboveRoot()) GTEST_SKIP() << "the temporary root lies under a folder the device's users cannot pass";

        // A build folder only its owner may enter, holding the build's programs.
        std::string tmpl = (fs::temp_directory_path() / "kestros-private-build-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        build_ = tmpl;
        ASSERT_EQ(::chmod(build_.c_str(), 0700), 0);
        // Every program of the build, so that a job whose program the table does not name is seen too.
        for (const auto& e : fs::directory_iterator(KESTROS_BIN_DIR)) {
            if (!e.is_regular_file()) continue;
            const std::string name = e.path().filename().string();
            ASSERT_TRUE(placeFile(e.path(), build_ / "bin" / name)) << name;
        }
        // And the libraries daemons load by their device paths, which the build keeps beside bin.
        const fs::path libDir = fs::path(KESTROS_BIN_DIR) / "../lib";
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(libDir, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (!it->is_regular_file()) continue;
            ASSERT_TRUE(placeFile(it->path(), build_ / "lib" / it->path().lexically_relative(libDir))) << it->path();
        }
    }
    void TearDown() override {
        std::error_code ec;
        if (!build_.empty()) fs::remove_all(build_, ec);
        ThreadedDeviceTest::TearDown();
    }

    // The real installer, as scripts/run calls it; its output.
    std::string rootInstall() {
        testing::ChildOptions options;
        options.mergeStandardError = true;
        const auto run = testing::ChildProcess::run(
            KESTROS_CTL,
            {"--root", root().string(), "root", "install", "--build", build_.string(), "--source", KESTROS_SOURCE_DIR},
            options, std::chrono::minutes(2));
        EXPECT_EQ(run.status, 0) << run.output;
        return run.output;
    }

    fs::path build_;
};

TEST_F(DeviceRootProcessTest, EveryProgramRunsAsItsUserFromTheRootAndServes) {
    // The device's users cannot reach the build's programs at all.
    ASSERT_TRUE(root::whyCannotExecute(build_ / "bin/Telvane", 25, 25).has_value());

    // A root as scripts/run lays it out.
    std::string installed = rootInstall();
    EXPECT_EQ(installed.find("warning"), std::string::npos) << installed;

    // Nothing in the root names the build folder or the source tree.
    auto jobs = loadJobDescriptions();
    ASSERT_FALSE(jobs.empty());
    for (const auto& job : jobs) {
        std::string text = readFile(root::path("/System/Library/LaunchDaemons/" + job.label + ".plist"));
        EXPECT_EQ(text.find(build_.string()), std::string::npos) << job.label;
        EXPECT_EQ(text.find(KESTROS_BIN_DIR), std::string::npos) << job.label;
        EXPECT_EQ(text.find(KESTROS_SOURCE_DIR), std::string::npos) << job.label;
        EXPECT_TRUE(fs::is_regular_file(root::path(job.program))) << job.label << ": " << job.program;
    }

    for (const char* library : {"/System/Library/PrivateFrameworks/PowerJournal.framework/PowerJournal",
                                "/System/Library/Frameworks/Security.framework/Security"})
        EXPECT_TRUE(fs::is_regular_file(root::path(library))) << library;

    // The root's tools ask for what the services grant only to entitled clients; the rest of
    // kestrosctl's entitlements stay as installed.
    const fs::path ctlEntitlements = root::path("/System/Library/Kestros/Entitlements/kestrosctl.plist");
    auto installedEntitlements = plist::readFile(ctlEntitlements);
    ASSERT_TRUE(installedEntitlements && installedEntitlements->isDictionary());
    plist::Dictionary entitlements(*installedEntitlements);
    for (const char* key : {"com.quillon.whirlex.uitrigger", "com.quillon.assistant.client", "com.quillon.assistant.plugin-host",
                            "com.quillon.private.gadrelappd.appmanager", "com.quillon.tapnard.hwmanager",
                            "com.quillon.verilo.client"})
        entitlements.set(key, plist::Value(true));
    ASSERT_TRUE(plist::writeFile(ctlEntitlements, entitlements.freeze(), plist::Format::Xml));

    testing::ProcessHarness harness;
    Launcher& launcher = harness.launcher();
    ASSERT_TRUE(harness.start());

    // For each job, a request another program of the job's user would make and what shows that the
    // program read it and answered: a reply (an error reply too), a message back, or, where the
    // service admits one program only, its refusal of this one. Jobs that start at their first
    // client are started by the request.
    const std::string ctl = root::path("/usr/local/bin/kestrosctl").string();
    const std::string rootDir = root().string();
    auto send = [&](const char* service, const char* json) {
        return std::vector<std::string>{ctl, "--root", rootDir, "send", service, json, "--timeout", "60"};
    };
    struct Probe {
        const char* label;
        std::vector<std::string> args;
        std::string answer;  // what the tool prints once answered
    };
    const std::string reply = "\n{";  // kestrosctl prints the reply as JSON on a line of its own
    const std::vector<Probe> probes = {
        {"com.quillon.telvane", send("com.quillon.telvane.qpc", R"({"kRequest":"kPing"})"), reply},
        {"com.quillon.telephony.imsagent", send("com.quillon.telephony.imsagent.control", R"({"kCommand":"kRequests"})"), reply},
        {"com.quillon.whirlex", send("com.quillon.whirlex.uitrigger", R"({"kRequest":"kUIProviders"})"), reply},
        {"com.quillon.placerd",
         send("com.quillon.mobile.placerd",
              R"({"selector":"fetchInstalledAppsWithOptions:completion:","arguments":[{}],"wantsReply":true})"),
         reply},
        {"com.quillon.PlaceronHelperService",
         send("com.quillon.PlaceronHelperService", R"({"selector":"ping","arguments":[],"wantsReply":true})"),
         "Connection interrupted"},
        {"com.quillon.dialwick.ringwardd",
         send("com.quillon.dialwick.ringwarddaemon.callstatecontroller",
              R"({"selector":"requestInitialState:","arguments":[],"wantsReply":true})"),
         reply},
        {"com.quillon.velora.acousticsignature",
         send("com.quillon.velora.acousticsignature", R"({"selector":"getSignature:","arguments":[],"wantsReply":true})"),
         reply},
        {"com.quillon.assistant.plugin-host",
         send("com.quillon.assistant.plugin-host",
              R"({"selector":"doCommandForServicePath:className:infoDictionary:reply:","arguments":["/nowhere.assistantBundle","None",{}],"wantsReply":true})"),
         reply},
        {"com.quillon.meshold_privileged", send("com.quillon.meshold_privileged", "{}"), reply},
        {"com.quillon.meshold", send("com.quillon.meshold", "{}"), reply},
        {"com.quillon.gadrelappd",
         send("com.quillon.gadrelappd.appmanager",
              R"({"selector":"fetchInstalledApplicationsWithCompletion:","arguments":[],"wantsReply":true})"),
         reply},
        {"com.quillon.trailmand",
         send("com.quillon.basilane.lsdedozeduzedemanager.qpc",
              R"({"selector":"doGetCurrentTrailmarkInfo:","arguments":[],"wantsReply":true})"),
         reply},
        {"com.quillon.velorad",
         send("com.quillon.assistant.client",
              R"({"selector":"_sendLargeData:reply:","arguments":[{"$data":"07"}],"wantsReply":true})"),
         reply},
        {"com.quillon.tapnard",
         send("com.quillon.tapnard.hwmanager", R"({"selector":"secureElements:","arguments":[],"wantsReply":true})"), reply},
        {"com.quillon.keyvard",
         send("com.quillon.verilo.quillonid.authentication",
              R"({"selector":"generateLoginCodeWithCompletion:","arguments":[],"wantsReply":true})"),
         reply},
        // The accessibility server stamps a caller's sender identifier and tells it.
        {"com.quillon.accessibility.AXServer", {ctl, "--root", rootDir, "ax", "sender"}, "0x"},
        {"com.quillon.accessibility.AXDemoApp", {ctl, "--root", rootDir, "ax", "apps"}, "com.kestros.axdemo"},
        // The coexistence daemon answers a registered cellular client with its policies.
        {"com.quillon.coexordd",
         {root::path("/usr/local/bin/kestros-radio-client").string(), "--root", rootDir, "--kind", "3"},
         "received {"},
        // The phone's maps service answers the watch app's dismissal of a safety warning.
        {"com.quillon.peltomaps.phonemaps",
         send("com.quillon.peltomaps.qpc.Maps",
              R"({"selector":"dismissNavigationSafetyWarningWithCompletionHandler:","arguments":[],"wantsReply":true})"),
         reply},
        // The maps app, started as the wearer would, gives an entitled program its screen.
        {"com.quillon.PeltoMaps",
         {ctl, "--root", rootDir, "screenshot", "--app", "com.quillon.PeltoMaps", "--out", rootDir + "/tmp/maps-app.png"},
         "maps-app.png"},
        // The workout app, started as the wearer would, gives an entitled program its screen.
        {"com.quillon.Stridelo",
         {ctl, "--root", rootDir, "screenshot", "--app", "com.quillon.Stridelo", "--out", rootDir + "/tmp/workout-app.png"},
         "workout-app.png"},
        // The diagnostics app, started as the wearer would, gives an entitled program its screen.
        {"com.quillon.PeltoDiagnostics",
         {ctl, "--root", rootDir, "screenshot", "--app", "com.quillon.PeltoDiagnostics", "--out",
          rootDir + "/tmp/diagnostics-app.png"},
         "diagnostics-app.png"},
        // The notification server's data-provider host lists the providers it made from its
        // plug-in folder's bundles.
        {"com.quillon.postrel.host", {ctl, "--root", rootDir, "postrel", "list"}, R"("class":")"},
        // The proximity daemon answers a state client with the radio's state.
        {"com.quillon.nearbeld",
         {root::path("/usr/local/bin/nearbeldctl").string(), "--root", rootDir, "--timeout", "60", "send", "kConnect=true",
          "kEventType=kNBRSTATE", "kProcessName=devicecheck"},
         R"({"kEventType")"},
    };
    std::map<std::string, const Probe*> probeOf;
    for (const Probe& p : probes) probeOf[p.label] = &p;

    for (const auto& job : jobs) {
        SCOPED_TRACE(job.label);
        // The telephony daemon's helper serves Mach routines only: an unknown one is answered too.
        if (job.label == "com.quillon.telvane.mobile-helper") {
            ASSERT_EQ(job.services.size(), 1u);
            ASSERT_EQ(job.services.front().kind, ServiceKind::Mach);
            EXPECT_TRUE(machServiceAnswers(job.services.front().name.c_str())) << harness.output(job.label);
            continue;
        }
        // The screen reader serves only while accessibility and its switch are on; in a new root
        // accessibility is off, so it says so and ends at load, as its own user.
        if (job.label == "com.quillon.SpokelTouch") {
            EXPECT_TRUE(harness.waitForOutput(job.label, "SpokelTouch exiting because accessibility is not enabled"))
                << harness.output(job.label);
            continue;
        }
        // The maps app starts when the wearer opens it, not at a client's request.
        if (job.label == "com.quillon.PeltoMaps") {
            ASSERT_TRUE(launcher.startJob(job.label));
            EXPECT_TRUE(harness.waitForOutput(job.label, "PeltoMaps: launch finished")) << harness.output(job.label);
        }
        if (job.label == "com.quillon.Stridelo") {
            ASSERT_TRUE(launcher.startJob(job.label));
            EXPECT_TRUE(harness.waitForOutput(job.label, "Stridelo: launch finished")) << harness.output(job.label);
        }
        if (job.label == "com.quillon.PeltoDiagnostics") {
            ASSERT_TRUE(launcher.startJob(job.label));
            EXPECT_TRUE(harness.waitForOutput(job.label, "PeltoDiagnostics: launch finished")) << harness.output(job.label);
        }
        auto probe = probeOf.find(job.label);
        ASSERT_NE(probe, probeOf.end()) << "no request that shows " << job.label << " serving";
        auto user = root::user(job.userName.empty() ? "root" : job.userName);
        ASSERT_TRUE(user);
        ToolAnswer answer = askAs(*user, probe->second->args, probe->second->answer);
        EXPECT_TRUE(answer.answered) << "no answer from " << job.label << ":\n"
                                     << answer.output << "\n--- " << job.label << " ---\n"
                                     << harness.output(job.label);
        if (job.label == "com.quillon.PlaceronHelperService") {
            // Closed by the program itself, after it looked at who asked.
            const std::string refusal = "Refusing a connection from kestrosctl (pid " + std::to_string(answer.pid) +
                                        "): only the installed placerd may use this service";
            EXPECT_TRUE(harness.waitForOutput(job.label, refusal)) << harness.output(job.label);
        }
    }

    // Every job started, as its user, from the root's copy; none was refused.
    for (const auto& job : jobs) {
        if (launcher.job(job.label)->starts == 0) {
            ASSERT_TRUE(launcher.startJob(job.label)) << job.label;
        }
        ASSERT_TRUE(launcher.waitUntil([&] { return launcher.job(job.label)->starts > 0; }, kWait)) << job.label;
        auto status = launcher.job(job.label);
        EXPECT_NE(status->lastExitCode, 126) << job.label;
        EXPECT_NE(status->lastExitCode, 127) << job.label;
        if (status->state != JobState::Running) continue;  // an idle exit since
        auto user = root::user(job.userName.empty() ? "root" : job.userName);
        ASSERT_TRUE(user) << job.label;
        EXPECT_EQ(uidOf(status->pid), int(user->uid)) << job.label;
        std::error_code ec;
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(status->pid) + "/exe", ec), root::path(job.program))
            << job.label;
        // Its working folder is the device's "/", not this test's (the build folder).
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(status->pid) + "/cwd", ec), root()) << job.label;
    }
    EXPECT_FALSE(logs().contains("cannot start"));
    // No program of the device relied on being trusted by name.
    for (const auto& e : fs::directory_iterator(root::path("/var/log"))) {
        if (!e.is_regular_file()) continue;
        EXPECT_EQ(readFile(e.path()).find("is not an installed program"), std::string::npos) << e.path();
    }
}

TEST_F(DeviceRootProcessTest, AJobWhoseUserCannotReachItsProgramIsToldOnceWithWhoWhyAndTheFix) {
    // A job that names the build's own program, which its user cannot reach.
    const fs::path program = build_ / "bin/fake-coex-server";
    ASSERT_TRUE(fs::is_regular_file(program));
    JobDescription job;
    job.label = "com.example.from-build";
    job.program = program.string();
    job.arguments = {"fake-coex-server"};
    job.userName = "_wireless";
    job.runAtLoad = true;
    job.keepAlive = true;
    testing::ProcessHarness harness;
    ASSERT_TRUE(harness.install(job));
    Launcher& launcher = harness.launcher();
    ASSERT_TRUE(harness.start());
    // The first try and two more after the back-off.
    ASSERT_TRUE(launcher.waitUntil([&] { return logs().contains("restarting com.example.from-build in 1 s"); }, kWait));
    clock().advance(1s);
    ASSERT_TRUE(launcher.waitUntil([&] { return logs().contains("restarting com.example.from-build in 2 s"); }, kWait));
    clock().advance(2s);
    ASSERT_TRUE(launcher.waitUntil([&] { return logs().contains("restarting com.example.from-build in 4 s"); }, kWait));

    auto messages = logs().messages();
    auto priorities = logs().priorities();
    std::vector<std::string> said;
    for (size_t i = 0; i < messages.size(); ++i)
        if (priorities[i] <= log::kErr && messages[i].find("cannot start com.example.from-build") != std::string::npos)
            said.push_back(messages[i]);
    ASSERT_EQ(said.size(), 1u);
    const std::string owner = std::to_string(::geteuid());
    for (const std::string& part :
         {program.string() + ": Permission denied", std::string("_wireless (uid 25): "),
          build_.string() + " (0700, owner uid " + owner + ") cannot be entered by uid 25",
          std::string("fix: run kestrosctl root install --build DIR")})
        EXPECT_NE(said[0].find(part), std::string::npos) << "no \"" << part << "\" in: " << said[0];
}

}  // namespace
}  // namespace kestros::launch
