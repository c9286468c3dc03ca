// The custom-vocabulary sync service: the registry of applications and its file, the plug-in
// service's vocabulary sources read from the vocabulary store, and the daemon's sync-service
// listener as an application reaches it.
#include <gtest/gtest.h>

#include "kestros/af/AFProviderService.h"
#include "kestros/af/AFServices.h"
#include "kestros/af/AFVocabularyStore.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/Testing.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "velorad/Daemon/VLDCommandCenter.h"
#include "velorad/Daemon/VLDDaemon.h"
#include "velorad/Daemon/VLDNeurelSyncConnection.h"
#include "velorad/Daemon/VLDPreferences.h"
#include "velorad/Daemon/VLDServiceManager.h"
#include "velorad/Domains/VLDNeurelBundleIDRegistry.h"
#include "velorad/Domains/VLDNeurelService.h"

namespace {

namespace af = kestros::af;
namespace q = kestros::qpc;
using kestros::plist::Value;

// Checks the custom-vocabulary registry, the service that reads its stores and the daemon's
// listener against real files under the device root. The helpers create stores and a plug-in
// bundle and read the registry file directly, so a test can compare the set in memory with the set
// on disk. The tests go through the registry's shared instance, which the vocabulary service and
// the daemon use too, and call drain() to let queued work finish before looking at its results.
// The derived fixture launches the daemon on an in-process transport and calls it as an
// application with a chosen identity.
class NeurelSyncTest : public kestros::testing::DeviceTest {
protected:
    std::filesystem::path registryFile() { return kestros::root::path(kVLDNeurelBundleIDRegistryFile); }
    bool registryFileExists() {
        // With an error code the check returns false on failure instead of throwing out of the
        // test.
        std::error_code ec;
        return std::filesystem::exists(registryFile(), ec);
    }
    // Reads the file itself rather than asking the registry, so a missed write cannot hide behind
    // the set in memory. A missing file, an unreadable one and a root that is not an array all
    // give an empty set, so only registryFileExists() can show that the file is gone.
    std::set<std::string> storedIds() {
        std::set<std::string> out;
        auto v = kestros::plist::readFile(registryFile());
        if (v && v->isArray())
            for (const auto& e : v->elements()) out.insert(e.stringValue());
        return out;
    }
    // A data-store directory of the application with the given entries.
    void storeFor(const std::string& bundleId, std::vector<std::string> files) {
        auto dir = kestros::root::path(af::kAFVocabularyStoreDirectory) / bundleId;
        // The directory is made even when no files are given, which lets a test tell an empty
        // store from an application without one.
        std::filesystem::create_directories(dir);
        for (const auto& f : files) ASSERT_TRUE(kestros::root::writeFileAtomically(dir / f, std::string("words")));
    }
    // The plug-in declares the vocabulary key as one it syncs; a new bundle cache sees it.
    void installPlugin(const char* identifier) {
        // The directory name is fixed, so a second call overwrites the Info.plist and changes the
        // one bundle's identifier instead of adding another bundle.
        auto dir = af::AFAssistantPlugInsDirectory() / "Vocabulary.assistantBundle";
        std::filesystem::create_directories(dir);
        ASSERT_TRUE(kestros::plist::writeFile(
            dir / "Info.plist",
            Value::dictionary({{"CFBundleIdentifier", Value(identifier)},
                               {kVLDBundleSyncAnchorKeysKey, Value::dictionary({{kVLDVocabularyUpdatesSyncKey, Value("VocabularySync")}})}}),
            kestros::plist::Format::Xml));
        // The cache file must go each time, or a service manager built later could still see the
        // earlier bundle.
        std::error_code ec;
        std::filesystem::remove(VLDBundleServiceCachePath(), ec);
    }
    VLDNeurelBundleIDRegistry& registry() { return VLDNeurelBundleIDRegistry::sharedInstance(); }
};

TEST_F(NeurelSyncTest, TheRegistryKeepsItsSetInItsFileAndLeavesNoFileWhenEmpty) {
    // A missing identifier and an empty one are both ignored: neither enters the set, and neither
    // creates the file.
    registry().registerBundleID(std::nullopt);
    registry().registerBundleID(std::string());
    EXPECT_TRUE(registry().registeredBundleIDs().empty());
    EXPECT_FALSE(registryFileExists());

    registry().registerBundleID(std::string("com.example.notes"));
    EXPECT_EQ(registry().registeredBundleIDs(), std::set<std::string>{"com.example.notes"});
    // There is no drain() before this read, so the write must be finished by the time the registry
    // has answered the call above.
    EXPECT_EQ(storedIds(), std::set<std::string>{"com.example.notes"});
    // The same identifier again writes nothing: the file removed behind its back stays away.
    std::filesystem::remove(registryFile());
    registry().registerBundleID(std::string("com.example.notes"));
    EXPECT_EQ(registry().registeredBundleIDs().size(), 1u);
    EXPECT_FALSE(registryFileExists());

    // A new identifier writes the whole set, so the file removed above comes back with both
    // entries and not just the added one.
    registry().registerBundleID(std::string("com.example.recipes"));
    drain();
    EXPECT_EQ(storedIds(), (std::set<std::string>{"com.example.notes", "com.example.recipes"}));
    // A new process reads the set back.
    VLDNeurelBundleIDRegistry reloaded;
    EXPECT_EQ(reloaded.registeredBundleIDs(), (std::set<std::string>{"com.example.notes", "com.example.recipes"}));

    // An empty list is accepted and changes nothing; the check after the next removal covers both
    // calls.
    registry().unregisterBundleIDs({});
    registry().unregisterBundleIDs({"com.example.notes"});
    drain();
    EXPECT_EQ(storedIds(), std::set<std::string>{"com.example.recipes"});
    // Removing the last entry deletes the file instead of storing an empty array.
    registry().unregisterBundleIDs({"com.example.recipes"});
    EXPECT_TRUE(registry().registeredBundleIDs().empty());
    EXPECT_FALSE(registryFileExists());
}

TEST_F(NeurelSyncTest, AnUnreadableRegistryFileIsAnEmptySet) {
    // The first text does not parse at all; the second parses, but its root is a dictionary where
    // an array is expected.
    for (const char* bytes : {"not a property list", "<plist><dict/></plist>"}) {
        SCOPED_TRACE(bytes);
        std::filesystem::create_directories(registryFile().parent_path());
        ASSERT_TRUE(kestros::root::writeFileAtomically(registryFile(), std::string(bytes)));
        // A fresh instance in each pass has to load the bytes just written, whatever the shared
        // one already holds.
        VLDNeurelBundleIDRegistry loaded;
        EXPECT_TRUE(loaded.registeredBundleIDs().empty());
    }
}

TEST_F(NeurelSyncTest, TheVocabularySourcesListStoresDropGoneAppsAndSkipEmptyOnes) {
    // The last name holds the byte 0xff, which is never valid UTF-8, so it is left out of the
    // names expected below.
    storeFor("com.example.notes", {"title", "folder", "bad\xff"});
    storeFor("com.example.recipes", {});
    // The three differ only in their stores: one has files, one has an empty directory, one has no
    // directory. The first is listed, the second is skipped but stays registered, and the third is
    // dropped from the registry.
    for (const char* id : {"com.example.notes", "com.example.recipes", "com.example.gone"}) registry().registerBundleID(std::string(id));
    drain();

    auto service = VLDNeurelService::initWithBundlePath("/p/Vocabulary.assistantBundle", Value::dictionary({}));
    auto info = service->customVocabSyncInfo();
    ASSERT_EQ(info.size(), 1u);
    auto names = info["com.example.notes"];
    // Sorted first, so the check does not depend on the order in which the directory is listed.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"folder", "title"}));
    EXPECT_TRUE(logs().contains("App with bundle ID 'com.example.gone' was removed"));
    drain();
    EXPECT_EQ(registry().registeredBundleIDs(), (std::set<std::string>{"com.example.notes", "com.example.recipes"}));
    EXPECT_EQ(storedIds(), (std::set<std::string>{"com.example.notes", "com.example.recipes"}));
}

TEST_F(NeurelSyncTest, TheVocabularyStoreNamesOnlyDirectoriesOfPlainIdentifiers) {
    storeFor("com.example.notes", {"title"});
    EXPECT_TRUE(af::AFVocabularyDataStoreDirectoryForBundleID("com.example.notes"));
    // The identifier becomes a directory name under the store, so an empty string, dots or a slash
    // could name the store itself or somewhere else. The last entry is well formed and fails only
    // because it has no directory.
    for (const char* bad : {"", ".", "..", "../notes", "com.example/notes", "com.example.absent"})
        EXPECT_FALSE(af::AFVocabularyDataStoreDirectoryForBundleID(bad)) << bad;
}

TEST_F(NeurelSyncTest, OnlyTheSyncPluginsBundleServiceOffersVocabularySources) {
    storeFor("com.example.notes", {"title"});
    // The application and its store exist from the start, so the empty results below come from the
    // missing sync plug-in and not from missing vocabulary.
    registry().registerBundleID(std::string("com.example.notes"));
    {
        VLDServiceManager services;
        EXPECT_FALSE(services.serviceForIdentifier(kVLDNeurelSyncPluginIdentifier));
        EXPECT_TRUE(services.allVocabSyncInfo().empty());
    }
    installPlugin("com.example.other.plugin");
    {
        VLDServiceManager services;
        EXPECT_FALSE(services.serviceForIdentifier(kVLDNeurelSyncPluginIdentifier));
        // The cast gives null both for no service and for a service of another class, so this only
        // rules out a vocabulary service.
        EXPECT_FALSE(std::dynamic_pointer_cast<VLDNeurelService>(services.serviceForIdentifier("com.example.other.plugin")));
        EXPECT_TRUE(services.allVocabSyncInfo().empty()) << "registered apps, but no sync plug-in";
    }
    installPlugin(kVLDNeurelSyncPluginIdentifier);
    VLDServiceManager services;
    auto service = std::dynamic_pointer_cast<VLDNeurelService>(services.serviceForIdentifier(kVLDNeurelSyncPluginIdentifier));
    ASSERT_TRUE(service) << "the registry makes the sync plug-in's bundle a vocabulary service";
    // A bundle service otherwise: its sync keys are the bundle's, and a vocabulary anchor's sync
    // goes to it.
    EXPECT_EQ(service->path(), (af::AFAssistantPlugInsDirectory() / "Vocabulary.assistantBundle").string());
    EXPECT_EQ(services.allSyncAnchorKeys(), std::vector<std::string>{kVLDVocabularyUpdatesSyncKey});
    // Shared pointers compare by address, so this asks for the very same object, not merely an
    // equal one.
    EXPECT_EQ(services.serviceForSyncAnchorKey(kVLDVocabularyUpdatesSyncKey), std::static_pointer_cast<VLDService>(service));
    EXPECT_EQ(services.serviceForSyncAppBundleId("com.example.notes", "title"), std::static_pointer_cast<VLDService>(service));
    EXPECT_EQ(services.allVocabSyncInfo().count("com.example.notes"), 1u);
    // The plug-in's fresh service for the key is a plain bundle service, the caller's own.
    auto fresh = services.newServiceForSyncAnchorKey(kVLDVocabularyUpdatesSyncKey);
    ASSERT_TRUE(fresh);
    EXPECT_NE(std::static_pointer_cast<VLDService>(fresh), std::static_pointer_cast<VLDService>(service));
}

// An application reaching the daemon's sync-service listener.
class NeurelSyncListenerTest : public NeurelSyncTest {
protected:
    // The in-process transport has to be on before the daemon launches, so that connect() can
    // reach the listener the launch opens.
    void SetUp() override {
        NeurelSyncTest::SetUp();
        kestros::device::setAnswerForTests("DeviceClass", Value("Phone"));
        VLDPreferences::sharedPreferences().setLanguageCode("en-US");
        q::testing::useInProcessTransport(true);
        VLDDaemon::sharedDaemon()._daemonDidLaunch();
        drain();
    }
    // The connection is invalidated and the queues drained while the transport is still on, so
    // nothing is left running on it when it is switched off. The pointer is null when a test never
    // connected.
    void TearDown() override {
        if (connection_) connection_->invalidate();
        drain();
        connection_.reset();
        q::testing::useInProcessTransport(false);
        NeurelSyncTest::TearDown();
    }
    // Connects as a client that holds the sync entitlement. A null identifier leaves out the
    // application-identifier entitlement altogether, which differs from an empty value.
    q::Proxy<af::AFNeurelSyncService> connect(const char* applicationIdentifier) {
        q::PeerIdentity identity = q::testing::selfIdentity();
        identity.pid = 4343;
        identity.program = "notesapp";
        std::vector<std::pair<std::string, Value>> entitlements{{af::kAssistantNeurelSyncEntitlement, Value(true)}};
        if (applicationIdentifier) entitlements.emplace_back("application-identifier", Value(applicationIdentifier));
        identity.entitlements = Value::dictionary(entitlements);
        // Applies to the next client, so it has to be set before the connection is made.
        q::testing::setNextClientIdentity(identity);
        connection_ = q::ObjectConnection::toService(af::kAssistantNeurelSyncServiceName);
        connection_->setRemoteObjectInterface(af::AFNeurelSyncServiceQPCInterface());
        connection_->resume();
        drain();
        return connection_->remoteObjectProxy<af::AFNeurelSyncService>();
    }
    // Held by the fixture so that the connection outlives connect() and the proxy it returns stays
    // usable.
    q::ObjectConnection::Ptr connection_;
};

TEST_F(NeurelSyncListenerTest, AskingForASyncRequestsEveryAnchor) {
    connect("TEAM1.com.example.notes").call<&af::AFNeurelSyncService::askForSync>();
    drain();
    EXPECT_TRUE(logs().contains("askForSync"));
    EXPECT_TRUE(logs().contains("Starting a sync for reason: NeurelForcedSync"));
    // A general request names no application, so it must not register the caller either.
    EXPECT_TRUE(registry().registeredBundleIDs().empty());
}

TEST_F(NeurelSyncListenerTest, AnApplicationRegistersOnlyItself) {
    struct Case {
        const char* name;
        const char* applicationIdentifier;
        const char* asked;
        bool registered;
    };
    // The identifier in the entitlement carries a team prefix: TEAM1.com.example.notes may
    // register com.example.notes, but not com.example.bank.
    const Case cases[] = {
        {"its own", "TEAM1.com.example.notes", "com.example.notes", true},
        {"another app's", "TEAM1.com.example.notes", "com.example.bank", false},
        {"no application identity", nullptr, "com.example.notes", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first and last cases ask for the same identifier, so without this reset the first
        // one's registration would make the refused one look accepted.
        registry().unregisterBundleIDs(registry().registeredBundleIDs());
        // Cleared for the same reason: the sync line logged by the first case would otherwise
        // match in the last.
        logs().clear();
        connect(c.applicationIdentifier).call<&af::AFNeurelSyncService::syncForBundleID>(std::string(c.asked));
        drain();
        // The request is logged even when it is then refused.
        EXPECT_TRUE(logs().contains(std::string("syncForBundleID got ") + c.asked));
        EXPECT_EQ(registry().registeredBundleIDs().count(c.asked), c.registered ? 1u : 0u);
        // Compares two booleans, so a refused request must also leave no sync line behind.
        EXPECT_EQ(logs().contains(std::string("Starting a sync for reason: Neurel.") + c.asked), c.registered);
        if (!c.registered) {
            EXPECT_TRUE(logs().contains(std::string("Refusing a sync for ") + c.asked));
        }
        // Ended before the next pass, because connect() replaces the stored connection with one
        // under another identity.
        connection_->invalidate();
        drain();
    }
}

}  // namespace
