// Open-application and open-URL requests of other processes, the launch check and the list of
// launch-suppression assertions.

#include <strings.h>

#include <algorithm>

#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "HandrosSystemShell/Workspace/HDRSHLBackgroundMultitaskingManager.h"
#include "HandrosSystemShell/Workspace/HDRSHLUIDelegate.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspaceLog.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"

namespace scene = kestros::scene;
using kestros::plist::Value;

namespace {

void slog(const std::string& line) { kestros::log::write(kestros::log::kNotice, line); }

bool boolOption(const Value& options, const char* key) {
    const Value* v = options.get(key);
    return v && (v->isNumber() || v->isBool()) && v->truthValue();
}

// Launch images are bundle resources: a name that could leave the bundle is refused.
bool isSafeResourceName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name.find("..") == std::string::npos;
}

// The local notification of a request: an encoded property list that must decode to a
// dictionary; anything else is dropped with a log line (it is the requester's data).
std::optional<Value> localNotificationOption(const Value& options) {
    const Value* v = options.get(scene::kOpenApplicationOptionLocalNotification);
    if (!v) return std::nullopt;
    if (v->isData()) {
        const auto& bytes = v->dataValue();
        auto decoded = kestros::plist::decode(std::span<const uint8_t>(bytes.data(), bytes.size()));
        if (decoded.ok() && decoded->isDictionary()) return *decoded;
    }
    slog("Ignoring a local notification that is not an encoded dictionary.");
    return std::nullopt;
}

// The requesting process as the process manager knows it (an application's bundle identifier).
std::string requesterText(const scene::RequestClient& client) {
    auto p = scene::ProcessManager::sharedInstance().processForPID(client.pid);
    return p ? fmt::format("{} (pid {})", p->bundleIdentifier(), client.pid) : fmt::format("pid {}", client.pid);
}

}  // namespace

bool HDRSHLWorkspace::canLaunchApplication(const HDRSHLApplicationPtr& app, bool background,
                                           const std::optional<std::string>& url, int64_t* error) const {
    auto refuse = [&](int64_t code) {
        if (error) *error = code;
        return false;
    };
    if (background && app && app->appInfo()->infoDictionary.getBool("LDShouldLaunchSuspendedAlways").value_or(false))
        return true;
    if (!background && hasApplicationLaunchSupressionAssertion()) {
        HDRSHLSceneServerWorkspaceLog("Preventing foreground application launch due to held applicationLaunchSupressionAssertions");
        return refuse(7);
    }
    auto d = HDRSHLCurrentUIDelegate();
    if (d && d->hasSetupApp() && app && app->bundleIdentifier() != d->setupApplicationBundleID() && d->isInSetupMode() &&
        !(background && !url) && !app->isLaunchableDuringSetup()) {
        slog(fmt::format("Cannot open URL in {} while running setup.", app->bundleIdentifier()));
        return refuse(7);
    }
    if (!app || willShutDownWhenFinishedTerminating()) return refuse(6);
    if (app->isAnyTerminationAssertionHeld()) {
        slog(fmt::format("Cannot launch {} while a termination assertion is held on it", app->bundleIdentifier()));
        return refuse(6);
    }
    if (app->isUninstalled()) {
        slog(fmt::format("Cannot launch {} because it is being uninstalled", app->bundleIdentifier()));
        return refuse(6);
    }
    if (app->isRestricted()) {
        slog(fmt::format("Attempted to launch restricted application {}", app->presentationIdentifier()));
        return refuse(5);
    }
    if (background && app->suspendingUnsupported()) {
        slog(fmt::format("Attempted to launch application {} suspended, but it declares UIApplicationExitsOnSuspend",
                         app->bundleIdentifier()));
        return refuse(1);
    }
    if (d && d->isPresentationALockVunerability(app, url.value_or(""))) {
        slog(fmt::format("Attempted to activate application {} while device locked", app->bundleIdentifier()));
        return refuse(3);
    }
    return true;
}

void HDRSHLWorkspace::addApplicationLaunchSupressionAssertion(const std::string& identifier) {
    kestros::dispatch::Queue::main()->async([weak = weak_from_this(), identifier] {
        auto self = weak.lock();
        if (!self) return;
        // Counted: an identifier named twice stays until both are given back.
        if (std::find(self->suppressions_.begin(), self->suppressions_.end(), identifier) == self->suppressions_.end())
            self->suppressions_.push_back(identifier);
        ++self->suppressionCounts_[identifier];
        KESTROS_LOG(kestros::log::kInfo, "Application launch suppression {} held ({} held)", identifier,
                    self->suppressions_.size());
    });
}

void HDRSHLWorkspace::removeApplicationLaunchSupressionAssertion(const std::string& identifier) {
    kestros::dispatch::Queue::main()->async([weak = weak_from_this(), identifier] {
        auto self = weak.lock();
        if (!self) return;
        auto it = self->suppressionCounts_.find(identifier);
        if (it != self->suppressionCounts_.end() && --it->second > 0) return;
        if (it != self->suppressionCounts_.end()) self->suppressionCounts_.erase(it);
        std::erase(self->suppressions_, identifier);
        KESTROS_LOG(kestros::log::kInfo, "Application launch suppression {} released ({} held)", identifier,
                    self->suppressions_.size());
        if (self->suppressions_.empty())
            kestros::notify::NotificationCenter::defaultCenter().post(kHDRSHLNotificationApplicationLaunchSuppressionReleased);
    });
}

void HDRSHLWorkspace::systemServiceCanActivateApplication(const std::string& bundleIdentifier, const scene::RequestClient&,
                                                          const Result& result) {
    if (bundleIdentifier.empty()) return result(2);
    auto& m = HDRSHLApplicationsManager::sharedInstance();
    if (!m.applicationWithBundleIdentifier(bundleIdentifier)) return result(4);
    if (m.isApplicationRestricted(bundleIdentifier)) return result(5);
    // The same judgement as a launch in front: an app that could not be opened over the lock is
    // not openable now.
    auto d = HDRSHLCurrentUIDelegate();
    auto app = m.applicationWithBundleIdentifier(bundleIdentifier);
    if (!d || d->isPresentationALockVunerability(app, "")) return result(7);
    result(0);
}

void HDRSHLWorkspace::systemServiceOpenApplication(const std::string& bundleIdentifier, const Value& options,
                                                   const scene::RequestClient& client, const Result& result) {
    HDRSHLSceneServerWorkspaceLog(fmt::format("Open application request for {} from {}", bundleIdentifier, requesterText(client)));
    std::weak_ptr<HDRSHLWorkspace> weak = weak_from_this();
    auto event = scene::WorkspaceEvent::eventWithName(
        fmt::format("OpenApplicationRequest = {}", bundleIdentifier), [weak, bundleIdentifier, options, client, result] {
            if (auto self = weak.lock()) self->_handleOpenApplicationRequest(bundleIdentifier, options, client, result);
        });
    if (boolOption(options, scene::kOpenApplicationOptionActivateSuspended))
        scene::WorkspaceEventQueue::sharedInstance().executeEventNow(event);
    else
        scene::WorkspaceEventQueue::sharedInstance().executeOrAppendEvent(event);
}

void HDRSHLWorkspace::_handleOpenApplicationRequest(const std::string& bundleIdentifier, const Value& options,
                                                    const scene::RequestClient& client, const Result& resultIn) {
    Result result = resultIn ? resultIn : Result([](int64_t) {});
    HDRSHLApplicationPtr app;
    if (!bundleIdentifier.empty()) {
        app = HDRSHLApplicationsManager::sharedInstance().applicationWithBundleIdentifier(bundleIdentifier);
        if (!app) {
            slog(fmt::format("Unknown application display identifier {}.", bundleIdentifier));
            return result(4);
        }
    }
    bool backgroundFetch = false;
    if (auto forEvent = options.getDictionary("__ActivateForEvent"); forEvent && forEvent->get("BackgroundContentFetching"))
        backgroundFetch = true;
    bool suspended = boolOption(options, scene::kOpenApplicationOptionActivateSuspended) || backgroundFetch;
    auto payloadURL = options.getString(scene::kOpenApplicationOptionPayloadURL);
    auto debug = options.getDictionary(scene::kOpenApplicationOptionDebuggingOptions);
    auto launchImage = options.getString(scene::kOpenApplicationOptionLaunchImageName);

    if (launchImage && !isSafeResourceName(*launchImage)) {
        slog(fmt::format("Refusing launch image name \"{}\" for {}: not a resource name.", *launchImage, bundleIdentifier));
        return result(3);
    }
    if (debug && !auditTokenHasEntitlement(client.auditToken.empty() ? auditTokenForPID(client.pid) : client.auditToken,
                                           kHDRSHLLaunchDebuggingEntitlement)) {
        slog(fmt::format("Entitlement {} required to pass debugging options.", kHDRSHLLaunchDebuggingEntitlement));
        return result(3);
    }

    auto d = HDRSHLCurrentUIDelegate();
    bool lockVulnerable = !d || (app && d->isPresentationALockVunerability(app, payloadURL.value_or("")));
    if (d && d->hasSetupApp() && app) {
        auto setup = d->setupApplication();
        bool setupRunning = setup && setup->isRunning();
        if ((d->isInSetupMode() || setupRunning) && !app->isLaunchableDuringSetup() &&
            app->bundleIdentifier() != d->setupApplicationBundleID()) {
            slog("Device setup is not yet complete.");
            return result(7);
        }
    }
    bool debugNext = debug && debug->getBool("__DebugOnNextLaunch").value_or(false);
    bool cancelDebug = debug && debug->getBool("__CancelDebugOnNextLaunch").value_or(false);
    // An application held down by a termination assertion is not activated: the request only
    // sets it up for its next launch, as a debugging request does.
    const bool held = app && app->isAnyTerminationAssertionHeld();
    if (held) slog(fmt::format("Cannot launch {} while a termination assertion is held on it", app->bundleIdentifier()));
    bool setupOnly = false;
    if (debugNext || cancelDebug || held) {
        if (suspended || payloadURL || (debugNext && cancelDebug)) {
            slog("Invalid debugging arguments were passed.");
            return result(2);
        }
        setupOnly = true;
    } else {
        if (!suspended && !shouldAllowAppLaunch()) return result(6);
        if (suspended && app && app->suspendingUnsupported()) {
            slog(fmt::format("Unable to launch {} suspended because this app declares UIApplicationExitsOnSuspend.",
                             bundleIdentifier));
            return result(5);
        }
    }
    if (app && (!app->enabled() || app->isRestricted())) {
        slog(fmt::format("Unable to launch {} because it is disabled or restricted.", bundleIdentifier));
        return result(5);
    }
    if (!setupOnly && !suspended && app && lockVulnerable) {
        slog(fmt::format("{}: Can't launch {} when device is locked, passcode locked or blocked.",
                         "-[HDRSHLWorkspace _handleOpenApplicationRequest:options:origin:withResult:]", bundleIdentifier));
        return result(7);
    }

    HDRSHLActionSet actions;
    std::shared_ptr<HDRSHLBackgroundFetchExternalRequest> fetch;
    if (backgroundFetch && app) {
        fetch = std::make_shared<HDRSHLBackgroundFetchExternalRequest>(bundleIdentifier);
        actions.push_back(fetch->action());
    }
    if (auto payloadOptions = options.getDictionary("__PayloadOptions"))
        if (auto session = payloadOptions->getString("UIApplicationLaunchOptionsURLSessionKey")) {
            auto a = std::make_shared<scene::SceneAction>();
            a->kind = scene::SceneAction::Kind::URLSession;
            a->info = Value(*session);
            actions.push_back(a);
        }
    // A notification the application is launched for; with an action text the application answers
    // when it has handled that action in the background.
    auto actionText = options.getString(kHDRSHLOpenApplicationOptionNotificationAction);
    auto remote = options.getDictionary("__RemoteNotification");
    auto local = localNotificationOption(options);
    auto notificationAction = [&](scene::SceneAction::Kind kind, Value payload) {
        auto a = std::make_shared<scene::SceneAction>();
        a->kind = kind;
        a->info = std::move(payload);
        if (actionText) {
            a->info = Value::dictionary({{"notification", a->info}, {"action", Value(*actionText)}});
            a->response = [bundleIdentifier](int64_t) {
                kestros::notify::NotificationCenter::defaultCenter().post(
                    kHDRSHLApplicationFinishedBackgroundNotificationAction, nullptr,
                    Value::dictionary({{"bundleIdentifier", Value(bundleIdentifier)}}));
            };
        }
        actions.push_back(a);
    };
    if (remote) notificationAction(scene::SceneAction::Kind::RemoteNotification, *remote);
    else if (local) notificationAction(scene::SceneAction::Kind::LocalNotification, *local);
    if (payloadURL) {
        auto a = std::make_shared<scene::SceneAction>();
        a->kind = scene::SceneAction::Kind::OpenURL;
        a->url = *payloadURL;
        actions.push_back(a);
    }

    if (app) {
        app->setObjectForActivationSetting(payloadURL ? std::optional<Value>(Value(*payloadURL)) : std::nullopt,
                                           kHDRSHLActivationSettingURL);
        app->setFlagForActivationSetting(suspended ? kHDRSHLFlagYes : kHDRSHLFlagNo, kHDRSHLActivationSettingSuspended);
        if (debug && !cancelDebug) {
            if (auto v = debug->getArray(scene::kDebugOptionArguments)) app->setObjectForStateSetting(*v, kHDRSHLStateSettingArguments);
            if (auto v = debug->getDictionary(scene::kDebugOptionEnvironment))
                app->setObjectForStateSetting(*v, kHDRSHLStateSettingEnvironment);
            if (auto v = debug->getString(scene::kDebugOptionStandardOutPath))
                app->setObjectForStateSetting(Value(*v), kHDRSHLStateSettingStandardOut);
            if (auto v = debug->getString(scene::kDebugOptionStandardErrorPath))
                app->setObjectForStateSetting(Value(*v), kHDRSHLStateSettingStandardError);
            if (debug->getBool(scene::kDebugOptionWaitForDebugger).value_or(false))
                app->setFlagForStateSetting(kHDRSHLFlagYes, kHDRSHLStateSettingWaitForDebugger);
            if (debug->getBool(scene::kDebugOptionDisableASLR).value_or(false))
                app->setFlagForStateSetting(kHDRSHLFlagYes, kHDRSHLStateSettingDisableASLR);
        }
        if (auto* annotation = options.get(scene::kOpenApplicationOptionPayloadAnnotation))
            app->setObjectForActivationSetting(*annotation, kHDRSHLActivationSettingAnnotation);
        if (auto payloadOptions = options.getDictionary("__PayloadOptions"))
            app->setObjectForActivationSetting(*payloadOptions, kHDRSHLActivationSettingLaunchOptions);
        if (boolOption(options, "kHDRSHLOpenApplicationOptionLaunchIntentBackgroundUtility"))
            app->setFlagForActivationSetting(kHDRSHLFlagYes, 45);
        int64_t reason = boolOption(options, "kHDRSHLOpenApplicationOptionLaunchIntentForegroundComplication") ? 5
                         : suspended                                                                     ? 1001
                                                                                                         : 3;
        app->setObjectForActivationSetting(Value(reason), kHDRSHLActivationSettingReason);
        if (launchImage) app->setObjectForActivationSetting(Value(*launchImage), kHDRSHLActivationSettingLaunchImageName);
        if (cancelDebug) {
            for (auto s : {kHDRSHLStateSettingArguments, kHDRSHLStateSettingEnvironment, kHDRSHLStateSettingStandardOut,
                           kHDRSHLStateSettingStandardError})
                app->setObjectForStateSetting(std::nullopt, s);
            app->setObjectForActivationSetting(std::nullopt, kHDRSHLActivationSettingAnnotation);
            app->setFlagForStateSetting(kHDRSHLFlagNotSet, kHDRSHLStateSettingWaitForDebugger);
            app->setFlagForStateSetting(kHDRSHLFlagNotSet, kHDRSHLStateSettingDisableASLR);
        }
    }

    if (!app) {
        activateShellWithInterruptionResultBlock(false, [result](int64_t code) { result(code); });
        return;
    }
    if (setupOnly) return result(1);
    activateApplicationWithActions(app, actions, [result, fetch](int64_t code) {
        result(code);
        if (fetch) fetch->execute();
    });
}

void HDRSHLWorkspace::systemServiceOpenURL(const std::string& url, const Value& options, const scene::RequestClient& client,
                                           const Result& result) {
    HDRSHLSceneServerWorkspaceLog(fmt::format("Open URL request for {} from {}", url, requesterText(client)));
    std::string bundleIdentifier = options.getString("__TargetBundleIdentifier").value_or("");
    if (bundleIdentifier.empty()) {
        int64_t err = 0;
        if (auto app = applicationForURL(url, false, &err)) bundleIdentifier = app->bundleIdentifier();
    }
    std::weak_ptr<HDRSHLWorkspace> weak = weak_from_this();
    scene::WorkspaceEventQueue::sharedInstance().executeOrAppendEvent(scene::WorkspaceEvent::eventWithName(
        fmt::format("OpenURLRequest = {}", url), [weak, url, bundleIdentifier, options, client, result] {
            if (auto self = weak.lock()) self->_handleOpenURLRequest(url, bundleIdentifier, options, client, result);
        }));
}

void HDRSHLWorkspace::_handleOpenURLRequest(const std::string& url, const std::string& bundleIdentifier, const Value& options,
                                            const scene::RequestClient& client, const Result& resultIn) {
    Result result = resultIn ? resultIn : Result([](int64_t) {});
    auto token = client.auditToken.empty() ? auditTokenForPID(client.pid) : client.auditToken;
    bool sensitive = boolOption(options, "__IsSensitiveURL");
    if (sensitive && !auditTokenHasEntitlement(token, kHDRSHLOpenSensitiveURLEntitlement)) {
        slog(fmt::format("Entitlement {} required to open private URLs.", kHDRSHLOpenSensitiveURLEntitlement));
        return result(3);
    }
    HDRSHLApplicationPtr requester;
    if (auto p = scene::ProcessManager::sharedInstance().processForPID(client.pid))
        requester = applicationForBundleIdentifier(p->bundleIdentifier());
    if (requester) {
        auto fg = foregroundApplications();
        if (std::find(fg.begin(), fg.end(), requester) == fg.end() &&
            !auditTokenHasEntitlement(token, kHDRSHLOpenURLInBackgroundEntitlement)) {
            slog(fmt::format("Entitlement {} required to open URLs while backgrounded.", kHDRSHLOpenURLInBackgroundEntitlement));
            return result(3);
        }
    }
    auto d = HDRSHLCurrentUIDelegate();
    if (d && d->hasLockScreen() && (d->isUILocked() || d->isPasscodeLockedOrBlocked())) {
        HDRSHLWorkspaceLog("Unable to open URLs while locked.");
        return result(7);
    }
    auto target = HDRSHLApplicationsManager::sharedInstance().applicationWithBundleIdentifier(bundleIdentifier);
    if (!target) return result(4);
    target->setObjectForActivationSetting(options.getDictionary("__PayloadOptions"), kHDRSHLActivationSettingLaunchOptions);
    target->setObjectForActivationSetting(options.getDictionary("__PayloadAnnotation"), kHDRSHLActivationSettingAnnotation);
    if (d) {
        d->applicationOpenURL(url, target, requester ? requester->bundleIdentifier() : "", !sensitive, true, true, nullptr,
                              [result](int64_t code) { result(code); });
        return;
    }
    activateApplicationWithResult(target, [result](int64_t code) { result(code); });
}

HDRSHLApplicationPtr HDRSHLWorkspace::applicationForURL(const std::string& url, bool, int64_t* error, std::string* outURL) {
    auto fail = [&](int64_t code) -> HDRSHLApplicationPtr {
        if (error) *error = code;
        return nullptr;
    };
    auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return fail(-2);
    std::string scheme = url.substr(0, colon);
    std::string bundleIdentifier;
    if (strcasecmp(scheme.c_str(), "search") == 0 && url.compare(colon, 3, "://") == 0) {
        auto host = url.substr(colon + 3);
        host = host.substr(0, host.find_first_of("/?#"));
        bundleIdentifier = host;
    }
    if (bundleIdentifier.empty()) {
        auto apps = scene::ApplicationLibrary::sharedInstance().applicationsForURLScheme(scheme);
        if (apps.empty()) return fail(-3);
        bundleIdentifier = apps.front()->bundleIdentifier;
    }
    auto& m = HDRSHLApplicationsManager::sharedInstance();
    auto app = m.applicationWithBundleIdentifier(bundleIdentifier);
    if (!app) return fail(-1);
    if (app->isRestricted()) {
        slog(fmt::format("Unable to launch url {} due to restrictions on {}", url, bundleIdentifier));
        return fail(-4);
    }
    if (error) *error = 0;
    if (outURL) *outURL = url;
    return app;
}
