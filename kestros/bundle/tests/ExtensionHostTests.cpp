/*
 * Plays both sides of the extension host in one process: a test makes or installs plug-ins,
 * launches them in simulation or for real, and checks what the host reports. Messages travel
 * through a connection that must be resumed first, and they arrive when drain() runs the queues.
 * Discoveries watch the set of published and installed plug-ins, and beginUsing() either gets a
 * process running or answers with an error. The default host is shared state, so the discovery
 * fixtures reset it around each test. The last test covers choosing a localization for a bundle.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "kestros/bundle/Bundle.h"
#include "kestros/bundle/ContainerManager.h"
#include "kestros/bundle/ExtensionHost.h"
#include "kestros/bundle/Locale.h"
#include "kestros/bundle/PlugIn.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Interface.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::bundle {
namespace {

class ExtensionHostTest : public testing::DeviceTest {};

// The extension's side: records what the host said and answers each message at once.
class RecordingContext : public ExtensionHostContext {
public:
    void hostWillEnterForeground(const std::optional<std::string>& c, Completion done) override { note("fg", c, done); }
    void hostDidBecomeActive(const std::optional<std::string>& c, Completion done) override { note("active", c, done); }
    void hostWillResignActive(const std::optional<std::string>& c, Completion done) override { note("resign", c, done); }
    void hostDidEnterBackground(const std::optional<std::string>& c, Completion done) override { note("bg", c, done); }
    std::vector<std::string> seen;

private:
    // Writes one line for a message, with the context identifier after a colon if there is one:
    // "ctx-1" gives "active:ctx-1", and none gives "active".
    void note(const char* what, const std::optional<std::string>& c, const Completion& done) {
        seen.push_back(std::string(what) + (c ? ":" + *c : ""));
        // A sender may pass no completion, as the resign message below does.
        if (done) done();
    }
};

TEST_F(ExtensionHostTest, MessagesReachTheRunningExtensionInOrderAcrossTheConnection) {
    auto plugIn = PlugIn::create("com.example.wrist.ext");
    auto extension = Extension::create(plugIn);
    // Without a process there is nothing to connect to, so the result is null and not an idle
    // connection.
    EXPECT_EQ(extension->bareExtensionServiceConnection(), nullptr);  // not running
    EXPECT_FALSE(plugIn->isActive());
    EXPECT_EQ(plugIn->pid(), 0);

    auto context = std::make_shared<RecordingContext>();
    auto principal = std::make_shared<Object>();
    // Marks the plug-in as running under this pid, with the object that receives host messages and
    // its principal object. No process is started.
    plugIn->simulateLaunch(4321, context, principal);
    EXPECT_TRUE(plugIn->isActive());
    EXPECT_TRUE(plugIn->hasConnection());
    EXPECT_EQ(plugIn->principalObject(), principal);

    auto connection = extension->bareExtensionServiceConnection();
    ASSERT_NE(connection, nullptr);
    // The proxy is handed out after resume(); before that a caller gets null and must check for
    // it.
    EXPECT_EQ(connection->remoteObjectProxy(), nullptr);  // not resumed yet
    connection->resume();
    auto proxy = connection->remoteObjectProxy();
    ASSERT_NE(proxy, nullptr);
    int done = 0;
    proxy->hostWillEnterForeground(std::nullopt, [&] { ++done; });
    proxy->hostDidBecomeActive("ctx-1", [&] { ++done; });
    proxy->hostWillResignActive(std::nullopt, nullptr);
    proxy->hostDidEnterBackground(std::nullopt, [&] { ++done; });
    EXPECT_TRUE(context->seen.empty());  // delivered on the connection's queue
    drain();
    EXPECT_EQ(context->seen, (std::vector<std::string>{"fg", "active:ctx-1", "resign", "bg"}));
    // Four messages were sent, but the resign message carried no completion, so three are counted.
    EXPECT_EQ(done, 3);
}

TEST_F(ExtensionHostTest, AnExitInterruptsOpenConnectionsAndDropsWhatTheyHadNotDelivered) {
    auto plugIn = PlugIn::create("com.example.wrist.ext");
    auto context = std::make_shared<RecordingContext>();
    plugIn->simulateLaunch(4321, context);
    auto connection = Extension::create(plugIn)->bareExtensionServiceConnection();
    int interrupted = 0, invalidated = 0;
    // The two handlers tell apart who ended the connection: interruption for an exit of the
    // extension, invalidation for a call to invalidate() on this side.
    connection->setInterruptionHandler([&] { ++interrupted; });
    connection->setInvalidationHandler([&] { ++invalidated; });
    connection->resume();
    connection->remoteObjectProxy()->hostWillEnterForeground(std::nullopt, nullptr);
    // The exit comes before the queue has run, so the message sent just above is still waiting and
    // must be dropped.
    plugIn->simulateExit();
    drain();
    EXPECT_TRUE(context->seen.empty());
    EXPECT_EQ(interrupted, 1);
    EXPECT_EQ(invalidated, 0);
    EXPECT_FALSE(connection->isValid());
    EXPECT_EQ(connection->remoteObjectProxy(), nullptr);
    EXPECT_FALSE(plugIn->isActive());
    EXPECT_EQ(plugIn->principalObject(), nullptr);
    connection->invalidate();  // already ended: no second handler
    drain();
    EXPECT_EQ(invalidated, 0);
}

TEST_F(ExtensionHostTest, InvalidatingRunsTheInvalidationHandlerOnceAndEachVersionHasItsOwnIdentifier) {
    auto plugIn = PlugIn::create("com.example.wrist.ext");
    plugIn->simulateLaunch(7, std::make_shared<RecordingContext>());
    auto connection = Extension::create(plugIn)->bareExtensionServiceConnection();
    int invalidated = 0;
    connection->setInvalidationHandler([&] { ++invalidated; });
    connection->resume();
    connection->invalidate();
    // The second call finds the connection already ended and must not run the handler again.
    connection->invalidate();
    drain();
    EXPECT_EQ(invalidated, 1);
    // Two plug-ins with the same bundle identifier still differ in uuid, which is how versions are
    // told apart.
    EXPECT_NE(PlugIn::create("com.example.wrist.ext")->uuid(), plugIn->uuid());
}

// The host's discovery, begin and end of use and kills, as an extension manager sees them.
class DiscoveryTest : public ExtensionHostTest {
protected:
    void SetUp() override {
        ExtensionHostTest::SetUp();
        // Plug-ins, responders and discoveries live in the default host, so it is reset before the
        // test as well as after it.
        ExtensionHost::resetForTesting();
    }
    void TearDown() override {
        ExtensionHost::resetForTesting();
        ExtensionHostTest::TearDown();
    }
    // The attribute is what a discovery matches on; the identifier is the app's with ".ext" added,
    // as in "com.example.a.ext".
    static PlugInPtr plugInFor(const std::string& app) {
        return PlugIn::create(app + ".ext", plist::Value::dictionary({{"VNKAppBundleIdentifier", plist::Value(app)}}));
    }
};

TEST_F(DiscoveryTest, ADiscoveryReportsTheMatchingSetOnEveryChangeAndEndsWithTheCancellationError) {
    auto& host = ExtensionHost::defaultHost();
    auto mine = plugInFor("com.example.a");
    host.publish(mine);
    host.publish(plugInFor("com.example.b"));
    std::vector<std::string> reports;
    auto token = host.beginMatchingExtensions({{"VNKAppBundleIdentifier", "com.example.a"}}, 0,
                                              [&](const std::optional<Error>& e, const std::vector<PlugInPtr>& set) {
                                                  // An error takes the place of a set, so the size is
                                                  // not looked at in that case.
                                                  if (e) return reports.push_back("error " + std::to_string(e->code()));
                                                  reports.push_back(std::to_string(set.size()));
                                              });
    drain();
    host.publish(plugInFor("com.example.b"));  // another app's: no report
    drain();
    auto newer = plugInFor("com.example.a");
    // Both changes are made before the queue runs, so the discovery sees one report with the newer
    // plug-in in it and no empty set in between.
    host.withdraw(mine);
    host.publish(newer);
    drain();
    host.endMatchingExtensions(token);
    // Ending the same discovery twice is allowed, and gives no second error.
    host.endMatchingExtensions(token);
    host.withdraw(newer);
    drain();
    // The first "1" is the set at the start, the second the set after the swap. "error 13" marks
    // the end, and the withdrawal after it is no longer reported.
    EXPECT_EQ(reports, (std::vector<std::string>{"1", "1", "error 13"}));
    EXPECT_EQ(host.runningDiscoveryCount(), 0u);
}

TEST_F(DiscoveryTest, BeginUseAsksTheResponderAndRefusesAPlugInThatCannotRunWith4097) {
    auto& host = ExtensionHost::defaultHost();
    auto p = plugInFor("com.example.a");
    std::optional<Error> answer;
    bool answered = false;
    // No responder is set yet and this plug-in has no installed process to start, so the use is
    // refused.
    host.beginUsing(p, [&](const std::optional<Error>& e) { answer = e, answered = true; });
    drain();
    ASSERT_TRUE(answered);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->domain(), kExtensionErrorDomain);
    EXPECT_EQ(answer->code(), kExtensionErrorCouldNotActivate);

    int changes = 0;
    // Adds 1 for a change without detail and 10 for one with detail, so a single sum shows which
    // kinds came and how often.
    p->setNotificationCallback([&](const std::optional<plist::Value>& detail) { changes += detail ? 10 : 1; });
    // The responder gets the plug-in running itself and returns nullopt for success; an error
    // returned here would be the refusal.
    host.setBeginUseResponder([](const PlugInPtr& plugIn) -> std::optional<Error> {
        plugIn->simulateLaunch(4242, nullptr);
        return std::nullopt;
    });
    // Still true from the first request, so it is cleared to make the second answer visible.
    answered = false;
    host.beginUsing(p, [&](const std::optional<Error>& e) { answer = e, answered = true; });
    drain();
    EXPECT_TRUE(answered);
    EXPECT_FALSE(answer);
    EXPECT_TRUE(p->isActive());
    p->simulateChange(plist::Value("detail"));
    drain();
    // 1 for the launch and 10 for the change with detail.
    EXPECT_EQ(changes, 11);

    // Ending use leaves the process to the platform unless the host is set to end it.
    host.endUsing(p, nullptr);
    drain();
    EXPECT_TRUE(p->isActive());
    host.setEndUsingEndsProcesses(true);
    host.endUsing(p, nullptr);
    drain();
    EXPECT_FALSE(p->isActive());
    // The exit adds one more change without detail: 11 + 1.
    EXPECT_EQ(changes, 12);
}

// Apps installed on the device root, built in or in live bundle containers, with their
// extensions in "PlugIns".
class InstalledDiscoveryTest : public DiscoveryTest {
protected:
    // An extension of the app in the bundle; the executable a plain file unless said otherwise.
    static std::filesystem::path writeExtension(const std::filesystem::path& app, const std::string& name,
                                                const std::string& forApp, const std::string& executable = "Ext") {
        const auto appex = app / "PlugIns" / (name + ".appex");
        std::filesystem::create_directories(appex);
        plist::writeFile(appex / "Info.plist",
                         plist::Value::dictionary(
                             {{"CFBundleIdentifier", plist::Value(forApp + "." + name)},
                              {"CFBundleExecutable", plist::Value(executable)},
                              {"NSExtension", plist::Value::dictionary(
                                                  {{"NSExtensionPointIdentifier", plist::Value("com.quillon.vantlekit")},
                                                   {"NSExtensionAttributes",
                                                    plist::Value::dictionary({{"VNKAppBundleIdentifier", plist::Value(forApp)}})}})}}),
                         plist::Format::Xml);
        // A name with a path in it, such as "../../../bin/sh", is written to the Info.plist but no
        // file is made for it, so the helper stays inside the bundle.
        if (isPlainFileName(executable)) std::ofstream(appex / executable) << "#!/bin/sh\n";
        return appex;
    }
    // Asks the host for everything installed and keeps the plug-ins of one app, so other apps on
    // the device root do not disturb the counts.
    std::vector<PlugInPtr> installedFor(const std::string& app) {
        std::vector<PlugInPtr> out;
        for (auto& p : ExtensionHost::defaultHost().installedPlugIns())
            if (p->attributes().getString("VNKAppBundleIdentifier") == app) out.push_back(p);
        return out;
    }
};

TEST_F(InstalledDiscoveryTest, InstalledExtensionsAreFoundWithTheirAttributesAndAChangedBundleIsANewVersion) {
    const auto builtIn = root() / "Applications/Compass.app";
    writeExtension(builtIn, "Needle", "com.example.compass");
    auto temporary = ContainerManager::shared().temporaryContainer(ContentClass::AppBundle, "com.example.tide");
    ASSERT_TRUE(temporary.ok());
    // The app goes into the container while that is still temporary; replace() below then makes
    // the whole folder live, extension included.
    const auto userApp = temporary->container->path() / "Tide.app";
    const auto appex = writeExtension(userApp, "Wave", "com.example.tide");
    EXPECT_TRUE(installedFor("com.example.tide").empty()) << "a temporary container holds nothing installed";
    ASSERT_TRUE(ContainerManager::shared().replace(nullptr, temporary->container, [](std::optional<Error>) {}));
    drain();

    auto tide = installedFor("com.example.tide");
    ASSERT_EQ(tide.size(), 1u);
    EXPECT_EQ(tide[0]->identifier(), "com.example.tide.Wave");
    EXPECT_EQ(tide[0]->attributes().getString("NSExtensionPointIdentifier"), "com.quillon.vantlekit");
    EXPECT_EQ(tide[0]->executablePath().filename(), "Ext");
    ASSERT_EQ(installedFor("com.example.compass").size(), 1u);
    // Pointer equality: looking again must not make a new object, or state such as a running
    // process would be lost between two lookups.
    EXPECT_EQ(installedFor("com.example.tide")[0], tide[0]) << "unchanged, the same plug-in";

    // A discovery hears of the installed one, and of its new version once told that apps changed.
    auto& host = ExtensionHost::defaultHost();
    std::vector<std::string> uuids;
    auto token = host.beginMatchingExtensions({{"VNKAppBundleIdentifier", "com.example.tide"}}, 0,
                                              [&](const std::optional<Error>& e, const std::vector<PlugInPtr>& set) {
                                                  if (!e) uuids.push_back(set.empty() ? "none" : set[0]->uuid());
                                              });
    drain();
    // The bundle keeps its path and identifier and just the executable grows, which is enough for
    // a new uuid.
    std::ofstream(appex / "Ext", std::ios::app) << "echo newer\n";
    host.installedPlugInsChanged();
    drain();
    // One report at the start and one after the change.
    ASSERT_EQ(uuids.size(), 2u);
    EXPECT_EQ(uuids[0], tide[0]->uuid());
    EXPECT_NE(uuids[1], tide[0]->uuid());
    host.endMatchingExtensions(token);
    drain();
}

TEST_F(InstalledDiscoveryTest, AnExtensionWithoutAPlainExecutableOfItsOwnIsNotFound) {
    const auto app = root() / "Applications/Lantern.app";
    // The executable is given as a path, not as a plain file name.
    writeExtension(app, "Up", "com.example.lantern", "../../../bin/sh");
    const auto linked = writeExtension(app, "Linked", "com.example.lantern", "Linked");
    // The helper made a regular file under this name, and creating the link would fail while it
    // exists.
    std::filesystem::remove(linked / "Linked");
    std::filesystem::create_symlink("/bin/sh", linked / "Linked");
    writeExtension(app, "Missing", "com.example.lantern", "Missing");
    std::filesystem::remove(app / "PlugIns/Missing.appex/Missing");
    // None of the three may appear: a path for a name, a link that leads out of the bundle, and a
    // named file that is not there.
    EXPECT_TRUE(installedFor("com.example.lantern").empty());
}

TEST_F(InstalledDiscoveryTest, BeginUseOfAnInstalledExtensionWithoutAServiceForItsProcessIsRefusedWith4097) {
    writeExtension(root() / "Applications/Compass.app", "Needle", "com.example.compass");
    auto found = installedFor("com.example.compass");
    ASSERT_EQ(found.size(), 1u);
    std::optional<Error> answer;
    // serveExtensionProcesses() was not called, so a started process would have nowhere to
    // connect. The refusal comes with drain() alone, without any waiting time.
    ExtensionHost::defaultHost().beginUsing(found[0], [&](const std::optional<Error>& e) { answer = e; });
    drain();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->code(), kExtensionErrorCouldNotActivate);
    EXPECT_FALSE(found[0]->isActive());
}

// The smallest interface that lets a client send one message to the service.
struct HostPing {
    virtual ~HostPing() = default;
    virtual void ping() = 0;
};

TEST_F(InstalledDiscoveryTest, OnlyAProcessTheHostStartedIsTakenOnItsServiceForExtensionProcesses) {
    auto& host = ExtensionHost::defaultHost();
    int handled = 0;
    ASSERT_TRUE(host.serveExtensionProcesses("com.example.kestros.exthost",
                                             [&](const PlugInPtr&, const std::shared_ptr<qpc::ObjectConnection>&) {
                                                 ++handled;
                                                 return std::make_shared<Object>();
                                             }));
    // This process was started by no extension host: whatever it claims, it is turned away.
    static const auto ping = qpc::makeInterface<HostPing>("HostPing", qpc::method<&HostPing::ping>("ping"));
    auto client = qpc::ObjectConnection::toService("com.example.kestros.exthost");
    bool closed = false;
    // Either ending counts as being turned away, so both handlers set the same flag.
    client->setInvalidationHandler([&] { closed = true; });
    client->setInterruptionHandler([&] { closed = true; });
    client->setRemoteObjectInterface(ping);
    client->resume();
    client->remoteObjectProxy<HostPing>().call<&HostPing::ping>();
    drain();
    ASSERT_TRUE(closed);
    // The handler given to serveExtensionProcesses() must not have seen this client at all.
    EXPECT_EQ(handled, 0);
    EXPECT_TRUE(logs().contains("is no extension process started here; refused"));
    client->invalidate();
}

TEST_F(InstalledDiscoveryTest, BeginUseStartsTheExtensionsProcessAndGivesUpWith4097WhenItNeverConnects) {
    const auto appex = writeExtension(root() / "Applications/Compass.app", "Needle", "com.example.compass");
    {
        // The inner block closes the stream before the host starts the script, so the text is
        // flushed and the file is no longer open for writing.
        std::ofstream script(appex / "Ext", std::ios::trunc);
        // exec replaces the shell with sleep under the same pid, so killing the process the host
        // started leaves no child behind.
        script << "#!/bin/sh\nexec sleep 30\n";  // runs, and never connects
    }
    // A file made by ofstream has no execute permission, and the script has to be started as a
    // program.
    std::filesystem::permissions(appex / "Ext", std::filesystem::perms::owner_all);
    auto& host = ExtensionHost::defaultHost();
    ASSERT_TRUE(host.serveExtensionProcesses("com.example.kestros.exthost.silent",
                                             [](const PlugInPtr&, const std::shared_ptr<qpc::ObjectConnection>&) {
                                                 return std::make_shared<Object>();
                                             }));
    auto found = installedFor("com.example.compass");
    ASSERT_EQ(found.size(), 1u);
    int answers = 0;
    std::optional<Error> answer;
    host.beginUsing(found[0], [&](const std::optional<Error>& e) { answer = e, ++answers; });
    host.beginUsing(found[0], [&](const std::optional<Error>& e) { answer = e, ++answers; });  // the same process
    drain();
    // Counts the launches in the host's request record: two uses of one plug-in share one process
    // start.
    size_t launches = 0;
    for (const auto& r : host.requests()) launches += r.operation == "launch";
    EXPECT_EQ(launches, 1u);
    // The process runs but has not connected, so both requests are still open.
    EXPECT_EQ(answers, 0);
    advance(std::chrono::seconds(10));
    // Once the wait is over, each waiting caller gets its own answer, both from the one failed
    // start.
    EXPECT_EQ(answers, 2);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->code(), kExtensionErrorCouldNotActivate);
    EXPECT_FALSE(found[0]->isActive());
    EXPECT_TRUE(logs().contains("never connected; ended"));
    advance(std::chrono::seconds(5));  // long enough to reap the killed process
}

TEST_F(DiscoveryTest, SignalsReachSimulatedProcessesAndNeverTheHostItself) {
    auto& host = ExtensionHost::defaultHost();
    auto p = plugInFor("com.example.a");
    host.publish(p);
    // The simulated plug-in borrows the pid of this test process, so a signal that really went out
    // would end the test run.
    p->simulateLaunch(static_cast<int32_t>(::getpid()), nullptr);
    EXPECT_EQ(host.signalProcess(p->pid(), SIGKILL), 0);  // the simulated one, not this process
    EXPECT_FALSE(p->isActive());
    // The simulated process is gone, and the same number now means the host itself, which is
    // refused with EPERM.
    EXPECT_EQ(host.signalProcess(static_cast<int32_t>(::getpid()), SIGKILL), EPERM);
    // For the system's kill(), pid 0 means the caller's whole process group; here it is simply no
    // known process.
    EXPECT_EQ(host.signalProcess(0, SIGKILL), ESRCH);
    EXPECT_EQ(host.signalProcess(0x7ffffff0, SIGKILL), ESRCH);
    p->simulateLaunch(7, nullptr);
    // The same ending, reached by plug-in instead of by pid.
    host.kill(p, SIGKILL);
    EXPECT_FALSE(p->isActive());
}

TEST_F(DiscoveryTest, TheLocalizationFollowsThePreferredLanguagesAndKnowsItsLegacyEncoding) {
    const auto bundle = root() / "Sample.app";
    for (const char* l : {"en", "fr", "zh_TW", "fa"}) std::filesystem::create_directories(bundle / (std::string(l) + ".lproj"));
    // A folder without the .lproj suffix must not be counted as a localization.
    std::filesystem::create_directories(bundle / "Other");
    const auto localizations = bundleLocalizations(bundle);
    // The names come back sorted and without their suffix, whatever order the folders were made
    // in.
    EXPECT_EQ(localizations, (std::vector<std::string>{"en", "fa", "fr", "zh_TW"}));
    EXPECT_TRUE(bundleLocalizations(root() / "missing").empty());
    // "de" has no folder, and "fr-CA" is shortened to "fr" before "en" gets its turn, so an
    // earlier preference wins even when it matches loosely.
    EXPECT_EQ(preferredLocalization(localizations, {"de", "fr-CA", "en"}), "fr");
    // Hyphen and underscore count as the same, and the result has the spelling of the folder, so
    // it can be used to build a path.
    EXPECT_EQ(preferredLocalization(localizations, {"zh-TW"}), "zh_TW");
    // Without a match there is no default; the caller has to choose one.
    EXPECT_EQ(preferredLocalization(localizations, {"de"}), std::nullopt);
    // 0 is a real answer, the one for "en", so an unknown language has to give nullopt and not 0.
    const std::pair<const char*, std::optional<uint32_t>> encodings[] = {
        {"en", 0}, {"fa", 140}, {"ar", 4}, {"he", 5}, {"zh_TW", 2}, {"zh-Hans", 25}, {"ja", 1}, {"xx", std::nullopt}};
    for (const auto& [l, e] : encodings) EXPECT_EQ(legacyTextEncodingForLocalization(l), e) << l;
}

}  // namespace
}  // namespace kestros::bundle
