// Plug-in bundle services against a scripted plug-in host on the in-process transport, under the
// manual clock: their declarations, the bundle-service cache, command time-outs and answers, the
// sync watchdog and the host's calls back into the daemon.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "kestros/af/AFConstants.h"
#include "kestros/af/AFDevice.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/af/AFProviderService.h"
#include "kestros/af/AFServiceValues.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/Testing.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "velorad/Daemon/VLDAccount.h"
#include "velorad/Daemon/VLDServiceManager.h"
#include "velorad/Domains/VLDSyncManager.h"
#include "velorad/Domains/VLDBundleService.h"
#include "velorad/Domains/VLDNeurelService.h"
#include "velorad/Domains/VLDServiceConnection.h"
#include "velorad/Domains/VLDServiceStatistics.h"
#include "velorad/Domains/VLDSyncChunkInfo.h"

namespace {

namespace af = kestros::af;
namespace fs = std::filesystem;
namespace q = kestros::qpc;
namespace vco = kestros::vco;
using kestros::Error;
using kestros::plist::Value;

// Exercises the bundle service, the declaration cache and the sync manager against a host that
// answers only when a test tells it to. ScriptedHost listens under kHostName and stores the reply
// callbacks and connections it receives, so a test can answer promptly, late or not at all, and
// can send chunks back over the same link. PlugInServiceTest directs the service to that host
// through its environment, then moves work along with drain() and time with advance(). The
// threaded fixture repeats one sync and one command on real threads, where the host's mutex and
// bounded waits replace those two calls.
constexpr const char* kHostName = "com.example.test.plugin-host";
constexpr const char* kDomain = "com.example.ace.weather";

// Elements of an initializer_list are const and can't be moved out, so they are copied into a
// vector of entries, which is then moved into the dictionary.
Value dict(std::initializer_list<std::pair<std::string, Value>> entries) {
    std::vector<kestros::plist::Entry> e(entries.begin(), entries.end());
    return Value::dictionary(std::move(e));
}

// Serves both as the Info.plist on disk and as the declarations passed to the service, so the two
// agree. CFBundleExecutable is included as a key that the cache has to leave out.
Value weatherInfo() {
    return dict({{"CFBundleIdentifier", Value("com.example.weather")},
                 {kVLDBundleDomainsKey, dict({{kDomain, dict({{"Forecast", Value("WXForecast")}, {"Radar", Value("WXRadar")}})}})},
                 {kVLDBundleSyncAnchorKeysKey, dict({{"com.example.stations", Value("WXStationSync")}})},
                 {kVLDBundleClearsDomainObjectsKey, Value("WXClearing")},
                 {"CFBundleExecutable", Value("Weather")}});
}

// The plug-in host: records each message and keeps its reply for the test to answer.
class ScriptedHost : public af::AFProviderService, public q::ListenerDelegate {
public:
    // Logs the request as a line such as "command Weather.assistantBundle WXForecast Forecast".
    // The last word is the command's "$class", or its "class" if that is absent, or "?". Nothing
    // is answered here; the command stays open until a test calls the stored reply.
    void doCommandForServicePath(std::string path, std::string className, Value command,
                                 std::function<void(Value, Value, Value)> reply) override {
        std::lock_guard lock(m);
        calls.push_back("command " + fs::path(path).filename().string() + " " + className + " " +
                        command.getString("$class").value_or(command.getString("class").value_or("?")));
        commandReplies.push_back(std::move(reply));
    }
    void beginSyncForServicePath(std::string path, std::string className, Value info, std::function<void()> reply) override {
        std::lock_guard lock(m);
        calls.push_back("sync " + fs::path(path).filename().string() + " " + className + " " + info.getString("key").value_or("?"));
        syncReplies.push_back(std::move(reply));
        // Remembers the link this sync came over. Replies and peers are pushed under one lock, so
        // syncPeers[i] and syncReplies[i] belong to the same sync, and a test can tell an
        // abandoned link from its successor.
        syncPeers.push_back(q::ObjectConnection::current());
    }
    // Clearing and preheating carry no reply, so the line in calls is the one trace they leave.
    void clearDomainObjectsForServicePath(std::string path, std::string className) override {
        std::lock_guard lock(m);
        calls.push_back("clear " + fs::path(path).filename().string() + " " + className);
    }
    void preheatBundleForServicePath(std::string path) override {
        std::lock_guard lock(m);
        calls.push_back("preheat " + fs::path(path).filename().string());
    }

    bool shouldAcceptNewConnection(q::ObjectListener&, const q::ObjectConnection::Ptr& c) override {
        c->setExportedInterface(af::AFProviderServiceQPCInterface());
        // The exported object has to be a shared_ptr to this host, which a member function can't
        // get from `this` alone; the fixture therefore sets self before the listener is resumed.
        c->setExportedObject<af::AFProviderService>(self.lock());
        c->setRemoteObjectInterface(af::AFProviderServiceDelegateQPCInterface());
        c->resume();
        std::lock_guard lock(m);
        // Every accepted link is added here and not removed when it breaks, so the size of peers
        // tells how often the service has connected.
        peers.push_back(c);
        return true;
    }
    // Gives a proxy for calling back into the service. Without an argument it uses the newest
    // link, which needs at least one accepted connection; an index out of range makes at() throw.
    q::Proxy<af::AFProviderServiceDelegate> daemon(size_t peer = SIZE_MAX) {
        auto& c = peer == SIZE_MAX ? peers.back() : peers.at(peer);
        return c->remoteObjectProxy<af::AFProviderServiceDelegate>();
    }

    // The host's records are written on the host's threads; the threaded tests read them under it.
    std::mutex m;
    // Weak on purpose: a shared_ptr to itself would keep the host alive forever.
    std::weak_ptr<ScriptedHost> self;
    q::ObjectListener::Ptr listener;
    std::vector<std::string> calls;
    std::vector<std::function<void(Value, Value, Value)>> commandReplies;
    std::vector<std::function<void()>> syncReplies;
    std::vector<q::ObjectConnection::Ptr> syncPeers;
    std::vector<q::ObjectConnection::Ptr> peers;
};

// The command centre as plug-ins see it.
class RecordingCommandCenter : public VLDServiceConnectionCommandCenter {
public:
    // Completes inside the call and reports success, so a false that reaches the plug-in must come
    // from the service and not from here.
    void openURL(const std::string& url, std::function<void(bool)> completion) override {
        calls.push_back("open " + url);
        completion(true);
    }
    void dismissAssistant() override { calls.push_back("dismiss"); }
    // A fixed true lets the test tell a real answer from a default false.
    bool isDeviceLocked() override { return true; }
    void handleCommand(vco::AceObjectPtr command, CommandCompletion completion) override {
        calls.push_back("perform " + command->encodedClassName());
        // Answers with a success object and no error, which the plug-in should see as a reply of
        // class CommandSucceeded.
        auto done = vco::VCOCommandSucceeded::create();
        completion(done, std::nullopt);
    }
    std::vector<std::string> calls;
};

// Notes which service reported a sync time-out, to show that the delegate is told as well as the
// sync's handler.
class DelegateRecorder : public VLDServiceDelegate {
public:
    void serviceTimedoutForSync(VLDService& s) override { timedOut.push_back(s.identifier()); }
    std::vector<std::string> timedOut;
};

// Both fields may be empty at once: a plug-in that returns neither a response nor an error
// produces just that.
struct Answer {
    vco::AceObjectPtr reply;
    std::optional<Error> error;
};

// events mixes chunks and ends, while continues grows with chunks alone. continues[i] therefore
// belongs to the i-th chunk, not to events[i].
struct SyncEvents {
    std::vector<std::string> events;
    std::vector<VLDService::SyncContinue> continues;
};

class PlugInServiceTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The in-process transport must be on before the listener is created, since the service
        // and the host meet through it by name. TearDown switches it off last, after both ends
        // have been closed.
        q::testing::useInProcessTransport(true);
        host = std::make_shared<ScriptedHost>();
        host->self = host;
        host->listener = q::ObjectListener::forService(kHostName);
        ASSERT_TRUE(host->listener);
        host->listener->setDelegate(host);
        host->listener->resume();
        auto env = std::make_shared<VLDPlugInEnvironment>();
        // Command replies are delivered on this queue, so a reply becomes visible to a test after
        // drain() and not straight after the host has answered.
        env->targetQueue = kestros::dispatch::Queue::createSerial("test target");
        env->commandCenter = center;
        env->hostServiceName = kHostName;
        environment = env;
    }
    void TearDown() override {
        // The service goes first and the drain lets its side of the link close. The host's links
        // and listener follow, and another drain runs what that sets off while the host still
        // exists.
        service.reset();
        drain();
        for (auto& p : host->peers) p->invalidate();
        host->listener->invalidate();
        drain();
        host.reset();
        q::testing::useInProcessTransport(false);
        DeviceTest::TearDown();
    }
    // Installs a bundle holding nothing but an Info.plist, which suffices because the scripted
    // host loads no code. The write is checked with EXPECT, as gtest's ASSERT macros can't be used
    // in a function that returns a value.
    fs::path plugin(const std::string& name, const Value& info) {
        const fs::path bundle = af::AFAssistantPlugInsDirectory() / (name + ".assistantBundle");
        fs::create_directories(bundle);
        EXPECT_TRUE(kestros::plist::writeFile(bundle / "Info.plist", info, kestros::plist::Format::Binary));
        return bundle;
    }
    // Keeps the service in the fixture, where send() and beginSync() expect it, so a test must
    // call this before either of them. The declarations are passed in directly and the cache plays
    // no part.
    std::shared_ptr<VLDBundleService> weather() {
        service = VLDBundleService::initWithBundlePath(plugin("Weather", weatherInfo()).string(), weatherInfo(), environment);
        return service;
    }
    // Delivers the command to the host and returns the answers gathered so far, not just this
    // command's. As the host holds its reply back, the list usually grows later, after the test
    // has answered or moved the clock.
    std::vector<Answer> send(const std::string& className) {
        auto command = vco::VCOGenericCommand::create();
        auto made = vco::VCOGenericCommand::initWithDictionary(dict({{"class", Value(className)}, {"group", Value(kDomain)},
                                                                      {"aceId", Value("c-1")}}));
        EXPECT_TRUE(made);
        service->handleCommand(*made, kDomain, [this](vco::AceObjectPtr r, std::optional<Error> e) { answers.push_back({r, e}); });
        drain();
        return answers;
    }
    // Turns the handler's calls into text: "chunk 2" for a chunk with post anchor 2, "end" for a
    // completed sync, "end 103" for one that failed with code 103. A null chunk is what marks the
    // end. The handler refers to events, which must outlive the sync.
    void beginSync(SyncEvents& events, const char* key = "com.example.stations") {
        af::AFSyncInfo info;
        info.key = key;
        service->beginSyncForInfo(info, [&events](std::shared_ptr<const VLDSyncChunkInfo> chunk, VLDService::SyncContinue next,
                                                  std::optional<Error> error) {
            if (chunk) {
                events.events.push_back("chunk " + chunk->post.value_or("?"));
                events.continues.push_back(next);
            } else {
                events.events.push_back(error ? "end " + std::to_string(error->code()) : std::string("end"));
            }
        });
        drain();
    }

    std::shared_ptr<ScriptedHost> host;
    std::shared_ptr<RecordingCommandCenter> center = std::make_shared<RecordingCommandCenter>();
    std::shared_ptr<const VLDPlugInEnvironment> environment;
    std::shared_ptr<VLDBundleService> service;
    std::vector<Answer> answers;
};

// ---- declarations and the cache ------------------------------------------------------------------

TEST_F(PlugInServiceTest, DeclarationsGiveDomainsCommandsRestrictionsAndSyncKeys) {
    auto info = weatherInfo();
    // No environment is given and the path is made up: declarations are read from the dictionary
    // alone, without touching a host or the disk.
    auto s = VLDBundleService::initWithBundlePath("/p/Weather.assistantBundle", info);
    EXPECT_EQ(s->identifier(), "com.example.weather");
    EXPECT_EQ(s->handle(), "/p/Weather.assistantBundle");
    EXPECT_EQ(s->domains(), std::vector<std::string>{kDomain});
    EXPECT_EQ(s->commandsForDomain(kDomain), (std::vector<std::string>{"Forecast", "Radar"}));
    EXPECT_TRUE(s->implementsCommand("Radar", kDomain));
    EXPECT_FALSE(s->implementsCommand("Tides", kDomain));
    EXPECT_EQ(s->syncAnchorKeys(), std::vector<std::string>{"com.example.stations"});
    // The listing uses readable labels such as "Path" and "Sync Keys" instead of the declaration
    // keys of the Info.plist.
    const auto listing = s->info();
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->getString("Path"), "/p/Weather.assistantBundle");
    EXPECT_EQ(listing->getString("Clears Domain Objects"), "WXClearing");
    EXPECT_TRUE(listing->getDictionary("Domains")) << "the whole domains dictionary";
    EXPECT_TRUE(listing->getDictionary("Sync Keys"));
    // Pins the number of keys the cache copies from a bundle, so adding a declaration key means
    // updating this count.
    EXPECT_EQ(VLDBundleService::requiredInfoDictionaryKeys().size(), 7u);
}

TEST_F(PlugInServiceTest, MalformedDeclarationsAreLoggedAndLeaveOnlyTheirFieldEmpty) {
    // Each row gives one key a value of the wrong shape. Some are wrong at the top, such as an
    // array in place of the domains dictionary; others only deep inside, such as the number 3
    // where a class name belongs. Both kinds must cause the field to be dropped.
    struct Case {
        const char* key;
        Value value;
    } cases[] = {
        {kVLDBundleDomainsKey, Value::array({Value(kDomain)})},
        {kVLDBundleDomainsKey, dict({{kDomain, dict({{"Forecast", Value(3)}})}})},
        {kVLDBundleLockRestrictedKey, dict({{kDomain, Value("Forecast")}})},
        {kVLDBundleFirstUnlockRestrictedKey, dict({{kDomain, Value::array({Value(1)})}})},
        {kVLDBundleManagedStorageKey, Value(kDomain)},
        {kVLDBundleSyncAnchorKeysKey, dict({{"k", Value::array({})}})},
        {kVLDBundleClearsDomainObjectsKey, Value(7)},
    };
    for (const auto& c : cases) {
        logs().clear();
        // A base with three well-formed fields, of which at most one is spoiled per row. The
        // others show whether the damage stays within its own field.
        auto info = dict({{"CFBundleIdentifier", Value("com.example.odd")},
                          {kVLDBundleLockRestrictedKey, dict({{kDomain, Value::array({Value("Read"), Value("Send")})}})},
                          {kVLDBundleSyncAnchorKeysKey, dict({{"com.example.k", Value("Sync")}})},
                          {kVLDBundleManagedStorageKey, Value::array({Value(kDomain)})}});
        std::vector<kestros::plist::Entry> entries(info.entries().begin(), info.entries().end());
        // The key's good value is removed before the bad one is appended, as the dictionary would
        // otherwise hold the key twice.
        std::erase_if(entries, [&](const auto& e) { return e.first == c.key; });
        entries.emplace_back(c.key, c.value);
        auto s = VLDBundleService::initWithBundlePath("/p/Odd.assistantBundle", Value::dictionary(entries));
        EXPECT_TRUE(logs().contains(std::string("Malformed info plist value for key ") + c.key + " in bundle com.example.odd"))
            << c.key;
        EXPECT_EQ(s->identifier(), "com.example.odd");
        const std::string key = c.key;
        if (key == kVLDBundleDomainsKey) {
            EXPECT_TRUE(s->domains().empty());
        }
        // Restricted commands are flattened to domain, "#" and command, so Read becomes
        // "com.example.ace.weather#Read". When this key is the malformed one, the list is empty,
        // with no partial result.
        if (key != kVLDBundleLockRestrictedKey)
            EXPECT_EQ(s->lockRestrictedCommands(), (std::vector<std::string>{std::string(kDomain) + "#Read", std::string(kDomain) + "#Send"}))
                << "the other keys are still read";
        else
            EXPECT_TRUE(s->lockRestrictedCommands().empty()) << "rejected whole";
        if (key == kVLDBundleSyncAnchorKeysKey) EXPECT_TRUE(s->syncAnchorKeys().empty());
        else EXPECT_EQ(s->syncAnchorKeys(), std::vector<std::string>{"com.example.k"});
        EXPECT_EQ(s->usesManagedStorageForDomain(kDomain), key != kVLDBundleManagedStorageKey);
        if (key == kVLDBundleClearsDomainObjectsKey) {
            EXPECT_FALSE(s->clearsDomainObjectsClassName());
        }
    }
    // An identifier of the wrong type leaves the identifier empty, but a service object is still
    // returned.
    auto nameless = VLDBundleService::initWithBundlePath("/p/N.assistantBundle", dict({{"CFBundleIdentifier", Value(5)}}));
    EXPECT_TRUE(nameless->identifier().empty());
}

TEST_F(PlugInServiceTest, TheCacheKeepsTheSevenKeysOfAssistantBundlesAndIsRebuiltForAnotherBuild) {
    const auto bundle = plugin("Weather", weatherInfo());
    // Two folders that must stay out of the cache: one has a valid Info.plist but the wrong
    // extension, the other has the right extension but no Info.plist. The second is logged as a
    // bundle that couldn't be created.
    fs::create_directories(af::AFAssistantPlugInsDirectory() / "Stray.bundle");
    kestros::plist::writeFile(af::AFAssistantPlugInsDirectory() / "Stray.bundle" / "Info.plist",
                              dict({{"CFBundleIdentifier", Value("com.example.stray")}}), kestros::plist::Format::Xml);
    fs::create_directories(af::AFAssistantPlugInsDirectory() / "Empty.assistantBundle");

    auto cache = VLDReadBundleServicesCache();
    // No cache file exists yet, so the place of the old build reads "(null)". A missing cache
    // takes the same path as one from another build.
    EXPECT_TRUE(logs().contains("regenerating bundle service cache due to version mismatch " + af::AFBuildVersion() + " (null)"));
    EXPECT_TRUE(logs().contains("Couldn't create bundle at URL"));
    // The returned dictionary holds bundle entries keyed by path and not the "Build" entry, which
    // is found in the file. Counting it would give 2 here.
    ASSERT_EQ(cache.size(), 1u) << cache.description();
    const Value* entry = cache.get(bundle.string());
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->contains("CFBundleExecutable")) << "only the declaration keys";
    EXPECT_EQ(entry->getString(kVLDBundleClearsDomainObjectsKey), "WXClearing");
    auto written = kestros::plist::readFile(VLDBundleServiceCachePath());
    ASSERT_TRUE(written);
    EXPECT_EQ(written->getString("Build"), af::AFBuildVersion());

    // The same build reads the file as it is, even after the folder changed.
    plugin("Tides", dict({{"CFBundleIdentifier", Value("com.example.tides")}}));
    logs().clear();
    // The build still matches, so the new Tides bundle goes unnoticed: the result keeps one entry.
    // Installing a plug-in does not refresh the cache by itself.
    EXPECT_EQ(VLDReadBundleServicesCache().size(), 1u);
    EXPECT_FALSE(logs().contains("regenerating"));

    // Another build's cache is replaced, and both builds are named.
    auto stale = *written;
    std::vector<kestros::plist::Entry> entries(stale.entries().begin(), stale.entries().end());
    // Changing the build string alone is enough to make the file stale. The next read scans the
    // folder again and finds Weather and Tides, hence two entries.
    for (auto& e : entries)
        if (e.first == "Build") e.second = Value("11A001");
    ASSERT_TRUE(kestros::plist::writeFile(VLDBundleServiceCachePath(), Value::dictionary(entries), kestros::plist::Format::Binary));
    EXPECT_EQ(VLDReadBundleServicesCache().size(), 2u);
    EXPECT_TRUE(logs().contains("regenerating bundle service cache due to version mismatch " + af::AFBuildVersion() + " 11A001"));
}

// A cache that cannot be written is logged, and the fresh declarations are used all the same.
TEST_F(PlugInServiceTest, ACacheThatCannotBeWrittenIsLoggedAndTheFreshOneIsUsed) {
    plugin("Weather", weatherInfo());
    // A directory where the file belongs: neither readable as a cache nor replaceable.
    fs::create_directories(VLDBundleServiceCachePath() / "occupied");
    // The child folder keeps the directory from being empty, so it can't simply be removed to make
    // room for the file. The function must return the declarations it has just gathered instead of
    // depending on reading them back.
    auto cache = VLDReadBundleServicesCache();
    EXPECT_TRUE(logs().contains("Can't write to " + VLDBundleServiceCachePath().string() + ": "));
    EXPECT_EQ(cache.size(), 1u) << cache.description();
    EXPECT_TRUE(fs::is_directory(VLDBundleServiceCachePath()));
    // The registry meets the same blocked path and must still find the plug-in.
    VLDServiceManager registry;
    EXPECT_TRUE(registry.serviceForIdentifier("com.example.weather"));
}

TEST_F(PlugInServiceTest, ACachedPathOutsideThePlugInFolderIsNeverUsed) {
    const auto inside = plugin("Weather", weatherInfo());
    const std::string outside = kestros::root::path("/var/mobile/Evil.assistantBundle").string();
    // This path begins with the plug-in folder's text but leaves it through "..", so comparing
    // prefixes would accept it. The path has to be resolved before it is compared.
    const std::string climbing = (af::AFAssistantPlugInsDirectory() / ".." / "Evil.assistantBundle").string();
    fs::create_directories(VLDBundleServiceCachePath().parent_path());
    // The file names the current build, so it is read as it stands and not regenerated. Otherwise
    // the foreign entries would vanish for the wrong reason and the test would prove nothing.
    ASSERT_TRUE(kestros::plist::writeFile(VLDBundleServiceCachePath(),
                                          dict({{"Build", Value(af::AFBuildVersion())},
                                                {inside.string(), weatherInfo()},
                                                {outside, dict({{"CFBundleIdentifier", Value("com.example.evil")}})},
                                                {climbing, dict({{"CFBundleIdentifier", Value("com.example.climb")}})}}),
                                          kestros::plist::Format::Binary));
    // The registry filters entry by entry: the plug-in inside the folder remains usable although
    // its neighbours in the same file are ignored.
    VLDServiceManager registry;
    EXPECT_TRUE(registry.serviceForIdentifier("com.example.weather"));
    EXPECT_FALSE(registry.serviceForIdentifier("com.example.evil"));
    EXPECT_FALSE(registry.serviceForIdentifier("com.example.climb"));
    EXPECT_TRUE(logs().contains("Ignoring cached bundle entry outside the plug-in folder " + outside));
}

// ---- commands ---------------------------------------------------------------------------------------

TEST_F(PlugInServiceTest, ACommandGoesToItsPlugInClassAndItsAnswerComesBack) {
    weather();
    send("Forecast");
    // The command Forecast reached the class WXForecast, as the domains dictionary in
    // weatherInfo() maps it.
    ASSERT_EQ(host->calls, std::vector<std::string>{"command Weather.assistantBundle WXForecast Forecast"});
    // The host's reply has three values: the response, a second value, and the error. With a null
    // error the response becomes the answer; "extra" doesn't change the outcome.
    host->commandReplies[0](dict({{"class", Value("CommandSucceeded")}, {"group", Value(vco::VCOSystemGroupIdentifier)}}),
                            Value("extra"), Value());
    drain();
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0].reply);
    EXPECT_EQ(answers[0].reply->encodedClassName(), "CommandSucceeded");
    EXPECT_FALSE(answers[0].error);
    // Eleven seconds is past the ten-second limit. A watchdog left running would now add a second
    // answer with an error.
    advance(std::chrono::seconds(11));
    EXPECT_EQ(answers.size(), 1u) << "the watchdog was cancelled";
}

TEST_F(PlugInServiceTest, PlugInAnswersTable) {
    // The rows cover the ways a plug-in can answer without a usable response. A dictionary with no
    // class is a bad response; the plug-in's own error keeps its code 42; two nulls give neither a
    // reply nor an error, which still completes the command.
    struct Case {
        const char* name;
        Value response;
        Value error;
        std::optional<int64_t> code;  // none: no error
        bool hasReply;
        const char* log;
    } cases[] = {
        {"no class", dict({{"group", Value(kDomain)}}), Value(), kVLDBadPluginResponseErrorCode, false, "Bad plugin response"},
        {"plug-in error", Value(), af::AFErrorToPlist(Error("com.example.weather", 42, "no station")), 42, false, nullptr},
        {"nothing", Value(), Value(), std::nullopt, false, nullptr},
    };
    weather();
    for (const auto& c : cases) {
        // Both lists are emptied so that index 0 and the count of 1 refer to this row alone. The
        // service and its link are shared by the rows.
        answers.clear();
        host->commandReplies.clear();
        send("Radar");
        ASSERT_EQ(host->commandReplies.size(), 1u) << c.name;
        host->commandReplies[0](c.response, Value(), c.error);
        drain();
        ASSERT_EQ(answers.size(), 1u) << c.name;
        EXPECT_EQ(static_cast<bool>(answers[0].reply), c.hasReply) << c.name;
        EXPECT_EQ(answers[0].error ? std::optional<int64_t>(answers[0].error->code()) : std::nullopt, c.code) << c.name;
        if (c.log) {
            EXPECT_TRUE(logs().contains(c.log)) << c.name;
        }
    }
}

TEST_F(PlugInServiceTest, AStalledPlugInGives103OnceAfterTenSecondsAndItsLateAnswerIsDropped) {
    // Statistics are switched on so that the connection has a statistics object to inspect at the
    // end; without one the check on the late answer could not be made.
    af::_RIVevodazuvudSetValueForKey("StatisticsEnabled", Value(true));
    weather();
    send("Forecast");
    // The two steps straddle the limit: nothing at 9.9 s, the error at 10.1 s.
    advance(std::chrono::milliseconds(9900));
    EXPECT_TRUE(answers.empty());
    advance(std::chrono::milliseconds(200));
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0].error);
    EXPECT_EQ(answers[0].error->code(), 103);
    EXPECT_EQ(answers[0].error->domain(), af::kAFAssistantErrorDomain);
    EXPECT_TRUE(logs().contains("Plugin timed out for message WXForecast"));
    EXPECT_FALSE(logs().contains("Taking stackshot for timedout plugin")) << "only on internal builds";

    // The stored reply is called after the time-out. The command has already been completed with
    // an error, so this success must be logged and dropped; otherwise the caller would hear two
    // outcomes.
    host->commandReplies[0](dict({{"class", Value("CommandSucceeded")}, {"group", Value(vco::VCOSystemGroupIdentifier)}}), Value(),
                            Value());
    drain();
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_TRUE(logs().contains("message timed out, ignoring plugin reply"));
    auto* stats = service->existingConnection()->statistics();
    ASSERT_TRUE(stats);
    EXPECT_FALSE(stats->statistics()) << "the late answer marks no response";
}

TEST_F(PlugInServiceTest, OnAnInternalBuildATimedOutPlugInAlsoAsksForAStackshot) {
    // The device's answer is overridden to make this an internal build; the preceding test covers
    // the other case, where no stackshot is requested.
    kestros::device::setAnswerForTests("InternalBuild", Value(true));
    // Emptied first so that the single stackshot counted below must come from this time-out.
    kestros::metrics::recorder().clear();
    weather();
    send("Forecast");
    advance(std::chrono::milliseconds(10100));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(logs().contains("Taking stackshot for timedout plugin"));
    const auto shots = kestros::metrics::recorder().ofKind(kestros::metrics::Kind::Stackshot);
    ASSERT_EQ(shots.size(), 1u);
    // The report names the bundle's path and the plug-in class, which tells apart several stalled
    // classes of one bundle.
    EXPECT_EQ(shots[0].name, "Velora plugin timed out for plugin: " + service->path() + " WXForecast");
    EXPECT_EQ(shots[0].value, 0x51035141);
}

TEST_F(PlugInServiceTest, ALinkErrorBeforeTheAnswerIsTheReplyAndOneAfterTheTimeOutIsOnlyLogged) {
    weather();
    send("Forecast");
    ASSERT_EQ(host->peers.size(), 1u);
    // Breaks the link while the command is still waiting. Its error handler has to complete the
    // command, since the host's reply can no longer come.
    q::testing::interruptPeerOf(host->peers[0]->qpcConnection());
    drain();
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0].error);
    EXPECT_EQ(answers[0].error->code(), q::kConnectionInterruptedCode);
    EXPECT_TRUE(logs().contains("Plugin failed for message WXForecast"));
    // Passing the original deadline adds nothing: the link error has also settled the watchdog.
    advance(std::chrono::seconds(11));
    EXPECT_EQ(answers.size(), 1u);

    // The reverse order: the time-out answers first, and the broken link comes after it. That
    // error must not become a third answer. peers.back() picks the newest link, in case the
    // service reconnected after the first interruption.
    send("Radar");
    advance(std::chrono::seconds(11));
    ASSERT_EQ(answers.size(), 2u);
    q::testing::interruptPeerOf(host->peers.back()->qpcConnection());
    drain();
    EXPECT_EQ(answers.size(), 2u);
    EXPECT_TRUE(logs().contains("message timed out, ignoring provider service error"));
}

// ---- clearing and preheat -----------------------------------------------------------------------------

TEST_F(PlugInServiceTest, ClearingBeforeAnyCommandWaitsForTheConnectionAndPreheatIsSentOnce) {
    weather();
    // With no link open, nothing is sent and the request is remembered in a flag. Opening a
    // connection just to clear objects would start the host for no other reason.
    service->clearDomainObjects();
    drain();
    EXPECT_TRUE(host->calls.empty());
    EXPECT_TRUE(service->connectionNeedsContextCleared());
    EXPECT_TRUE(logs().contains("Deferring context clearing until we have a valid connection for"));
    // The command opens the link, and the pending clearing goes out ahead of it. In the other
    // order the plug-in would handle the command and then have its objects cleared. The flag is
    // reset once the clearing was sent.
    send("Forecast");
    EXPECT_EQ(host->calls, (std::vector<std::string>{"clear Weather.assistantBundle WXClearing",
                                                     "command Weather.assistantBundle WXForecast Forecast"}));
    EXPECT_FALSE(service->connectionNeedsContextCleared());
    service->preheat();
    drain();
    EXPECT_EQ(host->calls.size(), 2u) << "a clearing request counts as the preheat";

    // A plug-in without a clearing class: the call leaves no flag behind, so a later connection
    // has nothing to make up for.
    auto plain = VLDBundleService::initWithBundlePath(plugin("Tides", dict({{"CFBundleIdentifier", Value("com.example.tides")}})).string(),
                                                      dict({{"CFBundleIdentifier", Value("com.example.tides")}}), environment);
    plain->clearDomainObjects();
    EXPECT_FALSE(plain->connectionNeedsContextCleared()) << "no clearing class: nothing to do";
    // Two calls in a row must yield one message, because preheating has an effect only the first
    // time on a connection.
    plain->preheat();
    plain->preheat();
    drain();
    EXPECT_EQ(host->calls.back(), "preheat Tides.assistantBundle");
    EXPECT_EQ(std::count(host->calls.begin(), host->calls.end(), "preheat Tides.assistantBundle"), 1);
}

// ---- sync -------------------------------------------------------------------------------------------

TEST_F(PlugInServiceTest, ChunksReachTheHandlerAndAStopAnswersThePlugInTrue) {
    weather();
    SyncEvents events;
    beginSync(events);
    ASSERT_EQ(host->calls.back(), "sync Weather.assistantBundle WXStationSync com.example.stations");
    std::vector<bool> stops;
    // Chunks travel against the direction of the request, over the very link on which the host
    // received the sync.
    auto daemon = host->syncPeers[0]->remoteObjectProxy<af::AFProviderServiceDelegate>();
    daemon.call<&af::AFProviderServiceDelegate::syncChunksWithPreAnchor>(
        Value("1"), Value("2"), Value::array({dict({{"identifier", Value("st-1")}})}), Value::array({}), Value("v"),
        [&](bool stop) { stops.push_back(stop); });
    drain();
    ASSERT_EQ(events.events, std::vector<std::string>{"chunk 2"});
    // The two callbacks have opposite senses: the handler says whether to continue, while the
    // plug-in hears whether to stop. Continue false therefore arrives as stop true.
    events.continues[0](false);
    drain();
    EXPECT_EQ(stops, std::vector<bool>{true});
    // No time-out once a chunk came, however long the plug-in then takes.
    advance(std::chrono::seconds(120));
    EXPECT_EQ(events.events, std::vector<std::string>{"chunk 2"});
    host->syncReplies[0]();
    drain();
    EXPECT_EQ(events.events, (std::vector<std::string>{"chunk 2", "end"}));

    // With no sync running the plug-in is told to stop.
    daemon.call<&af::AFProviderServiceDelegate::syncChunksWithPreAnchor>(Value(), Value("3"), Value::array({}), Value::array({}),
                                                                         Value(), [&](bool stop) { stops.push_back(stop); });
    drain();
    EXPECT_EQ(stops, (std::vector<bool>{true, true}));
    EXPECT_TRUE(logs().contains("Ignoring sync chunks as we have no chunk handler."));
}

TEST_F(PlugInServiceTest, ASyncWithoutAChunkTimesOutAfterSixtySecondsAsAFailureAndALateReplyIsIgnored) {
    weather();
    auto delegate = std::make_shared<DelegateRecorder>();
    service->setDelegate(delegate);
    SyncEvents events;
    beginSync(events);
    // One second short of the limit nothing has happened; two more seconds bring the clock to 61 s
    // and past it.
    advance(std::chrono::seconds(59));
    EXPECT_TRUE(events.events.empty());
    advance(std::chrono::seconds(2));
    // The end carries code 103 instead of being a plain "end", so the caller can't mistake the
    // silence for success. The delegate is told separately, with the service's identifier.
    EXPECT_EQ(events.events, std::vector<std::string>{"end 103"}) << "a timed-out sync is no completed sync";
    EXPECT_EQ(delegate->timedOut, std::vector<std::string>{"com.example.weather"});
    EXPECT_TRUE(logs().contains("Plugin timed out for sync with info com.example.stations"));
    // The plug-in ends its sync after all, but the handler has been used up: there must be no
    // second end.
    host->syncReplies[0]();
    drain();
    EXPECT_EQ(events.events.size(), 1u);
    EXPECT_TRUE(logs().contains("Plugin already timed out for sync"));
    // Preheat after a sync sends nothing.
    const auto before = host->calls.size();
    service->preheat();
    drain();
    EXPECT_EQ(host->calls.size(), before);
}

TEST_F(PlugInServiceTest, ASecondSyncWhileTheFirstWaitsResetsTheLinkAndKeepsItsOwnWatchdog) {
    weather();
    SyncEvents first, second;
    beginSync(first);
    // Halfway through the first sync's minute. If the second sync inherited the old watchdog, it
    // would expire 30 s too early.
    advance(std::chrono::seconds(30));
    beginSync(second);
    EXPECT_TRUE(logs().contains("A sync request is already sent to plugin; resetting connection"));
    // Both requests reached the host, the second over a new link. A plug-in runs one sync at a
    // time on a connection, so the service drops the link to get rid of the first.
    ASSERT_EQ(host->syncReplies.size(), 2u);
    EXPECT_EQ(host->peers.size(), 2u) << "the link was reopened for the second request";
    // The abandoned sync ends once, as a failure; the second one keeps its handler and its
    // watchdog, whatever the old link reports later.
    EXPECT_EQ(first.events, std::vector<std::string>{"end " + std::to_string(q::kConnectionInvalidCode)});
    // Index 1 is the second sync's link. A chunk sent there has to reach the second handler,
    // although the first link has been torn down in between.
    auto daemon = host->syncPeers[1]->remoteObjectProxy<af::AFProviderServiceDelegate>();
    std::vector<bool> stops;
    daemon.call<&af::AFProviderServiceDelegate::syncChunksWithPreAnchor>(Value("1"), Value("5"), Value::array({}), Value::array({}),
                                                                         Value(), [&](bool stop) { stops.push_back(stop); });
    drain();
    EXPECT_EQ(second.events, std::vector<std::string>{"chunk 5"});
    host->syncReplies[1]();
    drain();
    EXPECT_EQ(second.events, (std::vector<std::string>{"chunk 5", "end"}));

    // Started after a reset and a normal end, this sync shows that the bookkeeping of the earlier
    // ones hasn't left the watchdog switched off.
    SyncEvents third;
    beginSync(third);
    advance(std::chrono::seconds(61));
    EXPECT_EQ(third.events, std::vector<std::string>{"end 103"}) << "a stalled sync still times out";
}

// A chunk the old link delivers just as a new sync resets it belongs to the abandoned sync: the new
// sync keeps its watchdog.
TEST_F(PlugInServiceTest, AChunkOfTheAbandonedSyncLeavesTheNextSyncsWatchdogRunning) {
    weather();
    SyncEvents first;
    auto second = std::make_shared<SyncEvents>();  // a sync still running at the end reports after the test
    beginSync(first);
    ASSERT_EQ(host->syncPeers.size(), 1u);
    auto oldLink = host->syncPeers[0]->remoteObjectProxy<af::AFProviderServiceDelegate>();
    std::vector<bool> stops;
    // No drain() follows this call, so the chunk is still under way when the next sync starts and
    // resets the link. Draining here would deliver it to the first sync and miss the case.
    oldLink.call<&af::AFProviderServiceDelegate::syncChunksWithPreAnchor>(Value("1"), Value("2"), Value::array({}), Value::array({}),
                                                                          Value(), [&](bool stop) { stops.push_back(stop); });
    af::AFSyncInfo info;
    info.key = "com.example.stations";
    service->beginSyncForInfo(info, [second](std::shared_ptr<const VLDSyncChunkInfo> chunk, VLDService::SyncContinue,
                                             std::optional<Error> error) {
        second->events.push_back(chunk ? "chunk " + chunk->post.value_or("?")
                                      : (error ? "end " + std::to_string(error->code()) : std::string("end")));
    });
    drain();
    ASSERT_EQ(host->syncReplies.size(), 2u);
    // The old chunk must not appear as one of the new sync's, even though both use the same anchor
    // key.
    EXPECT_TRUE(second->events.empty());
    advance(std::chrono::seconds(61));
    EXPECT_EQ(second->events, std::vector<std::string>{"end 103"}) << "the old link's chunk cancelled the new sync's watchdog";
}

// The anchor sync reaches an installed plug-in through the registry: its chunks go to the sync
// manager, and a plug-in that never answers is a failed anchor the sync manager hears about.
TEST_F(PlugInServiceTest, TheAnchorSyncRunsThroughAnInstalledPlugInAndATimedOutOneIsNotRecordedAsSynced) {
    // The bundle is installed on disk because the registry finds it there, unlike the tests that
    // hand declarations to a service directly.
    plugin("Weather", weatherInfo());
    // Notes each chunk with its normalized key, so that the test sees both which sync it was
    // credited to and which anchor it brought.
    struct Recorder : VLDSyncManagerDelegate {
        void syncManagerChunkForSyncInfo(VLDSyncManager&, const af::AFSyncInfo& info, const VLDSyncChunkInfoPtr& c) override {
            chunks.push_back(VLDNormalizedKeyForSyncInfo(info) + " " + c->post.value_or("?"));
        }
        void syncManagerFinishedSyncForKeys(VLDSyncManager&, const std::vector<std::string>& keys, bool) override {
            finished.push_back(keys);
        }
        void syncManagerDidResetInProgressSync(VLDSyncManager&) override {}
        std::vector<std::string> chunks;
        std::vector<std::vector<std::string>> finished;
    };
    auto registry = std::make_shared<VLDServiceManager>();
    // Gives the registry's plug-in services the environment that names the scripted host; they
    // would have no test host to reach without it.
    registry->setPlugInEnvironment(environment);
    auto account = VLDAccount::accountForIdentifier("acct");
    auto queue = kestros::dispatch::Queue::createSerial("sync");
    auto manager = VLDSyncManager::initWithAccount(account, registry, queue);
    auto recorder = std::make_shared<Recorder>();
    auto stations = vco::VCOSyncAnchor::create();
    stations->setKey(std::string("com.example.stations"));
    // Preparing only queues the anchor. The request reaches the host after continueSync().
    manager->prepareSyncWithAnchors({stations}, recorder);
    manager->continueSync();
    drain();
    ASSERT_EQ(host->calls, std::vector<std::string>{"sync Weather.assistantBundle WXStationSync com.example.stations"});

    auto daemon = host->syncPeers[0]->remoteObjectProxy<af::AFProviderServiceDelegate>();
    std::vector<bool> stops;
    daemon.call<&af::AFProviderServiceDelegate::syncChunksWithPreAnchor>(Value(), Value("8"), Value::array({}), Value::array({}),
                                                                         Value(), [&](bool stop) { stops.push_back(stop); });
    drain();
    EXPECT_EQ(recorder->chunks, std::vector<std::string>{"com.example.stations 8"});
    // After a chunk, continueSync() acts as the go-ahead for that chunk. The plug-in hears false,
    // meaning it shouldn't stop.
    manager->continueSync();
    drain();
    EXPECT_EQ(stops, std::vector<bool>{false}) << "the sync manager asks for more";
    host->syncReplies[0]();
    drain();
    ASSERT_EQ(recorder->finished.size(), 1u);
    EXPECT_EQ(recorder->finished[0], std::vector<std::string>{"com.example.stations"});
    // The date is stored with the account for this key, and it is what marks the anchor as synced.
    EXPECT_TRUE(VLDAccount::accountForIdentifier("acct")->lastSyncDateForKey("com.example.stations"));

    // A second run whose plug-in never answers.
    auto other = VLDAccount::accountForIdentifier("other");
    auto second = VLDSyncManager::initWithAccount(other, registry, queue);
    auto again = vco::VCOSyncAnchor::create();
    again->setKey(std::string("com.example.stations"));
    auto recorder2 = std::make_shared<Recorder>();
    second->prepareSyncWithAnchors({again}, recorder2);
    second->continueSync();
    drain();
    advance(std::chrono::seconds(61));
    EXPECT_TRUE(logs().contains("Plugin timed out for sync with info com.example.stations"));
    // The manager still reports the failed key as finished, so the overall sync isn't held up. The
    // difference lies in the account, which gets no sync date and leaves the key due for another
    // attempt.
    ASSERT_EQ(recorder2->finished.size(), 1u);
    EXPECT_FALSE(VLDAccount::accountForIdentifier("other")->lastSyncDateForKey("com.example.stations"));
}

// An application's vocabulary slot: the sync plug-in's service is a plug-in service like any other,
// so the slot's sync goes to the plug-in host with the plug-in's sync class, and its chunks come back.
TEST_F(PlugInServiceTest, AVocabularySlotSyncsThroughTheSyncPlugInsHost) {
    // The bundle carries the identifier the registry looks for, and its one declaration ties the
    // vocabulary key to the class VocabularySync.
    plugin("Vocabulary", dict({{"CFBundleIdentifier", Value(kVLDNeurelSyncPluginIdentifier)},
                               {kVLDBundleSyncAnchorKeysKey, dict({{kVLDVocabularyUpdatesSyncKey, Value("VocabularySync")}})}}));
    struct Recorder : VLDSyncManagerDelegate {
        void syncManagerChunkForSyncInfo(VLDSyncManager&, const af::AFSyncInfo& info, const VLDSyncChunkInfoPtr& c) override {
            chunks.push_back(info.applicationBundleIdentifier.value_or("?") + " " + info.intentSlotName.value_or("?") + " " +
                             c->post.value_or("?"));
        }
        void syncManagerFinishedSyncForKeys(VLDSyncManager&, const std::vector<std::string>&, bool) override { ++finished; }
        void syncManagerDidResetInProgressSync(VLDSyncManager&) override {}
        std::vector<std::string> chunks;
        int finished = 0;
    };
    auto registry = std::make_shared<VLDServiceManager>();
    registry->setPlugInEnvironment(environment);
    // For this identifier the registry must return the specialised service and not a plain bundle
    // service; the rest of the test depends on it.
    ASSERT_TRUE(std::dynamic_pointer_cast<VLDNeurelService>(registry->serviceForIdentifier(kVLDNeurelSyncPluginIdentifier)));
    auto manager = VLDSyncManager::initWithAccount(VLDAccount::accountForIdentifier("acct"), registry,
                                                   kestros::dispatch::Queue::createSerial("sync"));
    auto recorder = std::make_shared<Recorder>();
    auto slot = vco::VCOSyncAnchor::create();
    // The key alone is the same for every application. The bundle identifier and the slot name are
    // what make this anchor one particular slot.
    slot->setKey(std::string(kVLDVocabularyUpdatesSyncKey));
    slot->setAppBundleId(std::string("com.example.notes"));
    slot->setIntentSlotName(std::string("title"));
    manager->prepareSyncWithAnchors({slot}, recorder);
    manager->continueSync();
    drain();
    ASSERT_EQ(host->calls.size(), 1u);
    // rfind with position 0 is a test for a prefix. The class name is fixed, while the key sent
    // after it is left open.
    EXPECT_EQ(host->calls[0].rfind("sync Vocabulary.assistantBundle VocabularySync ", 0), 0u) << host->calls[0];

    auto daemon = host->syncPeers[0]->remoteObjectProxy<af::AFProviderServiceDelegate>();
    daemon.call<&af::AFProviderServiceDelegate::syncChunksWithPreAnchor>(Value(), Value("3"), Value::array({}), Value::array({}),
                                                                         Value(), [](bool) {});
    drain();
    // The chunk itself names neither the application nor the slot; both come back from the sync
    // info the service kept for this request.
    EXPECT_EQ(recorder->chunks, std::vector<std::string>{"com.example.notes title 3"});
    // The go-ahead and the plug-in's end are both issued before one drain, so they are worked off
    // together and must still produce a single finish.
    manager->continueSync();
    host->syncReplies[0]();
    drain();
    EXPECT_EQ(recorder->finished, 1);
}

// ---- the host's calls back ----------------------------------------------------------------------

TEST_F(PlugInServiceTest, TheHostsCallsReachTheCommandCentre) {
    weather();
    // The host can call back only over an open link, and the command is what opens one.
    send("Forecast");
    auto daemon = host->daemon();
    std::vector<std::string> got;
    daemon.call<&af::AFProviderServiceDelegate::openURL>(Value("weather://today"), [&](bool ok) { got.push_back(ok ? "open yes" : "open no"); });
    // A null URL is answered with false by the service itself and logged. The list of calls below
    // shows that the command centre isn't asked.
    daemon.call<&af::AFProviderServiceDelegate::openURL>(Value(), [&](bool ok) { got.push_back(ok ? "null yes" : "null no"); });
    daemon.call<&af::AFProviderServiceDelegate::dismissAssistant>();
    daemon.call<&af::AFProviderServiceDelegate::getLockStateWithReply>([&](bool locked) { got.push_back(locked ? "locked" : "unlocked"); });
    daemon.call<&af::AFProviderServiceDelegate::handleCommand>(
        dict({{"class", Value("SayIt")}, {"group", Value(vco::VCOUIGroupIdentifier)}}),
        [&](Value reply, Value error) { got.push_back("performed " + reply.getString("class").value_or("?") + (error.isNull() ? "" : " error")); });
    drain();
    EXPECT_EQ(center->calls, (std::vector<std::string>{"open weather://today", "dismiss", "perform SayIt"}));
    // The answers come back independently of each other, so they are sorted before comparison. The
    // command centre's calls are compared in the order they were sent.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"locked", "null no", "open yes", "performed CommandSucceeded"}));
    EXPECT_TRUE(logs().contains("Invalid null URL for service com.example.weather"));
}

}  // namespace

namespace {

// The same host on real worker threads: chunks arrive on the link's delivery thread while the
// sync state moves on the connection's queue and the command replies on the target queue.
class ThreadedPlugInServiceTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        q::testing::useInProcessTransport(true);
        host = std::make_shared<ScriptedHost>();
        host->self = host;
        host->listener = q::ObjectListener::forService(kHostName);
        ASSERT_TRUE(host->listener);
        host->listener->setDelegate(host);
        host->listener->resume();
        auto env = std::make_shared<VLDPlugInEnvironment>();
        env->targetQueue = kestros::dispatch::Queue::createSerial("test target");
        env->commandCenter = std::make_shared<RecordingCommandCenter>();
        env->hostServiceName = kHostName;
        // The bundle isn't written to disk: the path and the dictionary are enough, as the
        // scripted host uses the path just to print its file name.
        service = VLDBundleService::initWithBundlePath((af::AFAssistantPlugInsDirectory() / "Weather.assistantBundle").string(),
                                                       weatherInfo(), env);
    }
    void TearDown() override {
        service.reset();
        // The listener is closed before the links are collected, so that no new one is accepted
        // after the swap.
        host->listener->invalidate();
        // The host's connections hold the host as their exported object.
        std::vector<q::ObjectConnection::Ptr> peers;
        {
            std::lock_guard lock(host->m);
            // The links are moved out under the lock and closed outside it. Waiting for a link's
            // queue while holding m could deadlock with a host method on that queue which wants
            // the same mutex.
            peers.swap(host->peers);
            host->syncPeers.clear();
            host->commandReplies.clear();
            host->syncReplies.clear();
        }
        for (auto& p : peers) {
            p->invalidate();
            // An empty block run synchronously waits until the blocks queued before it are done,
            // so no host method is still running on that queue when the host is released.
            p->queue()->sync([] {});
        }
        host.reset();
        q::testing::useInProcessTransport(false);
        ThreadedDeviceTest::TearDown();
    }
    // Waits (bounded) until pred holds of the host's records.
    bool waitForHost(const std::function<bool(ScriptedHost&)>& pred) {
        // 4000 rounds of 5 ms give a limit of about 20 s. The lock is released before each sleep,
        // since the host's threads need it to record what the predicate waits for.
        for (int i = 0; i < 4000; ++i) {
            {
                std::lock_guard lock(host->m);
                if (pred(*host)) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Returns by value, so the caller gets a copy made under the lock and can use it afterwards
    // without holding the mutex.
    template <class F>
    auto withHost(F f) {
        std::lock_guard lock(host->m);
        return f(*host);
    }
    std::shared_ptr<ScriptedHost> host;
    std::shared_ptr<VLDBundleService> service;
};

TEST_F(ThreadedPlugInServiceTest, ChunksFromTheDeliveryThreadAndTheEndReachTheHandlerOnce) {
    std::mutex m;
    std::condition_variable changed;
    std::vector<std::string> events;
    af::AFSyncInfo info;
    info.key = "com.example.stations";
    service->beginSyncForInfo(info, [&](std::shared_ptr<const VLDSyncChunkInfo> chunk, VLDService::SyncContinue next,
                                        std::optional<Error> error) {
        std::lock_guard lock(m);
        events.push_back(chunk ? "chunk " + chunk->post.value_or("?") : (error ? "end error" : "end"));
        // The end of the sync comes with an empty continue callback, so it is checked before the
        // call. True asks for more, which the plug-in receives as stop false.
        if (next) next(true);
        changed.notify_all();
    });
    // The request crosses threads, so the host's record must be awaited before index 0 is read.
    ASSERT_TRUE(waitForHost([](ScriptedHost& h) { return !h.syncPeers.empty(); }));
    auto peer = withHost([](ScriptedHost& h) { return h.syncPeers[0]; });
    std::promise<bool> answered;
    peer->remoteObjectProxy<af::AFProviderServiceDelegate>().call<&af::AFProviderServiceDelegate::syncChunksWithPreAnchor>(
        Value("1"), Value("2"), Value::array({}), Value::array({}), Value(), [&](bool stop) { answered.set_value(stop); });
    auto stop = answered.get_future();
    ASSERT_EQ(stop.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(stop.get()) << "keep going";
    // The stored reply is copied out and called without the host's lock, because it runs the
    // service's code, which may lead back to the host.
    auto done = withHost([](ScriptedHost& h) { return h.syncReplies[0]; });
    done();
    std::unique_lock lock(m);
    // The predicate is checked under m, so an end that arrived before this wait began isn't
    // missed. Comparing the complete list afterwards shows one chunk and one end, in that order.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return events.size() == 2; }));
    EXPECT_EQ(events, (std::vector<std::string>{"chunk 2", "end"}));
}

TEST_F(ThreadedPlugInServiceTest, AnswersFromTheHostsThreadReachTheReplyOnce) {
    // A promise takes one value, so a second answer would make set_value throw instead of passing
    // unseen.
    std::promise<std::string> got;
    auto made = vco::VCOGenericCommand::initWithDictionary(dict({{"class", Value("Radar")}, {"group", Value(kDomain)}}));
    ASSERT_TRUE(made);
    service->handleCommand(*made, kDomain, [&](vco::AceObjectPtr r, std::optional<Error> e) {
        got.set_value(r ? r->encodedClassName() : (e ? std::to_string(e->code()) : "none"));
    });
    // Waits until the host holds the command's reply; indexing commandReplies earlier would read
    // an empty vector.
    ASSERT_TRUE(waitForHost([](ScriptedHost& h) { return !h.commandReplies.empty(); }));
    auto reply = withHost([](ScriptedHost& h) { return h.commandReplies[0]; });
    // Called from the test's thread, while the answer is delivered through the service's queues.
    // That is why the result is awaited below with a time limit.
    reply(dict({{"class", Value("CommandSucceeded")}, {"group", Value(vco::VCOSystemGroupIdentifier)}}), Value(), Value());
    auto answer = got.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(answer.get(), "CommandSucceeded");
}

}  // namespace
