// Apps on "com.quillon.gadrelappd" and system clients on "com.quillon.gadrelappd.appmanager", over
// the in-process transport, with the app's identity the transport reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Marionel/Generated/MRNProtoMarionelMessage.h"
#include "Marionel/MarionelCommon/MRNDaemonManager.h"
#include "Marionel/gadrelappd/MRNGadrelAppManager.h"  // beside the server header, as one file may hold both
#include "Marionel/gadrelappd/MRNGadrelAppServerProtocols.h"
#include "Marionel/gadrelappd/tests/AppServerTestSupport.h"
#include "kestros/root/Users.h"
#include "kestros/notify/Notify.h"
#include "kestros/qpc/Testing.h"
#include "kestros/scene/ApplicationStateMonitor.h"

namespace marionel::testing {
namespace {

namespace fs = std::filesystem;
namespace q = kestros::qpc;
using kestros::plist::Bytes;
// The app that SetUp installs as Trail.app. With the client name "main" it forms the key
// "com.example.trail.watchapp:main", under which held data is counted and which the log lines
// show.
constexpr const char* kApp = "com.example.trail.watchapp";

// The app's side of one connection.
struct FakeApp : MRNGadrelApplicationProtocol {
    // The name the app claims for itself. The server compares it with the identity found from the
    // executable, so a test can make the two differ.
    std::string server = kApp, client = "main";
    // When false, the reply is simply not called, which leaves the connection open but
    // unregistered.
    bool answerIdentifier = true;
    std::vector<std::string> calls;
    std::vector<Bytes> data;
    void extensionDidTerminate() override { calls.push_back("extensionDidTerminate"); }
    void companionDaemonDidRestart() override { calls.push_back("companionDaemonDidRestart"); }
    void extensionGotUnknownControllerID(std::string c) override { calls.push_back("unknownController:" + c); }
    // Records the data and sends the same bytes back, so the caller's reply path runs with a known
    // value.
    void receiveDataReply(Bytes d, std::function<void(Bytes)> reply) override {
        data.push_back(d);
        reply(d);
    }
    void receiveData(Bytes d) override { data.push_back(std::move(d)); }
    void fetchConnectionIdentifierWithReply(std::function<void(std::string, std::string)> reply) override {
        if (answerIdentifier) reply(server, client);
    }
    void setExtensionDidTerminateOnInvalidConnection(bool t) override {
        calls.push_back(std::string("terminateOnInvalid:") + (t ? "1" : "0"));
    }
    Value decoded(size_t i) const {
        auto list = MRNProtoMarionelPlist::fromData(data.at(i));
        return list ? MRNProtoSerializer::dictionaryWithMRNPlist(&*list) : Value();
    }
};

struct FakeManagerClient : MRNGadrelApplicationManagerProtocol {
    std::vector<Bytes> data;
    void receiveData(Bytes d) override { data.push_back(std::move(d)); }
};

// Empty data counts as a bad pass and is answered with an error. The data is recorded before the
// answer, so the list holds the passes that were tried, not the ones that were accepted.
struct FakePassLibrary : MRNPassLibraryInterface {
    std::vector<Bytes> added;
    void addPassData(const Bytes& d, std::function<void(const std::optional<kestros::Error>&, bool)> completion) override {
        added.push_back(d);
        if (d.empty()) completion(kestros::Error("test", 1, "not a pass"), false);
        else completion(std::nullopt, true);
    }
};

class AppConnectionTest : public AppServerTest {
protected:
    // The in-process transport is switched on before a test can open a connection. The app goes
    // into a container folder below Bundle/Application, since the server derives an app's identity
    // from where its executable lies.
    void SetUp() override {
        AppServerTest::SetUp();
        q::testing::useInProcessTransport(true);
        executable = installApp(root() / "var/containers/Bundle/Application/5D0C9A7E-1B2F-4C3D-8E9F-0A1B2C3D4E5F",
                                "Trail.app", kApp, "Trail");
    }
    // Connections are closed and the queues drained while the base fixture still stands, because
    // the closing handlers reach the server and the fakes. Calling the base TearDown first would
    // leave those handlers to run after it.
    void TearDown() override {
        for (auto& c : connections) c->invalidate();
        connections.clear();
        drain();
        AppServerTest::TearDown();
    }
    // Writes the least that makes a bundle: an Info.plist with identifier and executable name, and
    // a file of that name. It returns the executable's path, such as ".../Trail.app/Trail", which
    // is what a connecting process is later known by.
    static fs::path installApp(const fs::path& container, const std::string& bundle, const std::string& identifier,
                               const std::string& executableName) {
        fs::create_directories(container / bundle);
        EXPECT_TRUE(kestros::plist::writeFile(
            container / bundle / "Info.plist",
            Value::dictionary({{"CFBundleIdentifier", identifier}, {"CFBundleExecutable", executableName}}),
            kestros::plist::Format::Xml));
        // The file is not run; it has to exist under the name the Info.plist gives.
        std::ofstream(container / bundle / executableName) << "#!";
        return container / bundle / executableName;
    }
    // Kept apart from SetUp so that a test can first install more apps or change who is in charge
    // of installations, and then create the server in that state.
    void start() {
        server_ = MRNGadrelAppServer::init({registry_, installer_, plugIns_, platform_, passes_});
        server_->resumeListeners();
        drain();
    }
    // An app process connects; its identity is what the transport reports for `exe`.
    std::pair<q::ObjectConnection::Ptr, std::shared_ptr<FakeApp>> connectApp(std::shared_ptr<FakeApp> app = nullptr,
                                                                             const fs::path& exe = {}) {
        if (!app) app = std::make_shared<FakeApp>();
        // Starts from this process's own identity and replaces what the server judges an app by.
        // The program name comes from the path, so ".../Trail.app/Trail" gives "Trail".
        q::PeerIdentity identity = q::testing::selfIdentity();
        identity.pid = 4711;
        identity.executablePath = (exe.empty() ? executable : exe).string();
        identity.program = fs::path(identity.executablePath).filename().string();
        // Applies to the next client that connects, so it has to come before toService; set later,
        // it would be used by a following connection instead.
        q::testing::setNextClientIdentity(identity);
        auto c = q::ObjectConnection::toService(kMRNAppServiceName);
        c->setExportedInterface(MRNGadrelApplicationProtocolInterface());
        c->setExportedObject<MRNGadrelApplicationProtocol>(app);
        c->setRemoteObjectInterface(MRNGadrelAppServerProtocolInterface());
        // The interfaces and the exported object are set before resume, because messages can
        // arrive from then on and the server asks for the identifier early.
        c->resume();
        // The fixture keeps the connection, so it lives until TearDown even when the test ignores
        // the returned pair.
        connections.push_back(c);
        // The drain carries the identifier exchange to its end: on return the app is registered,
        // refused or closed, and data held for it has been delivered.
        drain();
        return {c, app};
    }
    q::Proxy<MRNGadrelAppServerProtocol> proxy(const q::ObjectConnection::Ptr& c) {
        return c->remoteObjectProxy<MRNGadrelAppServerProtocol>();
    }
    q::ObjectConnection::Ptr connectManager(bool entitled, std::shared_ptr<FakeManagerClient> client = nullptr) {
        if (!client) client = std::make_shared<FakeManagerClient>();
        q::PeerIdentity identity = q::testing::selfIdentity();
        identity.pid = 4800;
        identity.program = "Whirlex";
        // The client without the right still carries another entitlement. This shows that the
        // server looks for the particular key and isn't content with a dictionary that has
        // something in it.
        identity.entitlements =
            entitled ? Value::dictionary({{kMRNAppManagerEntitlement, true}}) : Value::dictionary({{"other", true}});
        q::testing::setNextClientIdentity(identity);
        auto c = q::ObjectConnection::toService(kMRNAppManagerServiceName);
        c->setExportedInterface(MRNGadrelApplicationManagerProtocolInterface());
        c->setExportedObject<MRNGadrelApplicationManagerProtocol>(client);
        c->setRemoteObjectInterface(MRNGadrelApplicationManagerServerProtocolInterface());
        c->resume();
        connections.push_back(c);
        drain();
        return c;
    }
    static Bytes peerData(const Value& dictionary) {
        const auto bytes = MRNProtoSerializer::mrnPlistWithDictionary(dictionary).data();
        return Bytes(bytes.begin(), bytes.end());
    }
    // What the phone received, in order and without the "pr" commands, so that tests can compare
    // whole lists. A data message has no "c" at all; value_or turns that into an empty string, and
    // the message is kept.
    std::vector<Value> phoneCommands() const {
        std::vector<Value> out;
        for (const auto& a : phoneGot())
            if (a.command.getString("c").value_or("") != "pr") out.push_back(a.command);
        return out;
    }

    fs::path executable;
    std::shared_ptr<FakePassLibrary> passes_ = std::make_shared<FakePassLibrary>();
    std::vector<q::ObjectConnection::Ptr> connections;
};

// The identity is worked out from the path and the Info.plist beside the executable. A valid
// identifier in the plist is not enough: the fake bundle in tmp names kApp too, yet yields nothing
// because of where it lies.
TEST_F(AppConnectionTest, ServerIdentifierComesOnlyFromAnInstalledAppsMainExecutable) {
    const fs::path apps = root() / "var/containers/Bundle/Application";
    const fs::path system = installApp(root() / "Applications", "Stocks.app", kMRNStocksAppIdentifier, "Stocks");
    // Lies inside the installed app, at Trail.app/PlugIns/Ext.appex/Ext, with a complete
    // Info.plist of its own. The nearest bundle is therefore valid but is not the app itself.
    const fs::path plugIn = installApp(executable.parent_path() / "PlugIns", "Ext.appex", "com.example.trail.ext", "Ext");
    const fs::path elsewhere = installApp(root() / "tmp", "Fake.app", kApp, "Fake");
    const fs::path other = apps / "0E7F4C2A-1111-4C3D-8E9F-0A1B2C3D4E5F/Trail.app/Other";
    // Makes the bundle folder and nothing more, so the path has the right shape but no Info.plist
    // can be read.
    fs::create_directories(other.parent_path());
    struct Case {
        std::string exe;
        std::optional<std::string> identifier;
    } cases[] = {
        {executable.string(), kApp},
        {system.string(), std::string(kMRNStocksAppIdentifier)},
        {plugIn.string(), std::nullopt},     // an extension's executable is not the app
        {elsewhere.string(), std::nullopt},  // a bundle outside where apps are installed
        {other.string(), std::nullopt},      // no Info.plist
        {(executable.parent_path() / "../Trail.app/Trail").string(), kApp},
        {"", std::nullopt},
    };
    // The path through "../Trail.app" names the same file as the first case and must give the same
    // answer, so the path can't be compared as plain text. The empty path gives no identifier.
    for (const auto& c : cases) EXPECT_EQ(MRNGadrelAppServer::serverIdentifierForExecutablePath(c.exe), c.identifier) << c.exe;
}

// Time runs from 0: three messages are held, "main" registers at 10 seconds, and the check for
// "later" comes at 10 + 592 = 602 seconds.
TEST_F(AppConnectionTest, HeldDataIsDeliveredInOrderOnRegistrationAndSweptAfterItsTime) {
    start();
    phoneSends(Value::dictionary({{"i", kApp}, {"ci", Value::array({"main"})}, {"d", Value::data(Bytes{1})}}));
    phoneSends(Value::dictionary({{"i", kApp}, {"ci", Value::array({"main"})}, {"d", Value::data(Bytes{2})}}));
    // Same app but another client, so it must not be handed over when "main" registers.
    phoneSends(Value::dictionary({{"i", kApp}, {"ci", Value::array({"later"})}, {"d", Value::data(Bytes{3})}}));
    advance(std::chrono::seconds(10));
    auto [c, app] = connectApp();
    // Exactly the two messages for "main", in the order sent; the third stays held under
    // "com.example.trail.watchapp:later".
    ASSERT_EQ(app->data.size(), 2u);
    EXPECT_EQ(app->data[0], Bytes{1});
    EXPECT_EQ(app->data[1], Bytes{2});
    EXPECT_TRUE(logs().contains("registering connection - com.example.trail.watchapp:main"));
    // Data with no client list goes to the registered connection.
    phoneSends(Value::dictionary({{"i", kApp}, {"d", Value::data(Bytes{4})}}));
    ASSERT_EQ(app->data.size(), 3u);
    EXPECT_EQ(app->data[2], Bytes{4});
    // What waited for "later" is gone after the sweep.
    advance(std::chrono::seconds(592));
    // Counted before that client connects. Connecting first would empty the list by delivery, and
    // the test couldn't tell that from the sweep.
    EXPECT_EQ(server_->heldDataCountForTesting(std::string(kApp) + ":later"), 0u);
    auto second = std::make_shared<FakeApp>();
    second->client = "later";
    // Registering after the sweep brings nothing, so what was swept is not kept elsewhere for a
    // late client.
    connectApp(second);
    EXPECT_TRUE(second->data.empty());
}

TEST_F(AppConnectionTest, ConnectionsThatAreNoInstalledAppOrNameAnotherAreNotServed) {
    start();
    // A process that runs no installed app is refused outright.
    auto stranger = std::make_shared<FakeApp>();
    // The path lies outside the app folders, and no bundle was made for it, so no identifier can
    // be found and the connection is refused before the app is asked its name.
    connectApp(stranger, root() / "usr/bin/prober");
    EXPECT_TRUE(logs().contains("runs no installed app; refused"));
    // An app that names another app is closed, and what the phone holds for that app stays held.
    phoneSends(Value::dictionary({{"i", "com.example.bank"}, {"ci", Value::array({"main"})}, {"d", Value::data(Bytes{9})}}));
    // Runs the executable of Trail.app but claims to be the bank app. Had the claim been accepted,
    // registration would have delivered the held byte 9.
    auto liar = std::make_shared<FakeApp>();
    liar->server = "com.example.bank";
    connectApp(liar);
    EXPECT_TRUE(liar->data.empty());
    // The message still waits for its real owner; a refused claim must not use it up.
    EXPECT_EQ(server_->heldDataCountForTesting("com.example.bank:main"), 1u);
    EXPECT_TRUE(logs().contains("named itself com.example.bank; closed"));
    // A registered app cannot speak for another one.
    auto [c, app] = connectApp();
    // The connection itself is properly registered; what's wrong is the identifier passed as an
    // argument. The server has to compare it with the connection's own on each operation, not just
    // once at registration.
    proxy(c).call<&MRNGadrelAppServerProtocol::sendDataToCompanion>(Bytes{7}, std::string("com.example.bank"),
                                                                    std::string("main"));
    proxy(c).call<&MRNGadrelAppServerProtocol::appDidBecomeActive>(std::string("com.example.bank"), std::string("main"));
    drain();
    EXPECT_TRUE(phoneCommands().empty());
    // A refused appDidBecomeActive must not open a transaction either, since no matching resign
    // would come to end it.
    EXPECT_EQ(MRNDaemonManager::sharedInstance().refCount(), 0);
    // A connection that never answers its identifier gets nothing.
    auto silent = std::make_shared<FakeApp>();
    // This client's data stays undelivered although its executable is genuine: delivery depends on
    // the answer to the identifier request.
    silent->answerIdentifier = false;
    silent->client = "silent";
    connectApp(silent);
    phoneSends(Value::dictionary({{"i", kApp}, {"ci", Value::array({"silent"})}, {"d", Value::data(Bytes{5})}}));
    EXPECT_TRUE(silent->data.empty());
}

TEST_F(AppConnectionTest, AppOperationsGoToThePhoneOrToTheExtensionOfANativeApp) {
    start();
    auto [c, app] = connectApp();
    using P = MRNGadrelAppServerProtocol;
    const std::string s = kApp, cl = "main";
    // Twelve operations are sent and eleven messages are expected. The last one, a remote
    // notification, is for an extension on the wrist; this app has none yet, so the call is logged
    // and dropped.
    proxy(c).call<&P::sendDataToCompanion>(Bytes{1, 2}, s, cl);
    proxy(c).call<&P::appDidFinishLaunching>(s, cl);
    proxy(c).call<&P::appDidResetContents>(s, cl);
    proxy(c).call<&P::appDidEnterForegroundSuspended>(s, cl);
    proxy(c).call<&P::appDidFullySuspend>(s, cl);
    proxy(c).call<&P::appDidBeginBackgroundGlanceUpdate>(s, cl);
    proxy(c).call<&P::appDidEndBackgroundGlanceUpdate>(s, cl);
    proxy(c).call<&P::didActivateDataConnection>(s, cl);
    proxy(c).call<&P::willDeactivateDataConnection>(s, cl);
    proxy(c).call<&P::briselAppDidBecomeActive>(s, cl);
    proxy(c).call<&P::briselAppWillResignActive>(s, cl);
    proxy(c).call<&P::appDidReceiveRemoteNotificationClientIdentifier>(s, Value::dictionary({}), cl);
    drain();
    const auto got = phoneGot();
    std::vector<Value> commands;
    for (const auto& a : got)
        if (a.command.getString("c").value_or("") != "pr") commands.push_back(a.command);
    // Builds the common form: command letter, app and client. The complication data commands below
    // differ from it, with "cda" set to "a" or "d" and no client.
    auto op = [&](const char* c) { return Value::dictionary({{"c", c}, {"i", kApp}, {"ci", "main"}}); };
    const std::vector<Value> expected{
        Value::dictionary({{"i", kApp}, {"ci", "main"}, {"d", Value::data(Bytes{1, 2})}}),
        op("l"), op("r"), op("FS"), op("fS"), op("BB"), op("EB"), op("ac"), op("dc"),
        Value::dictionary({{"c", "cds"}, {"i", kApp}, {"cda", "a"}}),
        Value::dictionary({{"c", "cds"}, {"i", kApp}, {"cda", "d"}}),
    };
    // Compares the complete list, so an extra, missing or reordered message fails the test.
    EXPECT_EQ(commands, expected);
    EXPECT_TRUE(logs().contains("which has no extension on the wrist; ignored"));
    // Data for the phone travels secure only; the rest once unlocked (on this unlocked watch, the
    // secure service too).
    for (const auto& a : got) EXPECT_EQ(a.service, kMRNSecureServiceName);

    // With its extension on the wrist, the same operations go to the extension manager.
    plugIns_->native.insert(kApp);
    const size_t before = phoneGot().size();
    proxy(c).call<&P::sendDataToCompanion>(Bytes{1}, s, cl);
    proxy(c).call<&P::appDidResetContents>(s, cl);
    proxy(c).call<&P::appDidReceiveLocalNotificationClientIdentifier>(s, Value::dictionary({}), cl);
    std::optional<Value> complication;
    proxy(c).call<&P::sendNativeComplicationRequest>(Value::dictionary({}), s, cl,
                                                     std::function<void(Value)>([&](Value v) { complication = v; }));
    bool cacheAnswered = false;
    // This dictionary has no "cmsg", and its completion is expected to stay uncalled. A cache
    // request isn't passed to the extension manager either, which is why four relayed calls are
    // compared for the five that were made.
    proxy(c).call<&P::processCacheDictionaryServerIdentifierCompletion>(
        Value::dictionary({{"t", 1}}), s, std::function<void(Value)>([&](Value) { cacheAnswered = true; }));
    drain();
    // The phone gets nothing more once the extension is on the wrist; an operation takes one
    // route, not both.
    EXPECT_EQ(phoneGot().size(), before);
    const std::vector<std::string> relayed{"sendDataToCompanion:" + s + ":main", "appDidResetContents:" + s + ":main",
                                           "localNotification:" + s + ":main", "complicationRequest:" + s + ":main"};
    // Compares just the last four calls, as the fake may have recorded others before. The range
    // needs at least four entries to be valid.
    std::vector<std::string> calls(plugIns_->calls.end() - 4, plugIns_->calls.end());
    EXPECT_EQ(calls, relayed);
    EXPECT_EQ(complication, Value::dictionary({{"ok", true}}));
    EXPECT_FALSE(cacheAnswered);
}

TEST_F(AppConnectionTest, ActiveAppPingsAndItsConnectionGoingAwayEndsWhatItBegan) {
    start();
    auto [c, app] = connectApp();
    using P = MRNGadrelAppServerProtocol;
    proxy(c).call<&P::appDidBecomeActive>(std::string(kApp), std::string("main"));
    drain();
    EXPECT_EQ(server_->currentActiveApp(), kApp);
    // The active app holds one daemon transaction, and the phone is told twice: "a" and then the
    // bare "1a", which carries no app identifier.
    EXPECT_EQ(MRNDaemonManager::sharedInstance().refCount(), 1);
    EXPECT_EQ(phoneGotCommand("a").size(), 1u);
    ASSERT_EQ(phoneGotCommand("1a").size(), 1u);
    EXPECT_EQ(phoneGotCommand("1a")[0], Value::dictionary({{"c", "1a"}}));
    // A second app becoming active keeps the first one's ping.
    server_->appDidBecomeActive("com.example.other", "main");
    drain();
    advance(std::chrono::seconds(30));
    // Thirty seconds bring exactly one ping, and it names the app that was active first.
    ASSERT_EQ(phoneGotCommand("P").size(), 1u);
    EXPECT_EQ(phoneGotCommand("P")[0], Value::dictionary({{"c", "P"}, {"i", kApp}}));
    server_->appWillResignActive("com.example.other", "main");
    drain();
    // The second app's transaction began and ended between these checks, so the count goes 1, 2, 1
    // and the first app's remains.
    EXPECT_EQ(MRNDaemonManager::sharedInstance().refCount(), 1);
    EXPECT_FALSE(server_->pingTimerRunningForTesting());
    // A resign of an app that never became active ends nothing.
    server_->appWillResignActive("com.example.idle", "main");
    // A resign without a matching start must leave the count at 1. Taking one off regardless would
    // end the transaction of an app that is still active.
    drain();
    EXPECT_EQ(MRNDaemonManager::sharedInstance().refCount(), 1);

    // The active app's connection is interrupted: "at", then its resign; its one transaction ends.
    server_->appDidBecomeActive(kApp, "main");
    drain();
    // This app has now become active twice with no resign between, so the count is 2. The
    // interruption below must bring it to 0, not to 1.
    EXPECT_EQ(MRNDaemonManager::sharedInstance().refCount(), 2);
    const size_t before = phoneGot().size();
    server_->connectionInterrupted(kApp, "main");
    drain();
    auto got = phoneGot();
    // Order matters here: "at" comes first and the resign "d" second, and both carry the app and
    // client of the lost connection.
    ASSERT_EQ(got.size(), before + 2);
    EXPECT_EQ(got[before].command, Value::dictionary({{"c", "at"}, {"i", kApp}, {"ci", "main"}}));
    EXPECT_EQ(got[before + 1].command, Value::dictionary({{"c", "d"}, {"i", kApp}, {"ci", "main"}}));
    EXPECT_EQ(MRNDaemonManager::sharedInstance().refCount(), 0);
    EXPECT_FALSE(server_->currentActiveApp());
    EXPECT_FALSE(server_->pingTimerRunningForTesting());
}

TEST_F(AppConnectionTest, InterruptedConnectionsTellThePhoneAndEndWhatTheActiveAppBegan) {
    // Installed before the server starts, and given a container folder of its own, so that the
    // second connection has a genuine identity different from the first.
    const fs::path dune = installApp(root() / "var/containers/Bundle/Application/7A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9",
                                     "Dune.app", "com.example.dune.watchapp", "Dune");
    start();
    auto [c, app] = connectApp();
    auto other = std::make_shared<FakeApp>();
    other->server = "com.example.dune.watchapp";
    auto [o, otherApp] = connectApp(other, dune);
    using P = MRNGadrelAppServerProtocol;
    proxy(c).call<&P::appDidBecomeActive>(std::string(kApp), std::string("main"));
    drain();
    ASSERT_EQ(server_->currentActiveApp(), kApp);
    ASSERT_EQ(MRNDaemonManager::sharedInstance().refCount(), 1);

    // Another app's connection: the phone hears "at" only, the active app stays.
    size_t before = phoneGot().size();
    // Interrupts the connection through the transport, so the server's own handler has to find out
    // which app and client it belonged to. The previous test calls connectionInterrupted with the
    // names given.
    q::testing::interruptPeerOf(o->qpcConnection());
    drain();
    auto got = phoneGot();
    // One message and no "d": the lost connection belongs to an app that isn't the active one, so
    // neither the ping nor the transaction may be touched.
    ASSERT_EQ(got.size(), before + 1);
    EXPECT_EQ(got[before].command, Value::dictionary({{"c", "at"}, {"i", "com.example.dune.watchapp"}, {"ci", "main"}}));
    EXPECT_TRUE(logs().contains("connection interrupted - com.example.dune.watchapp:main"));
    EXPECT_EQ(server_->currentActiveApp(), kApp);

    // The active app's: "at", then its resign; the ping stops and its transaction ends.
    before = got.size();
    q::testing::interruptPeerOf(c->qpcConnection());
    drain();
    got = phoneGot();
    ASSERT_EQ(got.size(), before + 2);
    EXPECT_EQ(got[before].command, Value::dictionary({{"c", "at"}, {"i", kApp}, {"ci", "main"}}));
    EXPECT_EQ(got[before + 1].command, Value::dictionary({{"c", "d"}, {"i", kApp}, {"ci", "main"}}));
    EXPECT_TRUE(logs().contains(std::string("connection interrupted - ") + kApp + ":main"));
    EXPECT_EQ(MRNDaemonManager::sharedInstance().refCount(), 0);
    EXPECT_FALSE(server_->currentActiveApp());
    EXPECT_FALSE(server_->pingTimerRunningForTesting());
    // Data for it is held until it registers again.
    phoneSends(Value::dictionary({{"i", kApp}, {"ci", Value::array({"main"})}, {"d", Value::data(Bytes{1})}}));
    // The interruption also took the connection off the list of receivers. Without that, this
    // message would be sent to a peer that is gone, instead of waiting.
    EXPECT_EQ(server_->heldDataCountForTesting(std::string(kApp) + ":main"), 1u);
}

TEST_F(AppConnectionTest, InvalidatedActiveAppEndsWhatItBegan) {
    start();
    auto [c, app] = connectApp();
    using P = MRNGadrelAppServerProtocol;
    proxy(c).call<&P::appDidBecomeActive>(std::string(kApp), std::string("main"));
    drain();
    ASSERT_TRUE(server_->pingTimerRunningForTesting());
    // The app closes its own connection, which is not an interruption. The phone gets the resign
    // "d" but no "at", while the transaction and the ping end in both cases.
    c->invalidate();
    drain();
    EXPECT_EQ(phoneGotCommand("d"), std::vector<Value>{Value::dictionary({{"c", "d"}, {"i", kApp}, {"ci", "main"}})});
    EXPECT_TRUE(phoneGotCommand("at").empty());
    EXPECT_EQ(MRNDaemonManager::sharedInstance().refCount(), 0);
    EXPECT_FALSE(server_->currentActiveApp());
    EXPECT_FALSE(server_->pingTimerRunningForTesting());
}

TEST_F(AppConnectionTest, ComplicationRequestsOfAnAppWithoutNativeExtensionAreOnlyLogged) {
    start();
    bool answered = false;
    // The completion stays uncalled, so a caller must not wait for it. The extension manager isn't
    // asked either: its list of calls remains empty.
    server_->sendNativeComplicationRequest(Value::dictionary({}), kApp, "main", [&](Value) { answered = true; });
    drain();
    EXPECT_FALSE(answered);
    EXPECT_TRUE(plugIns_->calls.empty());
    EXPECT_TRUE(logs().contains("NativeComplications sendNativeComplicationRequest:serverIdentifier:clientIdentifier:completion: "
                                "ignoring sendNativeComplicationRequest call for non-native plugin"));
}

TEST_F(AppConnectionTest, BeforeTheFirstUnlockAnActiveAppIsAnnouncedOverTheInsecureService) {
    start();
    // The phone's "pd" message with "pl" false leaves the server in the state before the first
    // unlock. The assertion that follows makes sure of it, since on an unlocked watch the fallback
    // wouldn't be tried.
    phoneSends(Value::dictionary({{"c", "pd"}, {"pl", false}}), false);
    ASSERT_FALSE(server_->unlockedSinceBoot());
    auto [c, app] = connectApp();
    proxy(c).call<&MRNGadrelAppServerProtocol::appDidBecomeActive>(std::string(kApp), std::string("main"));
    drain();
    // "a" prefers the secure service and so falls back; "1a" always goes insecure.
    for (const char* command : {"a", "1a"}) {
        std::vector<std::string> services;
        for (const auto& g : phoneGot())
            if (g.command.getString("c") == command) services.push_back(g.service);
        // The list must hold a single entry, so the fallback replaces the first choice. A command
        // sent over both services would fail here.
        EXPECT_EQ(services, std::vector<std::string>{kMRNInsecureServiceName}) << command;
    }
}

TEST_F(AppConnectionTest, CacheRequestsRunUnderTheAppsVerifiedIdentityOnly) {
    start();
    phoneSends(Value::dictionary({{"c", "pd"}, {"pl", true}}));
    auto [c, app] = connectApp();
    using P = MRNGadrelAppServerProtocol;
    // Where the caches lie for the user "mobile", one folder per app identifier. The checks at the
    // end look for the folders themselves.
    const auto caches = kestros::root::homePath("mobile", "Library/Caches/com.quillon.vantlekit.imagecache");
    std::optional<Value> answer, foreign;
    // A clear-all of a cache never set up answers at once; the set-up makes the app's own cache.
    proxy(c).call<&P::processCacheDictionaryServerIdentifier>(Value::dictionary({{"cmsg", 11}}), std::string(kApp));
    proxy(c).call<&P::processCacheDictionaryServerIdentifierCompletion>(
        Value::dictionary({{"cmsg", 5}, {"t", 2}}), std::string(kApp),
        std::function<void(Value)>([&](Value v) { answer = v; }));
    proxy(c).call<&P::processCacheDictionaryServerIdentifierCompletion>(
        Value::dictionary({{"cmsg", 11}}), std::string("com.example.bank"),
        std::function<void(Value)>([&](Value v) { foreign = v; }));
    proxy(c).call<&P::processCacheDictionaryServerIdentifier>(Value::dictionary({{"cmsg", 11}}), std::string("com.example.bank"));
    drain();
    EXPECT_TRUE(fs::exists(caches / kApp));
    EXPECT_TRUE(answer.has_value());
    // A request in another app's name gets no answer and leaves no folder. The identity is the
    // connection's, and the argument has to match it.
    EXPECT_FALSE(foreign.has_value());
    EXPECT_FALSE(fs::exists(caches / "com.example.bank"));
    EXPECT_TRUE(logs().contains("processCacheDictionary:serverIdentifier: for com.example.bank from a connection of " +
                                std::string(kApp)));
}

TEST_F(AppConnectionTest, InvalidatedConnectionTellsThePhoneOnlyForTheBuiltInApps) {
    const fs::path stocks = installApp(root() / "Applications", "Stocks.app", kMRNStocksAppIdentifier, "Stocks");
    start();
    auto [c, app] = connectApp();
    auto builtIn = std::make_shared<FakeApp>();
    // The name matches the bundle installed under Applications, so this connection registers like
    // the other one and differs in being a built-in app.
    builtIn->server = kMRNStocksAppIdentifier;
    auto [s, stocksApp] = connectApp(builtIn, stocks);
    // Taken after both apps have connected, so messages caused by connecting don't count.
    const size_t before = phoneGot().size();
    c->invalidate();
    drain();
    // An ordinary app's closing is logged but not reported to the phone; the same step for the
    // Stocks app below sends exactly one "at".
    EXPECT_EQ(phoneGot().size(), before);
    EXPECT_TRUE(logs().contains("connection invalidated - com.example.trail.watchapp:main"));
    s->invalidate();
    drain();
    ASSERT_EQ(phoneGotCommand("at").size(), 1u);
    EXPECT_EQ(phoneGotCommand("at")[0], Value::dictionary({{"c", "at"}, {"i", kMRNStocksAppIdentifier}, {"ci", "main"}}));
    // Data for a gone connection is held again.
    phoneSends(Value::dictionary({{"i", kApp}, {"ci", Value::array({"main"})}, {"d", Value::data(Bytes{1})}}));
    EXPECT_EQ(server_->heldDataCountForTesting(std::string(kApp) + ":main"), 1u);
    // The extension manager is told to forget the connection as well, under the same app and
    // client key.
    EXPECT_EQ(plugIns_->calls.back(), std::string("removeLocalConnection:") + kMRNStocksAppIdentifier + ":main");
}

TEST_F(AppConnectionTest, OneBacklightAssertionIsHeldRenewedAndReleased) {
    start();
    // The number chooses the reason: 1 gives "AVPlayback" and blocks gestures, 2 gives
    // "DictationIsActive" and doesn't. These calls are made on the server directly and checked
    // without a drain.
    server_->startBacklightAssertion(kApp, "main", 1);
    server_->startBacklightAssertion(kApp, "main", 2);
    ASSERT_EQ(platform_->backlights.size(), 2u);
    EXPECT_EQ(platform_->backlights[0].reason, "AVPlayback");
    EXPECT_TRUE(platform_->backlights[0].preventGestures);
    EXPECT_EQ(platform_->backlights[1].reason, "DictationIsActive");
    EXPECT_FALSE(platform_->backlights[1].preventGestures);
    EXPECT_EQ(platform_->backlights[1].timeout, kMRNBacklightAssertionTimeout);
    // The fake keeps a weak reference, so this being expired shows that the server let go of the
    // first assertion when it took the second.
    EXPECT_TRUE(platform_->backlights[0].held.expired()) << "the second replaced the first";
    server_->renewBacklightAssertion(kApp, "main");
    EXPECT_EQ(platform_->backlights[1].renewals, 1);
    // Its time-out releases it.
    platform_->backlights[1].onTimeout();
    EXPECT_FALSE(server_->backlightAssertionHeldForTesting());
    EXPECT_TRUE(platform_->backlights[1].held.expired());
    // Releasing with none held logs nothing.
    const auto lines = logs().lines().size();
    // With nothing held, both calls leave no trace in the log; the number of lines is compared
    // before and after.
    server_->releaseBacklightAssertion(kApp, "main");
    server_->renewBacklightAssertion(kApp, "main");
    EXPECT_EQ(logs().lines().size(), lines);
    // The app resigning active releases it.
    server_->startBacklightAssertion(kApp, "main", 0);
    server_->appWillResignActive(kApp, "main");
    EXPECT_FALSE(server_->backlightAssertionHeldForTesting());
}

TEST_F(AppConnectionTest, TerminatedAppEndsItsExtensionOnThePhoneOrOnTheWrist) {
    start();
    server_->appDidFinishLaunching(kApp, "main");
    server_->appDidFinishLaunching("com.example.native", "main");
    // Made native after its launch was reported. Its end still goes to the extension manager, so
    // the route is chosen when the app terminates and not when its monitor is set up.
    plugIns_->native.insert("com.example.native");
    drain();
    // Reporting a launch sets up one monitor per app, two in this case, before either process
    // exists.
    EXPECT_EQ(server_->appStateMonitorCountForTesting(), 2u);
    kestros::scene::ProcessTable::setProcess({321, kApp, kestros::scene::kApplicationStateForegroundRunning});
    drain();
    // Seeing the process run is not a reason to tell the phone; the change to terminated below is.
    EXPECT_TRUE(phoneGotCommand("ak").empty());
    kestros::scene::ProcessTable::setState(321, kestros::scene::kApplicationStateTerminated);
    // This process is first seen when it is already terminated, with no running state before it.
    // That must count as an end too.
    kestros::scene::ProcessTable::setProcess({322, "com.example.native", kestros::scene::kApplicationStateTerminated});
    drain();
    ASSERT_EQ(phoneGotCommand("ak").size(), 1u);
    EXPECT_EQ(phoneGotCommand("ak")[0], Value::dictionary({{"c", "ak"}, {"i", kApp}}));
    EXPECT_EQ(plugIns_->calls.back(), "kill:com.example.native");
    // Both monitors are gone once their apps have ended; one left behind would watch for an app
    // that is no longer running.
    EXPECT_EQ(server_->appStateMonitorCountForTesting(), 0u);
}

TEST_F(AppConnectionTest, PassesAreAddedAndThePhoneToldAndTimingComesBackToTheApp) {
    start();
    auto [c, app] = connectApp();
    using P = MRNGadrelAppServerProtocol;
    // One valid and one empty pass. The failure of the second is logged and doesn't keep the phone
    // from being told.
    proxy(c).call<&P::addPassesData>(Value::array({Value::data(Bytes{1}), Value::data(Bytes{})}), std::string(kApp),
                                     std::string("main"));
    drain();
    EXPECT_EQ(passes_->added.size(), 2u);
    EXPECT_TRUE(logs().contains("ERROR: failed to add pass (Error Domain=test Code=1 \"not a pass\")"));
    auto sent = phoneGot();
    ASSERT_FALSE(sent.empty());
    // A copy of the last message. The payload under "d" is itself an encoded message, and the
    // dictionary is inside its property list, so it takes two steps to read.
    const Value last = sent.back().command;
    ASSERT_TRUE(last.getData("d"));
    auto message = MRNProtoMarionelMessage::fromData(*last.getData("d"));
    ASSERT_TRUE(message);
    EXPECT_EQ(MRNProtoSerializer::dictionaryWithMRNPlist(&message->plist()), Value::dictionary({{"pkf", 1}}));

    // The timing test: a phone message is received, the app asks, and gets the figures.
    clock().advance(std::chrono::seconds(5));
    phoneSends(Value::dictionary({{"i", kApp}, {"ci", Value::array({"main"})}, {"d", Value::data(Bytes{8})}}));
    proxy(c).call<&P::retreiveTimingInfo>(int64_t(3));
    drain();
    // Entry 0 is the phone's message, delivered to the app as usual; the timing answer comes after
    // it as entry 1.
    ASSERT_EQ(app->data.size(), 2u);
    auto timing = MRNProtoMarionelMessage::fromData(app->data[1]);
    ASSERT_TRUE(timing);
    const Value v = MRNProtoSerializer::dictionaryWithMRNPlist(&timing->plist());
    EXPECT_EQ(v.getString("V"), "dummy");
    EXPECT_EQ(v.getString("k"), ".PolL");
    ASSERT_TRUE(v.getDictionary("v"));
    EXPECT_GT(v.getDictionary("v")->getDouble(".egd").value_or(0), 0);
    // The number passed in the request, 3, comes back as ".idx", which lets the app match the
    // answer to its request.
    EXPECT_EQ(v.getDictionary("v")->getInt(".idx"), 3);
    // Both calls go over the same connection, and the reset is sent first, so the second answer
    // shows the cleared figures, 0.0 for both times.
    proxy(c).call<&P::resetTimingInfo>();
    proxy(c).call<&P::retreiveTimingInfo>(int64_t(4));
    drain();
    ASSERT_EQ(app->data.size(), 3u);
    auto reset = MRNProtoMarionelMessage::fromData(app->data[2]);
    ASSERT_TRUE(reset);
    const Value after = MRNProtoSerializer::dictionaryWithMRNPlist(&reset->plist());
    EXPECT_EQ(after.getDictionary("v")->getDouble(".egd"), 0.0);
    EXPECT_EQ(after.getDictionary("v")->getDouble(".sgd"), 0.0);
}

TEST_F(AppConnectionTest, ExtensionDebuggingReachesEveryConnectionOfTheApp) {
    start();
    auto [c, app] = connectApp();
    auto second = std::make_shared<FakeApp>();
    second->client = "second";
    connectApp(second);
    // Names the app but no client, so it has to reach both of its connections; each gets the call
    // once.
    server_->setExtensionWithServerIdentifier(kApp, true);
    drain();
    EXPECT_EQ(app->calls, std::vector<std::string>{"terminateOnInvalid:1"});
    EXPECT_EQ(second->calls, std::vector<std::string>{"terminateOnInvalid:1"});
    // A connection of an app whose extension runs on the wrist is the extension manager's too.
    EXPECT_TRUE(std::find(plugIns_->calls.begin(), plugIns_->calls.end(), std::string("updateLocalConnections:") + kApp +
                                                                            ":main") == plugIns_->calls.end());
    // Marked native before the third client connects, and it is that registration which passes the
    // connection on.
    plugIns_->native.insert(kApp);
    auto third = std::make_shared<FakeApp>();
    third->client = "third";
    connectApp(third);
    EXPECT_EQ(plugIns_->calls.back(), std::string("updateLocalConnections:") + kApp + ":third");
}

TEST_F(AppConnectionTest, AnUnknownControllerReachesTheAppsConnectionsOnlyWithItsIdentifier) {
    start();
    auto [c, app] = connectApp();
    phoneSends(Value::dictionary({{"c", "uIC"}, {"i", kApp}, {"IC", "IC-4"}}));
    drain();
    EXPECT_EQ(app->calls, std::vector<std::string>{"unknownController:IC-4"});
    // Without "IC" the app's interface has nothing to carry: the notice is logged and not sent,
    // and the connection stays served.
    phoneSends(Value::dictionary({{"c", "uIC"}, {"i", kApp}}));
    drain();
    // The list is unchanged after the incomplete notice. Passing on an empty identifier would have
    // added an entry "unknownController:" here.
    EXPECT_EQ(app->calls, std::vector<std::string>{"unknownController:IC-4"});
    EXPECT_TRUE(logs().contains("Unknown interface controller without an identifier; not sent"));
    phoneSends(Value::dictionary({{"c", "uIC"}, {"i", kApp}, {"IC", "IC-5"}}));
    drain();
    EXPECT_EQ(app->calls, (std::vector<std::string>{"unknownController:IC-4", "unknownController:IC-5"}));
}

// --- App-manager service -----------------------------------------------------------------------

TEST_F(AppConnectionTest, AppManagerClientsNeedTheEntitlementAndLeaveTheRegistryWhenGone) {
    start();
    // This client has a different entitlement and is refused at the door, so the registry doesn't
    // hear of it.
    connectManager(false);
    EXPECT_TRUE(logs().contains("lacks the com.quillon.private.gadrelappd.appmanager entitlement; refused"));
    EXPECT_TRUE(registry_->clients.empty());
    auto client = std::make_shared<FakeManagerClient>();
    auto c = connectManager(true, client);
    ASSERT_EQ(registry_->clients.size(), 1u);
    // The registry pushes to it.
    registry_->clients.begin()->second->receiveData(Bytes{4, 2});
    drain();
    EXPECT_EQ(client->data, std::vector<Bytes>{Bytes({4, 2})});
    std::optional<Value> apps;
    c->remoteObjectProxy<MRNGadrelApplicationManagerServerProtocol>()
        .call<&MRNGadrelApplicationManagerServerProtocol::fetchInstalledApplicationsWithCompletion>(
            std::function<void(Value)>([&](Value v) { apps = v; }));
    drain();
    EXPECT_EQ(apps, registry_->installed);
    // A closed client must leave the registry, or the registry would go on pushing to a dead
    // connection. The interruption below has to do the same through its own handler.
    c->invalidate();
    drain();
    EXPECT_TRUE(registry_->clients.empty());
    EXPECT_TRUE(logs().contains("applicationManagerListener connection invalidated"));
    // An interrupted client leaves the registry too.
    auto again = connectManager(true);
    ASSERT_EQ(registry_->clients.size(), 1u);
    q::testing::interruptPeerOf(again->qpcConnection());
    drain();
    EXPECT_TRUE(registry_->clients.empty());
    EXPECT_TRUE(logs().contains("applicationManagerListener connection interrupted"));
}

TEST_F(AppConnectionTest, AppManagerOperationsAreAnsweredByTheRegistry) {
    start();
    auto c = connectManager(true);
    using M = MRNGadrelApplicationManagerServerProtocol;
    auto p = c->remoteObjectProxy<M>();
    std::vector<Value> answers;
    // The answers are kept in one list in order of arrival, so the checks below depend on the
    // order of the calls. An answer with two values is stored as an array of two, with the error
    // in second place.
    auto keep = std::function<void(Value)>([&](Value v) { answers.push_back(v); });
    auto keepTwo = std::function<void(Value, Value)>([&](Value a, Value b) { answers.push_back(Value::array({a, b})); });
    p.call<&M::fetchInstalledGlancesWithCompletion>(keep);
    p.call<&M::fetchSupportedComplicationStyles>(keep);
    p.call<&M::fetchInstalledCustomLongLooksWithCompletion>(keep);
    p.call<&M::vantleAppBundleIDForCompanionAppBundleID>(std::string("com.example.trail"), keepTwo);
    p.call<&M::vantleAppBundleIDsForCompanionAppBundleIDs>(std::vector<std::string>{"com.example.trail"}, keepTwo);
    // Set before the request, as the fake reads it when asked; it shows up as the second of the
    // three flags.
    plugIns_->glanceUpdate = true;
    std::vector<bool> flags;
    p.call<&M::fetchExtensionUIActiveStateForBundleID>(std::string(kApp),
                                                       std::function<void(bool, bool, bool)>([&](bool a, bool b, bool c) {
                                                           flags = {a, b, c};
                                                       }));
    drain();
    const std::vector<Value> expected{
        Value::array({"glance"}), Value::array({"style"}), Value::array({"longlook"}),
        Value::array({"com.example.trail.watchapp", Value()}),
    };
    // Four plain answers and one with an error make five. The error is taken off the end first, so
    // the remaining four can be compared by position.
    ASSERT_EQ(answers.size(), expected.size() + 1);
    // The error as the client reads it.
    const Value last = answers.back();
    answers.pop_back();
    EXPECT_EQ(last.get(size_t(0)) ? *last.get(size_t(0)) : Value(), Value::dictionary({}));
    const Value* error = last.get(size_t(1));
    ASSERT_TRUE(error);
    // Over the connection the error arrives as a dictionary with domain, code and description, not
    // as an error object.
    EXPECT_EQ(error->getString("domain"), "test");
    EXPECT_EQ(error->getInt("code"), 3);
    EXPECT_EQ(error->getString("description"), "none known");
    ASSERT_EQ(answers.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(answers[i], expected[i]) << answers[i].description();
    EXPECT_EQ(flags, (std::vector<bool>{false, true, false}));
}

TEST_F(AppConnectionTest, ActiveComplicationsGoToThePhoneTheRegistryAndANotification) {
    start();
    int token = kestros::notify::NOTIFY_TOKEN_INVALID;
    ASSERT_EQ(kestros::notify::notify_register_check(kMRNComplicationsUpdatedNotification, &token), 0u);
    int posted = 0;
    // The result is thrown away. Without this call, the check further down would report 1 even if
    // the server had posted nothing.
    kestros::notify::notify_check(token, &posted);  // the first check reports a change
    // A null list becomes an empty array before it goes out, so the phone and the registry both
    // get an array.
    server_->setActiveComplications(Value());
    drain();
    ASSERT_EQ(phoneGotCommand("sac").size(), 1u);
    EXPECT_EQ(phoneGotCommand("sac")[0], Value::dictionary({{"c", "sac"}, {"activeComplications", Value::array({})}}));
    EXPECT_EQ(phoneGot().back().service, kMRNSecureServiceName);
    EXPECT_EQ(registry_->activeComplications, Value::array({}));
    kestros::notify::notify_check(token, &posted);
    EXPECT_EQ(posted, 1);
    server_->setActiveComplications(Value::array({"com.example.trail.watchapp"}));
    std::optional<Value> active;
    // Answered before the call returns, so no drain is needed. The value is the second list, which
    // replaced the empty one.
    server_->activeComplicationsWithCompletion([&](Value v) { active = v; });
    EXPECT_EQ(active, Value::array({"com.example.trail.watchapp"}));
    kestros::notify::notify_cancel(token);
}

TEST_F(AppConnectionTest, CompanionCapabilitiesWaitASecondForThePhone) {
    start();
    // The time is taken around the call because the wait is part of the contract: with nothing
    // known from the phone, the call blocks for at least a second and then answers null.
    const double started = kestros::time::absoluteTime();
    std::optional<Value> answer;
    server_->fetchCompanionCapabilities([&](Value v) { answer = v; });
    // The completion has run by the time the call returns, even when the wait ran out, so a caller
    // gets an answer in both cases.
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->isNull());
    EXPECT_GE(kestros::time::absoluteTime() - started, 1.0);
    EXPECT_TRUE(logs().contains("Semaphore timed out. Something went wrong fetching companion capabilities"));
    EXPECT_TRUE(logs().contains("after waiting on the sema for 1.0 seconds, self.companionCapabilities is still nil"));
    phoneSends(Value::dictionary({{"c", "pd"}, {"pl", true}}));
    const double answered = kestros::time::absoluteTime();
    server_->fetchCompanionCapabilities([&](Value v) { answer = v; });
    // The phone's "pd" message carried no capabilities, and the answer is now an empty dictionary.
    // Null means that nothing has been heard from the phone yet, so the two must be kept apart.
    EXPECT_EQ(answer, Value::dictionary({}));
    // Exact equality: once the phone has been heard, the call doesn't wait at all.
    EXPECT_EQ(kestros::time::absoluteTime(), answered);
}

TEST_F(AppConnectionTest, RegistryOnlyOperationsGoUnansweredWhileTheConduitIsInCharge) {
    // State kept from earlier tests is cleared, and then a paired device with version 2.2.0 is
    // written. Both come before start, so the server is created with the conduit already in
    // charge; the assertion makes sure the set-up took effect.
    MRNUtils::resetForTesting();
    ASSERT_TRUE(kestros::lks::PairedDeviceRegistry::write({}, std::string("2.2.0")));
    ASSERT_TRUE(MRNUtils::ferrolinIsInChargeOfInstallations());
    start();
    int answered = 0;
    auto count = [&](Value) { ++answered; };
    // Three requests whose completions must stay uncalled in this mode. They are made on the
    // server directly, so the count can be checked straight away.
    server_->fetchSupportedComplicationStyles(count);
    server_->fetchInstalledCustomLongLooksWithCompletion(count);
    server_->vantleAppBundleIDsForCompanionAppBundleIDs({"com.example.trail"}, [&](Value, Value) { ++answered; });
    EXPECT_EQ(answered, 0);
    // The routed ones and the active complications still answer.
    server_->fetchInstalledGlancesWithCompletion(count);
    server_->activeComplicationsWithCompletion(count);
    server_->vantleAppBundleIDForCompanionAppBundleID("com.example.trail", [&](Value, Value) { ++answered; });
    // The three calls just above each answer once. As the count was still 0 before them, the total
    // is exactly 3.
    EXPECT_EQ(answered, 3);
}

}  // namespace
}  // namespace marionel::testing
