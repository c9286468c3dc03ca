// What apps and the phone hand to a native extension: bytes read as a property list whose
// "request" is a complication request from an app and whose "args" and "env" are a remote debug
// launch from the phone. Whatever they hold, the extension hears a layout direction of 0 or 1
// at most once per interface info, and an end-wake request is never answered.
#include <unistd.h>

#include <cstdint>

#include "FuzzSupport.h"
#include "Marionel/gadrelappd/MRNGadrelPlugInManager.h"
#include "kestros/bundle/ExtensionHost.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/install/ApplicationWorkspace.h"
#include "kestros/plist/Serialization.h"

// Limits AddressSanitizer's store of freed blocks to 16 MB; the sanitizer's runtime looks the
// function up by this exact name, so it needs C linkage and can't move into the namespace below.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

namespace {

using namespace marionel;
using kestros::plist::Value;

// The single app of this fuzzer. Its extension is named from it, as "com.example.sundial.ext", in
// both the workspace and the extension host, and the two must agree.
constexpr const char* kApp = "com.example.sundial";

// Plays the extension in two places: one shared instance is the principal object of the simulated
// process, and a new one is made per input to count layout directions from 0.
class Extension : public kestros::Object, public MRNRemoteInterfaceProtocol {
public:
    int directions = 0;
    void receiveData(const Bytes&, const std::string&) override {}
    void receiveProtoData(const Bytes&, const std::string&) override {}
    void applicationDidTerminate(const std::string&) override {}
    void applicationContentsDidReset(const std::string&) override {}
    void applicationDidFinishConnecting(const std::string&) override {}
    void applicationDidBecomeActive(const std::string&) override {}
    void applicationWillResignActive(const std::string&) override {}
    void applicationIsStillActive() override {}
    void applicationDidReceiveRemoteNotification(const Value&, const std::string&) override {}
    void applicationDidReceiveLocalNotification(const Value&, const std::string&) override {}
    void dataInterfaceDidBecomeActive(const std::string&) override {}
    void dataInterfaceWillResignActive(const std::string&) override {}
    void preferredContentSizeCategory(const std::string&) override {}
    void layoutDirection(int64_t direction) override {
        // The range is checked on arrival, so a bad value stops the run at the call that sent it;
        // the count is checked later by the fuzz entry point.
        if (direction != 0 && direction != 1) kestros::fuzz::fail("layout direction", std::to_string(direction));
        ++directions;
    }
    bool respondsToReceiveNativeComplicationRequest() const override { return true; }
    void receiveNativeComplicationRequest(const Value&, std::function<void(const Value&)> completion) override {
        // Answers at once with a null value, so whether a request is answered depends on the
        // manager and not on this object.
        if (completion) completion(Value());
    }
};

// Sets up one manager for the whole run. The workspace, the published extension and the begin-use
// responder are in place before sharedPlugInManager is first called, so the manager can find them
// from its first moment.
std::shared_ptr<MRNGadrelPlugInManager> manager() {
    static std::shared_ptr<MRNGadrelPlugInManager> s = [] {
        auto root = kestros::fuzz::temporaryRoot();
        kestros::dispatch::setTestMode(true);
        kestros::dispatch::mainqueue::setMainThreadToCurrent();
        kestros::dispatch::useManualScheduler();
        auto workspace = std::make_shared<kestros::install::SimulatedApplicationWorkspace>();
        kestros::install::ApplicationProxy proxy;
        proxy.bundleIdentifier = kApp;
        proxy.wristKitApp = true;
        proxy.bundlePath = root / "Sundial.app";
        // Creates the bundle on disk with an English localization folder, so that code which looks
        // at the bundle's languages finds one.
        std::filesystem::create_directories(proxy.bundlePath / "en.lproj");
        proxy.plugIns.push_back({std::string(kApp) + ".ext", kMRNNativeExtensionPoint, {}, {}});
        workspace->registerApplication(proxy);
        kestros::install::ApplicationWorkspace::setShared(workspace);
        auto& host = kestros::bundle::ExtensionHost::defaultHost();
        // The attribute ties the extension to its app; the extension's own identifier differs from
        // the app's by the ".ext" ending.
        host.publish(kestros::bundle::PlugIn::create(std::string(kApp) + ".ext",
                                                     Value::dictionary({{kMRNAppBundleIdentifierAttribute, Value(kApp)}})));
        static auto principal = std::make_shared<Extension>();
        // Launches the extension on first use and leaves a running one alone. The process
        // identifier is this process's own, so it names a live process. The principal is static,
        // which lets a lambda without captures use it and keeps it alive after the set-up returns.
        host.setBeginUseResponder([](const kestros::bundle::PlugInPtr& plugIn) {
            if (!plugIn->isActive()) plugIn->simulateLaunch(static_cast<int32_t>(::getpid()), nullptr, principal);
            return std::optional<kestros::Error>();
        });
        return MRNGadrelPlugInManager::sharedPlugInManager();
    }();
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    auto m = manager();
    auto decoded = kestros::plist::decode(std::span<const uint8_t>(data, size));
    // Bytes that are no property list end here, before the manager is given anything.
    if (!decoded) return 0;
    const Value& input = *decoded;
    m->appRemoteLaunchWithIdentifier(kApp, input["env"], input["args"]);
    // Made anew for each input, so the count below covers a single sendInterfaceInfo call.
    auto extension = std::make_shared<Extension>();
    m->sendInterfaceInfo(extension, kApp);
    if (extension->directions > 1) kestros::fuzz::fail("layout directions", std::to_string(extension->directions));
    const Value& request = input["request"];
    bool answered = false;
    // The callback writes to a local variable of this function, so it must not run after the
    // return. The drain that follows gives queued answers their chance before the check.
    m->sendNativeComplicationRequest(request, kApp, "C1", [&](const Value&) { answered = true; });
    kestros::dispatch::drain();
    // The rule applies to a dictionary such as {"3c": "3e"}. Other requests may be answered or
    // not, and neither outcome is a failure.
    if (answered && request.isDictionary() && request.getString("3c") == std::string("3e"))
        kestros::fuzz::fail("end-wake answered", "");
    // Ends the launch made above and then reports the extension's exit, so that the next input
    // doesn't start with this one's debug launch in place.
    m->appRemoteTerminateWithIdentifier(kApp);
    m->plugInExited(kApp, nullptr);
    kestros::dispatch::drain();
    // Calls still waiting for the app are taken out and dropped. Otherwise they would stay in the
    // shared manager and be mixed with the calls of later inputs.
    m->concurrencyManager().fetchAndClearPendingCallsForServerIdentifier(kApp);
    return 0;
}
