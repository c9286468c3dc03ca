// The registry of domain services: precedence between built-in and plug-in services, catch-alls,
// removal of taken-over entries, sync-key owners, restriction lists and the lazy load of the
// plug-in services from the bundle-service cache.
#include <gtest/gtest.h>

#include <filesystem>
#include <unordered_set>

#include "kestros/af/AFDevice.h"
#include "kestros/af/AFProviderService.h"
#include "kestros/plist/Serialization.h"
#include "kestros/testing/DeviceTest.h"
#include "velorad/Daemon/VLDService.h"
#include "velorad/Daemon/VLDServiceManager.h"
#include "velorad/Domains/VLDBundleService.h"

namespace {

namespace fs = std::filesystem;
namespace vco = kestros::vco;
using kestros::plist::Value;

// A built-in service declaring fixed commands, keys and restrictions.
class FixedService : public VLDService {
public:
    FixedService(std::string id, std::map<std::string, std::vector<std::string>> commands, std::vector<std::string> keys = {})
        : commands_(std::move(commands)), keys_(std::move(keys)) {
        setIdentifier(std::move(id));
    }
    std::vector<std::string> domains() const override {
        std::vector<std::string> out;
        for (const auto& [d, c] : commands_) out.push_back(d);
        return out;
    }
    std::vector<std::string> commandsForDomain(const std::string& d) const override {
        auto found = commands_.find(d);
        return found == commands_.end() ? std::vector<std::string>{} : found->second;
    }
    std::vector<std::string> syncAnchorKeys() const override { return keys_; }
    void preheat() override { ++preheats; }
    int preheats = 0;

private:
    std::map<std::string, std::vector<std::string>> commands_;
    std::vector<std::string> keys_;
};

Value dict(std::initializer_list<std::pair<std::string, Value>> entries) {
    std::vector<kestros::plist::Entry> e(entries.begin(), entries.end());
    return Value::dictionary(std::move(e));
}

class ServiceRegistryTest : public kestros::testing::DeviceTest {
protected:
    // A plug-in bundle in the plug-in folder with the given declarations.
    fs::path plugin(const std::string& name, const Value& info) {
        const fs::path bundle = kestros::af::AFAssistantPlugInsDirectory() / (name + ".assistantBundle");
        fs::create_directories(bundle);
        EXPECT_TRUE(kestros::plist::writeFile(bundle / "Info.plist", info, kestros::plist::Format::Xml));
        return bundle;
    }
    std::shared_ptr<FixedService> fixed(std::string id, std::map<std::string, std::vector<std::string>> commands,
                                        std::vector<std::string> keys = {}) {
        return std::make_shared<FixedService>(std::move(id), std::move(commands), std::move(keys));
    }
};

TEST_F(ServiceRegistryTest, ABuiltInServiceKeepsItsCommandFromAPlugInInEitherOrderAndTheLaterOfEqualsWins) {
    plugin("Weather", dict({{"CFBundleIdentifier", Value("com.example.weather")},
                            {kVLDBundleDomainsKey, dict({{"com.example.ace.weather", dict({{"Forecast", Value("WXForecast")}})}})}}));
    VLDServiceManager registry;
    auto before = fixed("before", {{"com.example.ace.weather", {"Forecast"}}});
    registry.addService(before);
    // The plug-in loads on this first lookup, after the built-in service.
    EXPECT_EQ(registry.serviceForDomain("com.example.ace.weather", "Forecast"), before);
    ASSERT_TRUE(registry.serviceForIdentifier("com.example.weather"));

    auto after = fixed("after", {{"com.example.ace.weather", {"Forecast"}}});
    registry.addService(after);
    EXPECT_EQ(registry.serviceForDomain("com.example.ace.weather", "Forecast"), after) << "the later built-in wins";

    // A registry whose plug-ins load before any built-in service: the built-in still takes over.
    VLDServiceManager other;
    other.preheat();
    EXPECT_EQ(other.serviceForDomain("com.example.ace.weather", "Forecast"), other.serviceForIdentifier("com.example.weather"));
    auto builtIn = fixed("builtin", {{"com.example.ace.weather", {"Forecast"}}});
    other.addService(builtIn);
    EXPECT_EQ(other.serviceForDomain("com.example.ace.weather", "Forecast"), builtIn);
}

TEST_F(ServiceRegistryTest, PrecedenceAndCommandTypes) {
    VLDServiceRecord builtIn{nullptr, 0}, plugIn{nullptr, 1};
    EXPECT_TRUE(builtIn.hasEqualOrHigherPrecedenceThanServiceRecord(nullptr));
    EXPECT_TRUE(plugIn.hasEqualOrHigherPrecedenceThanServiceRecord(nullptr));
    EXPECT_TRUE(builtIn.hasEqualOrHigherPrecedenceThanServiceRecord(&plugIn));
    EXPECT_TRUE(builtIn.hasEqualOrHigherPrecedenceThanServiceRecord(&builtIn));
    EXPECT_TRUE(plugIn.hasEqualOrHigherPrecedenceThanServiceRecord(&plugIn));
    EXPECT_FALSE(plugIn.hasEqualOrHigherPrecedenceThanServiceRecord(&builtIn));

    const VLDServiceCommandType a("com.example.ace.notes", "Create"), b("com.example.ace.notes", "Create"),
        c("com.example.ace.notes", "Delete");
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_EQ(a.qualifiedCommandName(), "com.example.ace.notes#Create");
    EXPECT_NE(a.description().find("com.example.ace.notes#Create"), std::string::npos);
    EXPECT_EQ(VLDServiceCommandType::domainObjectCommitTypeForDomainNamed("com.example.ace.notes").className(),
              vco::VCODomainObjectCommitClassIdentifier);
    EXPECT_EQ(VLDServiceCommandType::domainObjectRetrieveTypeForDomainNamed("d").qualifiedCommandName(),
              std::string("d#") + vco::VCODomainObjectRetrieveClassIdentifier);
}

TEST_F(ServiceRegistryTest, ACatchAllTakesUnlistedCommandsAndRemovalDropsTakenOverEntriesAndKeys) {
    VLDServiceManager registry;
    auto catchAll = fixed("catch-all", {{"com.example.ace.garden", {"com.example.ace.garden"}}});
    auto exact = fixed("exact", {{"com.example.ace.garden", {"Water"}}, {"com.example.ace.shed", {"Open"}}}, {"seeds"});
    registry.addService(catchAll);
    registry.addService(exact);
    EXPECT_EQ(registry.serviceForDomain("com.example.ace.garden", "Prune"), catchAll);
    EXPECT_EQ(registry.serviceForDomain("com.example.ace.garden", "Water"), exact);
    EXPECT_EQ(registry.serviceForDomain("com.example.ace.shed", "Lock"), nullptr) << "no catch-all in that domain";
    EXPECT_EQ(registry.serviceForDomain("com.example.ace.nowhere", "Lock"), nullptr);

    // A later service takes "Water" and "seeds" over; removing the first owner removes them too.
    auto later = fixed("later", {{"com.example.ace.garden", {"Water"}}}, {"seeds"});
    registry.addService(later);
    EXPECT_EQ(registry.serviceForSyncAnchorKey("seeds"), later) << "the last registered owner";
    registry.removeService(exact);
    EXPECT_EQ(registry.serviceForDomain("com.example.ace.garden", "Water"), catchAll);
    EXPECT_EQ(registry.serviceForSyncAnchorKey("seeds"), nullptr);
    EXPECT_EQ(registry.serviceForDomain("com.example.ace.shed", "Open"), nullptr);
    EXPECT_EQ(registry.serviceForIdentifier("exact"), nullptr);
    EXPECT_EQ(registry.allServices(), (std::vector<std::shared_ptr<VLDService>>{catchAll, later}));
}

TEST_F(ServiceRegistryTest, AServiceWithoutIdentifierIsNotRegisteredAndTheBaseServiceAnswersMinusOne) {
    VLDServiceManager registry;
    auto nameless = fixed("", {{"com.example.ace.garden", {"Water"}}});
    registry.addService(nameless);
    EXPECT_TRUE(registry.allServices().empty());
    EXPECT_EQ(registry.serviceForDomain("com.example.ace.garden", "Water"), nullptr);

    VLDService base;
    std::optional<kestros::Error> error;
    int replies = 0;
    base.handleCommand(vco::VCOUISayIt::create(), "d", [&](vco::AceObjectPtr, std::optional<kestros::Error> e) {
        ++replies;
        error = e;
    });
    EXPECT_EQ(replies, 1);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "VLDServiceError");
    EXPECT_EQ(error->code(), -1);
    EXPECT_FALSE(base.implementsCommand("Water", "d"));
    base.setManagedStorageDomains({"com.example.ace.notes"});
    EXPECT_TRUE(base.usesManagedStorageForDomain("com.example.ace.notes"));
    EXPECT_FALSE(base.usesManagedStorageForDomain("com.example.ace.garden"));
    base.setLockRestrictedCommands({"d#A"});
    const auto info = base.info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->getArray("Lock Restricted Commands"), Value::array({Value("d#A")}));
    EXPECT_EQ(info->getArray("Managed Storage Domains"), Value::array({Value("com.example.ace.notes")}));
    EXPECT_FALSE(info->contains("Domains")) << "only keys with values";
    base.setIdentifier("com.example.base");
    EXPECT_TRUE(base.description().ends_with(" com.example.base"));
}

TEST_F(ServiceRegistryTest, RestrictionListsConcatenateEveryServicesEntriesWithDuplicates) {
    plugin("Mail", dict({{"CFBundleIdentifier", Value("com.example.mail")},
                         {kVLDBundleLockRestrictedKey, dict({{"com.example.ace.mail", Value::array({Value("Read")})}})},
                         {kVLDBundleFirstUnlockRestrictedKey, dict({{"com.example.ace.mail", Value::array({Value("Send")})}})}}));
    VLDServiceManager registry;
    auto a = fixed("a", {});
    a->setLockRestrictedCommands({"com.example.ace.mail#Read"});
    registry.addService(a);
    EXPECT_EQ(registry.lockRestrictedCommands(), (std::vector<std::string>{"com.example.ace.mail#Read", "com.example.ace.mail#Read"}));
    EXPECT_EQ(registry.firstUnlockRestrictedCommands(), (std::vector<std::string>{"com.example.ace.mail#Send"}));

    struct Case {
        const char* command;
        bool locked, unlockedSinceBoot, restricted;
    } cases[] = {
        {"Read", true, true, true},   {"Read", false, false, false}, {"Send", true, false, true},
        {"Send", true, true, false},  {"Send", false, false, false}, {"Draft", true, false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(registry.isCommandRestricted("com.example.ace.mail", c.command, c.locked, c.unlockedSinceBoot), c.restricted)
            << c.command << " locked " << c.locked << " unlocked since boot " << c.unlockedSinceBoot;
}

TEST_F(ServiceRegistryTest, SyncLookupsAndTheVocabularyOfTheSyncPlugIn) {
    plugin("Atlas", dict({{"CFBundleIdentifier", Value("com.example.atlas")},
                          {kVLDBundleSyncAnchorKeysKey, dict({{"com.example.places", Value("ATPlaceSync")}})}}));
    VLDServiceManager registry;
    EXPECT_TRUE(registry.allVocabSyncInfo().empty()) << "no sync plug-in installed";
    EXPECT_EQ(registry.allSyncAnchorKeys(), std::vector<std::string>{"com.example.places"});
    EXPECT_EQ(registry.serviceForSyncAnchorKey("com.example.places"), registry.serviceForIdentifier("com.example.atlas"));
    EXPECT_EQ(registry.serviceForSyncAnchorKey("com.example.nothing"), nullptr);

    auto fresh = registry.newServiceForSyncAnchorKey("com.example.places");
    ASSERT_TRUE(fresh);
    EXPECT_NE(std::static_pointer_cast<VLDService>(fresh), registry.serviceForIdentifier("com.example.atlas")) << "a new one";
    EXPECT_EQ(fresh->identifier(), "com.example.atlas");
    EXPECT_EQ(registry.newServiceForSyncAnchorKey("com.example.nothing"), nullptr);

    EXPECT_EQ(registry.serviceForSyncAppBundleId("", "slot"), nullptr);
    EXPECT_EQ(registry.serviceForSyncAppBundleId("com.example.app", "slot"), nullptr);
    auto vocabulary = fixed(kVLDNeurelSyncPluginIdentifier, {});
    registry.addService(vocabulary);
    EXPECT_EQ(registry.serviceForSyncAppBundleId("com.example.app", "anything"), vocabulary);
}

TEST_F(ServiceRegistryTest, AnyLookupLoadsThePlugInsOnceAndPreheatingADomainPreheatsEachRecord) {
    VLDServiceManager registry;
    EXPECT_FALSE(registry.isPreheated());
    auto garden = fixed("garden", {{"com.example.ace.garden", {"Water", "Prune"}}});
    registry.addService(garden);
    EXPECT_FALSE(registry.isPreheated()) << "registration does not load";
    EXPECT_FALSE(fs::exists(VLDBundleServiceCachePath()));
    registry.serviceForDomain("com.example.ace.garden", "Water");
    EXPECT_TRUE(registry.isPreheated());
    EXPECT_TRUE(fs::exists(VLDBundleServiceCachePath()));
    // A plug-in installed now is not seen within this build and run.
    plugin("Late", dict({{"CFBundleIdentifier", Value("com.example.late")}}));
    registry.preheat();
    EXPECT_EQ(registry.serviceForIdentifier("com.example.late"), nullptr);
    EXPECT_EQ(garden->preheats, 0) << "preheat loads but preheats nobody";

    registry.preheatServicesForDomain("com.example.ace.garden");
    EXPECT_EQ(garden->preheats, 2) << "once per command it owns";
    registry.preheatServicesForDomain("com.example.ace.nowhere");
    EXPECT_EQ(garden->preheats, 2);
}

}  // namespace
