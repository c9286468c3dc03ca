// Bytes from the paired phone through the app server's command table, each input in the three
// forms the daemon receives: raw data (a property list of any format), a peer envelope, and the
// payload of a property-list envelope. Every command reaches its handler with whatever arguments
// it carries; the components behind the handlers are quiet stand-ins, the queues are drained
// after each input and the clock moves on so that held data and notices expire.
#include <cstdint>
#include <span>

#include "FuzzSupport.h"
#include "Marionel/Generated/MRNProtoMarionelLKSObject.h"
#include "Marionel/MarionelCommon/MRNAppLaunchPlatform.h"
#include "Marionel/MarionelCommon/MRNGadrelAppLauncher.h"
#include "Marionel/MarionelCommon/MRNLKSProtobuf.h"
#include "Marionel/gadrelappd/MRNGadrelAppServer.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Scheduler.h"

// AddressSanitizer calls this hook at start-up for its default options. The value caps the
// quarantine of freed memory at 16 MB, which keeps the process small over a long run. The price is
// that a freed block leaves the quarantine sooner, and a late use of it can then go unreported.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

namespace {

using namespace marionel;
using kestros::plist::Value;

// The completions here run inside the call itself, before it returns, so a handler gets its answer
// on the same stack and must not count on its caller having returned first.
struct QuietRegistry : MRNGadrelInstalledAppRegistryInterface {
    void removeAllStateFromDefaultsIfNeeded() override {}
    void updateMarionelPersistentDomain() override {}
    void applicationsWithBundleIDsWereInstalled(const std::vector<std::string>&) override {}
    void applicationsWithBundleIDsWereUninstalled(const std::vector<std::string>&) override {}
    void vantleKitApplicationsChangedExternally() override {}
    // Reports one installed app with an empty description, so code that walks the result sees an
    // entry but finds no keys in it.
    void fetchInstalledApplicationsWithCompletion(std::function<void(const Value&)> c) override {
        c(Value::dictionary({{"com.example.trail", Value::dictionary({})}}));
    }
    void removeApplication(const Value&, const Value&) override {}
    void updateProfilesWithCompletion(ProfilesCompletion c) override { c(Value::array({}), Value::array({})); }
    bool installProfile(const Value&, std::optional<kestros::Error>*) override { return true; }
    // Returns false and leaves the error unset, where installProfile returns true. Between them
    // the handlers meet a success and a failure that has no error to report.
    bool removeProfile(const Value&, std::optional<kestros::Error>*) override { return false; }
    Value fetchProfilesWithID(const Value&) override { return Value(); }
    Value fetchProfiles() override { return Value::array({}); }
    void updatePreferencesForApplicationWithIdentifier(const Value&, const Value&) override {}
    void updateMelodelMetadata(const Value&, const Value&) override {}
    void migrateNecessaryMelodelMetadataFromCompanion() override {}
    // Answers true for whatever identifier the input names, so no command is turned away here for
    // naming an unknown app.
    bool appWithIdentifierIsKnownVantleKitApp(const std::string&) override { return true; }
    void addQPCConnection(std::shared_ptr<MRNGadrelApplicationManagerClientInterface>, const std::string&) override {}
    void removeQPCConnection(const std::string&) override {}
    void fetchInstalledGlancesWithCompletion(std::function<void(const Value&)> c) override { c(Value::array({})); }
    void fetchInstalledCustomLongLooksWithCompletion(std::function<void(const Value&)> c) override { c(Value::array({})); }
    void fetchSupportedComplicationStyles(std::function<void(const Value&)> c) override { c(Value::array({})); }
    void setActiveComplications(const Value&) override {}
    void activeComplicationsWithCompletion(std::function<void(const Value&)> c) override { c(Value::array({})); }
    void vantleAppBundleIDForCompanionAppBundleID(
        const std::string&,
        std::function<void(const std::optional<std::string>&, const std::optional<kestros::Error>&)> c) override {
        // Neither an identifier nor an error: the caller has to cope with both being absent at
        // once.
        c(std::nullopt, std::nullopt);
    }
    void vantleAppBundleIDsForCompanionAppBundleIDs(
        const std::vector<std::string>&,
        std::function<void(const Value&, const std::optional<kestros::Error>&)> c) override {
        c(Value::dictionary({}), std::nullopt);
    }
};

struct QuietInstaller : MRNGadrelAppInstallerInterface {
    void installApplication(const Value&) override {}
    void resetApplicationToPlaceholder(const Value&, const Value&) override {}
    void removePlaceholder(const Value&, const Value&) override {}
    // The user is taken to agree at once, so the path after the prompt runs within the same input.
    void promptUserWantsApplicationInstalled(const Value&, std::function<void(bool)> c) override { c(true); }
};

// No app runs; launches succeed at once.
struct QuietPlatform : MRNAppLaunchPlatform {
    bool devicePasswordProtected() override { return false; }
    void processIdentifierForApplication(const std::string&, std::function<void(int32_t)> c) override { c(0); }
    void openApplication(const std::string&, const Value&, std::function<void(std::optional<kestros::Error>)> c) override {
        c(std::nullopt);
    }
    void terminateApplication(const std::string&, int64_t, bool, const std::string&) override {}
    std::optional<BundleProxy> bundleProxyForIdentifier(const std::string&) override { return std::nullopt; }
    void displayGlance(const std::string&, std::function<void(bool, std::optional<kestros::Error>)> c) override {
        c(true, std::nullopt);
    }
    void dismissGlance(const std::string&) override {}
    void postSystemNotification(const std::string&) override {}
    void navigateToClock(bool, std::function<void(bool)> c) override { c(true); }
    // No assertion is made and the last argument, the time-out callback, is dropped. Code that
    // keeps the result therefore holds null.
    Assertion makeBacklightAssertion(const std::string&, bool, bool, bool, double, std::function<void()>) override {
        return nullptr;
    }
    void renewBacklightAssertion(const Assertion&) override {}
};

// Builds the server on the first input and returns the same one afterwards. What one input leaves
// in it is still there for the next, so a failure can depend on earlier inputs as well as the one
// being run.
MRNGadrelAppServer& server() {
    static std::shared_ptr<MRNGadrelAppServer> s = [] {
        // The root, test mode, main thread and manual scheduler are set before init, so that the
        // files and queued work of the server's construction already fall under them. Moving init
        // up would start it in the surroundings of the real process.
        kestros::fuzz::temporaryRoot();
        kestros::dispatch::setTestMode(true);
        kestros::dispatch::mainqueue::setMainThreadToCurrent();
        kestros::dispatch::useManualScheduler();
        auto platform = std::make_shared<QuietPlatform>();
        MRNGadrelAppLauncher::setPlatformForTesting(platform);
        // The order is registry, installer, extension manager, platform, pass library. The
        // extension manager and the pass library are null here, so commands run as on a server
        // without them.
        auto made = MRNGadrelAppServer::init(
            {std::make_shared<QuietRegistry>(), std::make_shared<QuietInstaller>(), nullptr, platform, nullptr});
        // Work queued by init is finished here, so that it isn't mixed with the first input's.
        kestros::dispatch::drain();
        return made;
    }();
    return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Longer inputs are dropped before the server is even built; 0 is the normal return to
    // libFuzzer.
    if (size > kestros::fuzz::kMaxInput) return 0;
    auto& s = server();
    const kestros::plist::Bytes bytes(data, data + size);
    s.incomingData(bytes);
    // The queues are emptied between forms, so the handlers of the raw form are done before the
    // same bytes arrive as an envelope.
    kestros::dispatch::drain();
    s.incomingProtobuf(kestros::lks::Protobuf(bytes, kMRNLKSProtobufType, false));
    kestros::dispatch::drain();
    // The envelope is built in code and handed straight to its handler. The fuzzer thus reaches
    // the payload parser without first having to find bytes that form a valid envelope.
    MRNProtoMarionelLKSObject envelope;
    envelope.setType(kMRNLKSObjectTypePlist);
    envelope.setObjectData(bytes);
    s.handleIncomingProtoPlist(envelope);
    // Longer than data is held: in AppConnectionTests, data held at 0 is gone after 10 + 592 = 602
    // seconds. Without this step, held data would pile up in the shared server from input to
    // input.
    kestros::dispatch::advance(std::chrono::seconds(700));
    return 0;
}
