/*
 * Passes requests to open applications and URLs, and checks whether an application can be
 * activated, to a delegate that is held weakly. Without a live delegate those requests are
 * answered with a failure at once. Shutdown and exit requests work differently: the delegate, if
 * there is one, is told to prepare, and the request is then recorded in requests_.
 */
#include "kestros/scene/SystemService.h"

#include "kestros/base/Singleton.h"

namespace kestros::scene {

// Returns string literals, so the caller neither frees nor copies them. Codes not listed share one
// text.
const char* openApplicationErrorDescription(int64_t code) {
    switch (code) {
        case kOpenApplicationErrorNone: return "success";
        case kOpenApplicationErrorFailed: return "the request failed";
        case kOpenApplicationErrorUnsupportedAction: return "the action is not supported";
        case kOpenApplicationErrorInvalidRequest: return "the request is invalid";
        case kOpenApplicationErrorUnknownApplication: return "the application is not known";
        case kOpenApplicationErrorRestricted: return "the application cannot be launched";
        case kOpenApplicationErrorBusy: return "the system is busy";
        case kOpenApplicationErrorLocked: return "the device is locked";
        case kOpenApplicationErrorBundleUnavailable: return "the application's bundle is not available";
        default: return "unknown error";
    }
}

// The instance is created on first use and not deleted, so it stays valid during process exit. The
// registered hook clears its state instead of replacing it, which keeps references to it valid.
SystemService& SystemService::sharedInstance() {
    static SystemService* s = [] {
        auto* created = new SystemService;
        registerSingletonReset([created] { created->reset_(); });
        return created;
    }();
    return *s;
}

void SystemService::reset_() {
    delegate_.reset();
    requests_.clear();
}

// An empty result is replaced by one that does nothing, so the delegate can call it without
// checking. The locked pointer keeps the delegate alive for the length of the call.
void SystemService::openApplication(const std::string& bundleIdentifier, const plist::Value& options,
                                    const RequestClient& client, SystemServiceDelegate::Result result) {
    if (!result) result = [](int64_t) {};
    auto d = delegate_.lock();
    if (!d) return result(kOpenApplicationErrorFailed);
    d->systemServiceOpenApplication(bundleIdentifier, options, client, result);
}

void SystemService::openURL(const std::string& url, const plist::Value& options, const RequestClient& client,
                            SystemServiceDelegate::Result result) {
    if (!result) result = [](int64_t) {};
    auto d = delegate_.lock();
    if (!d) return result(kOpenApplicationErrorFailed);
    d->systemServiceOpenURL(url, options, client, result);
}

void SystemService::canActivateApplication(const std::string& bundleIdentifier, const RequestClient& client,
                                           SystemServiceDelegate::Result result) {
    if (!result) result = [](int64_t) {};
    auto d = delegate_.lock();
    if (!d) return result(kOpenApplicationErrorFailed);
    d->systemServiceCanActivateApplication(bundleIdentifier, client, result);
}

// The delegate prepares before the request is recorded. The request is recorded even without a
// delegate.
void SystemService::shutdownAndReboot(bool reboot) {
    if (auto d = delegate_.lock()) d->systemServicePrepareForShutdown(reboot);
    requests_.push_back(reboot ? Request::Reboot : Request::Shutdown);
}

void SystemService::exitAndRelaunch(bool relaunch) {
    if (auto d = delegate_.lock()) d->systemServicePrepareForExit();
    requests_.push_back(relaunch ? Request::Relaunch : Request::Exit);
}

}  // namespace kestros::scene
