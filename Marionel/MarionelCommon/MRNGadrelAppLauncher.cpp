#include "Marionel/MarionelCommon/MRNGadrelAppLauncher.h"

#include <atomic>

#include "Marionel/MarionelCommon/MRNError.h"
#include "Marionel/MarionelCommon/MRNLogs.h"
#include "Marionel/MarionelCommon/MRNSharedInstance.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/runloop/Timer.h"
#include "kestros/scene/ProcessManager.h"
#include "kestros/scene/SystemService.h"

namespace marionel {

using kestros::Error;
using kestros::plist::Value;

namespace {

std::shared_ptr<MRNAppLaunchPlatform>& platformForTesting() {
    static std::shared_ptr<MRNAppLaunchPlatform> p;
    return p;
}

std::mutex& platformLock() {
    static std::mutex m;
    return m;
}

bool isOpenApplicationError(const std::optional<Error>& error, int64_t code) {
    return error && error->is(kestros::scene::kOpenApplicationErrorDomain, code);
}

std::string describe(const Value& v) { return v.isNull() ? "(null)" : v.description(); }

}  // namespace

MRNGadrelAppLauncher& MRNGadrelAppLauncher::sharedInstance() {
    return MRNSharedInstance<MRNGadrelAppLauncher>::get([] {
        std::shared_ptr<MRNAppLaunchPlatform> platform;
        {
            std::lock_guard l(platformLock());
            platform = platformForTesting();
        }
        return new MRNGadrelAppLauncher(platform ? platform : MRNAppLaunchPlatform::standard());
    });
}

void MRNGadrelAppLauncher::setPlatformForTesting(std::shared_ptr<MRNAppLaunchPlatform> platform) {
    std::lock_guard l(platformLock());
    platformForTesting() = std::move(platform);
}

MRNGadrelAppLauncher::MRNGadrelAppLauncher(std::shared_ptr<MRNAppLaunchPlatform> platform)
    : platform_(std::move(platform)), self_(std::make_shared<MRNGadrelAppLauncher*>(this)) {}

MRNGadrelAppLauncher::~MRNGadrelAppLauncher() = default;

std::string MRNGadrelAppLauncher::mostRecentLaunchedAppIdentifier() const {
    std::lock_guard l(m_);
    return mostRecentLaunchedAppIdentifier_;
}

std::string MRNGadrelAppLauncher::mostRecentLaunchedAppMode() const {
    std::lock_guard l(m_);
    return mostRecentLaunchedAppMode_;
}

bool MRNGadrelAppLauncher::holdsBacklightAssertion() const {
    std::lock_guard l(m_);
    return backlightAssertion_ != nullptr;
}

void MRNGadrelAppLauncher::recordMostRecent(const std::string& identifier, const std::string& mode) {
    std::lock_guard l(m_);
    mostRecentLaunchedAppIdentifier_ = identifier;
    mostRecentLaunchedAppMode_ = mode;
}

void MRNGadrelAppLauncher::launchAppWithIdentifier(const std::string& identifier, const std::string& launchMode,
                                                   std::optional<double> backlightTime, const Value& launchEnv,
                                                   const Value& launchArgs, LaunchCompletion completion) {
    MRNLog(kMRNLogNotice, "launching app with identifier {}, launchMode {}, launchEnv {}, launchArgs {}", identifier,
           launchMode, describe(launchEnv), describe(launchArgs));
    std::weak_ptr<MRNGadrelAppLauncher*> weak = self_;
    // A busy launch service gets one more try, answered straight to the caller.
    LaunchCompletion wrapped = [weak, identifier, launchMode, backlightTime, launchEnv, launchArgs,
                                completion](bool result, std::optional<Error> error) {
        if (error) {
            MRNLog(kMRNLogError, "{} got error {} launching {}", "MRNGadrelAppLauncher::launchAppWithIdentifier",
                   error->description(), identifier);
            if (isOpenApplicationError(error, kestros::scene::kOpenApplicationErrorBusy)) {
                kestros::dispatch::Queue::main()->after(kMRNLaunchRetryDelay, [=] {
                    if (auto self = weak.lock())
                        (*self)->_launchAppWithIdentifier(identifier, launchMode, backlightTime, launchEnv, launchArgs,
                                                          completion);
                });
                return;
            }
        }
        if (completion) completion(result, std::move(error));
    };

    if (platform_->devicePasswordProtected()) {
        if (completion) completion(false, MRNError::errorWithCode(19));
        return;
    }
    if (launchMode != kMRNLaunchModeApp) {
        _launchAppWithIdentifier(identifier, launchMode, backlightTime, launchEnv, launchArgs, std::move(wrapped));
        return;
    }
    platform_->processIdentifierForApplication(identifier, [=](int32_t pid) {
        auto self = weak.lock();
        if (!self) return;
        if (pid <= 0) {
            (*self)->_launchAppWithIdentifier(identifier, launchMode, backlightTime, launchEnv, launchArgs, wrapped);
            return;
        }
        (*self)->_terminateAppWithIdentifier(identifier, std::string(kMRNLaunchModeApp), [=](bool ended) {
            auto self = weak.lock();
            if (!self) return;
            if (!ended) {
                if (completion) completion(false, std::nullopt);
                return;
            }
            (*self)->_launchAppWithIdentifier(identifier, launchMode, backlightTime, launchEnv, launchArgs, wrapped);
        });
    });
}

void MRNGadrelAppLauncher::_launchAppWithIdentifier(const std::string& identifier, const std::string& launchMode,
                                                    std::optional<double> backlightTime, const Value& launchEnv,
                                                    const Value& launchArgs, LaunchCompletion completion) {
    if (!backlightTime)
        turnOnBacklight(0);
    else if (*backlightTime != 0)
        turnOnBacklight(*backlightTime);

    std::weak_ptr<MRNGadrelAppLauncher*> weak = self_;
    if (launchMode == kMRNLaunchModeGlance) {
        platform_->displayGlance(identifier, [weak, identifier, launchMode, completion](bool result,
                                                                                       std::optional<Error> error) {
            if (auto self = weak.lock()) {
                if (result) {
                    (*self)->recordMostRecent(identifier, launchMode);
                    MRNLog(kMRNLogNotice, "showed the glance of {}", identifier);
                } else {
                    MRNLog(kMRNLogError, "could not show the glance of {}: {}", identifier,
                           error ? error->description() : std::string("(null)"));
                }
            }
            if (completion) completion(result, std::move(error));
        });
        return;
    }
    if (launchMode == kMRNLaunchModeComplication) {
        platform_->postSystemNotification(kMRNComplicationReloadNotification);
        platform_->navigateToClock(true, [weak, identifier, launchMode, completion](bool) {
            if (auto self = weak.lock()) (*self)->recordMostRecent(identifier, launchMode);
            if (completion) completion(true, std::nullopt);
        });
        return;
    }
    if (launchMode == kMRNLaunchModeNone) {
        if (completion) completion(true, std::nullopt);
        return;
    }

    kestros::plist::Dictionary environment;
    environment.set(kMRNLaunchedByBrontelKey, "YES");
    if (launchEnv.isDictionary())
        for (const auto& [key, value] : launchEnv.entries()) environment.set(key, value);
    kestros::plist::Dictionary debugOptions;
    debugOptions.set(kestros::scene::kDebugOptionEnvironment, environment.freeze());
    if (launchArgs.isArray() && launchArgs.size() > 0) debugOptions.set(kestros::scene::kDebugOptionArguments, launchArgs);
    kestros::plist::Dictionary options;
    options.set(kestros::scene::kOpenApplicationOptionDebuggingOptions, debugOptions.freeze());
    const auto proxy = platform_->bundleProxyForIdentifier(identifier);
    const uint64_t sequenceNumber = proxy ? proxy->sequenceNumber : 0;
    if (proxy) {
        options.set(kestros::scene::kOpenApplicationOptionBundleSequenceNumber, Value::integer(proxy->sequenceNumber));
        options.set(kestros::scene::kOpenApplicationOptionBundleCacheGUID, proxy->cacheGUID);
    }
    const Value openOptions = options.freeze();
    MRNLog(kMRNLogNotice, "launching app {} with openApplicationOptions {}", identifier, openOptions.description());
    platform_->openApplication(identifier, openOptions, [=](std::optional<Error> error) {
        auto self = weak.lock();
        if (!self) return;
        MRNGadrelAppLauncher& launcher = **self;
        if (isOpenApplicationError(error, kestros::scene::kOpenApplicationErrorBundleUnavailable)) {
            const auto now = launcher.platform_->bundleProxyForIdentifier(identifier);
            if (!now || now->sequenceNumber == sequenceNumber) {
                if (completion) completion(false, MRNError::errorWithCode(21));
                return;
            }
            // The app was registered again meanwhile: try once it has settled.
            kestros::dispatch::Queue::main()->after(kMRNLaunchRetryDelay, [=] {
                if (auto self = weak.lock())
                    (*self)->_launchAppWithIdentifier(identifier, launchMode, backlightTime, launchEnv, launchArgs,
                                                      completion);
            });
            return;
        }
        if (!error) launcher.recordMostRecent(identifier, launchMode);
        if (completion) completion(!error, std::move(error));
    });
}

void MRNGadrelAppLauncher::turnOnBacklight(double seconds) {
    std::weak_ptr<MRNGadrelAppLauncher*> weak = self_;
    uint64_t generation;
    {
        std::lock_guard l(m_);
        generation = ++backlightGeneration_;
    }
    auto assertion = platform_->makeBacklightAssertion(kMRNLaunchBacklightReason, true, true, false,
                                                       seconds == 0 ? kMRNDefaultBacklightSeconds : seconds,
                                                       [weak, generation] {
                                                           auto self = weak.lock();
                                                           if (!self) return;
                                                           MRNGadrelAppLauncher& launcher = **self;
                                                           std::lock_guard l(launcher.m_);
                                                           // A later launch's assertion stays.
                                                           if (launcher.backlightGeneration_ == generation)
                                                               launcher.backlightAssertion_.reset();
                                                       });
    MRNAppLaunchPlatform::Assertion previous;
    {
        std::lock_guard l(m_);
        if (backlightGeneration_ != generation) return;
        previous = std::move(backlightAssertion_);
        backlightAssertion_ = std::move(assertion);
    }
    // The previous one ends here, outside the lock.
}

void MRNGadrelAppLauncher::terminateAppWithIdentifier(const std::string& identifier, TerminateCompletion completion) {
    _terminateAppWithIdentifier(identifier, std::nullopt, std::move(completion));
}

void MRNGadrelAppLauncher::_terminateAppWithIdentifier(const std::string& identifier,
                                                       const std::optional<std::string>& launchModeToTerminate,
                                                       TerminateCompletion completion) {
    std::string mode;
    if (launchModeToTerminate) {
        mode = *launchModeToTerminate;
    } else {
        std::lock_guard l(m_);
        mode = identifier == mostRecentLaunchedAppIdentifier_ ? mostRecentLaunchedAppMode_ : kMRNLaunchModeApp;
        mostRecentLaunchedAppIdentifier_.clear();
        mostRecentLaunchedAppMode_.clear();
    }
    if (mode == kMRNLaunchModeApp) {
        std::weak_ptr<MRNGadrelAppLauncher*> weak = self_;
        platform_->processIdentifierForApplication(identifier, [weak, identifier, completion](int32_t pid) {
            auto self = weak.lock();
            if (!self) return;
            MRNGadrelAppLauncher& launcher = **self;
            if (pid > 0)
                launcher.platform_->terminateApplication(identifier, kestros::scene::kTerminationReasonUserInitiated, false,
                                                         kMRNTerminateDescription);
            if (!completion) return;
            kestros::dispatch::Queue::main()->async([weak, identifier, completion] {
                if (auto self = weak.lock()) (*self)->watchTerminateRequest(identifier, completion);
            });
        });
        return;
    }
    if (mode == kMRNLaunchModeGlance) platform_->dismissGlance(identifier);
    if (completion) completion(true);
}

void MRNGadrelAppLauncher::watchTerminateRequest(const std::string& identifier, TerminateCompletion completion) {
    // The last tick and a late answer of the launch service may both want to answer: once only.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    completion = [answered, completion = std::move(completion)](bool result) {
        if (!answered->exchange(true)) completion(result);
    };
    auto request = std::make_shared<TerminateRequest>(
        TerminateRequest{identifier, std::move(completion), kestros::time::absoluteTime() + kMRNTerminateTimeoutSeconds});
    std::weak_ptr<MRNGadrelAppLauncher*> weak = self_;
    auto timer = kestros::runloop::Timer::create(kMRNTerminatePollInterval, kMRNTerminatePollInterval,
                                                 [weak, request](kestros::runloop::Timer& timer) {
                                                     auto self = weak.lock();
                                                     if (!self) {
                                                         timer.invalidate();
                                                         return;
                                                     }
                                                     (*self)->checkProgressOfTerminateRequest(timer, *request);
                                                 });
    kestros::runloop::RunLoop::main()->addTimer(timer, kestros::runloop::kCommonModes);
}

void MRNGadrelAppLauncher::checkProgressOfTerminateRequest(kestros::runloop::Timer& timer,
                                                           const TerminateRequest& request) {
    if (!timer.isValid()) return;
    if (kestros::time::absoluteTime() > request.expireDate) {
        MRNLog(kMRNLogError, "Failed to terminate app with bundle ID {} after {:.1f} secs. Giving up.", request.identifier,
               kMRNTerminateTimeoutSeconds);
        timer.invalidate();
        if (request.completion) request.completion(false);
        return;
    }
    // The answer may come after later ticks: the first tick that sees the app gone answers.
    auto held = timer.shared_from_this();
    platform_->processIdentifierForApplication(request.identifier, [held, request](int32_t pid) {
        if (pid > 0 || !held->isValid()) return;
        held->invalidate();
        if (request.completion) request.completion(true);
    });
}

void MRNGadrelAppLauncher::getRunningStatusForAppWithIdentifier(const std::string& identifier,
                                                                std::function<void(int32_t)> completion) {
    platform_->processIdentifierForApplication(identifier, [completion](int32_t pid) {
        if (completion) completion(pid);
    });
}

}  // namespace marionel
