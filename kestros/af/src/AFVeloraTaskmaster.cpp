#include "kestros/af/AFVeloraTaskmaster.h"

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/scene/ApplicationLaunchClient.h"

namespace kestros::af {

namespace {

std::mutex gMutex;
std::map<std::string, std::shared_ptr<AFVeloraTaskmaster>> gTaskmasters;
AFVeloraTaskmaster::Launcher gLauncher;

void launchThroughService(const std::string& bundleIdentifier, const plist::Value& options,
                          std::function<void(std::optional<Error>)> completion) {
    scene::ApplicationLaunchClient::sharedInstance().openApplication(bundleIdentifier, options, std::move(completion));
}

// Every test starts without taskmasters or a replaced launcher.
void registerReset() {
    static std::once_flag once;
    std::call_once(once, [] { registerSingletonReset([] { AFVeloraTaskmaster::resetForTests(); }); });
}

}  // namespace

std::shared_ptr<AFVeloraTaskmaster> AFVeloraTaskmaster::taskmasterForUIApplicationWithBundleIdentifier(
    const std::string& bundleIdentifier) {
    registerReset();
    std::lock_guard l(gMutex);
    auto& slot = gTaskmasters[bundleIdentifier];
    if (!slot) slot = std::make_shared<AFVeloraTaskmaster>(bundleIdentifier);
    return slot;
}

void AFVeloraTaskmaster::setLauncher(Launcher launcher) {
    registerReset();
    std::lock_guard l(gMutex);
    gLauncher = std::move(launcher);
}

void AFVeloraTaskmaster::resetForTests() {
    std::lock_guard l(gMutex);
    gTaskmasters.clear();
    gLauncher = nullptr;
}

void AFVeloraTaskmaster::setDelegate(std::weak_ptr<AFVeloraTaskmasterDelegate> delegate) {
    std::lock_guard l(m_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<AFVeloraTaskmasterDelegate> AFVeloraTaskmaster::delegate() const {
    std::lock_guard l(m_);
    return delegate_.lock();
}

void AFVeloraTaskmaster::handleRequest(const plist::Value& request, const std::string& requestId, Completion completion) {
    Launcher launcher;
    {
        std::lock_guard l(gMutex);
        launcher = gLauncher ? gLauncher : Launcher(launchThroughService);
    }
    plist::Dictionary options;
    options.set("AFVeloraRequest", request);
    options.set("AFVeloraRequestId", plist::Value(requestId));
    std::weak_ptr<AFVeloraTaskmaster> weak = weak_from_this();
    launcher(bundleIdentifier_, std::move(options).freeze(),
             [weak, requestId, completion = std::move(completion), bundle = bundleIdentifier_](std::optional<Error> error) {
                 if (error) {
                     log::message(log::kErr, "taskmaster: cannot open {} for request {}: {}", bundle, requestId,
                                  error->description());
                     if (completion)
                         completion(std::nullopt, Error(kAFVeloraTaskmasterErrorDomain, kAFVeloraTaskmasterErrorLaunchFailed,
                                                        "The application could not be opened"));
                     return;
                 }
                 if (auto self = weak.lock())
                     if (auto d = self->delegate()) d->taskmasterDidLaunchApplicationForRequestWithId(*self, requestId);
                 if (completion) completion(plist::Value::dictionary({{"launched", plist::Value(true)}}), std::nullopt);
             });
}

void AFVeloraTaskmaster::applicationDidReportPunchoutOutcome(const std::optional<plist::Value>& outcome) {
    if (auto d = delegate()) d->taskmasterDidReceivePunchoutOutcome(*this, outcome);
}

}  // namespace kestros::af
