#include "Marionel/gadrelappd/MRNGadrelAppServer.h"

#include <signal.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "Marionel/Generated/MRNProtoMarionelLKSObject.h"
#include "Marionel/Generated/MRNProtoMarionelPlist.h"
#include "Marionel/MarionelCommon/MRNAppLaunchPlatform.h"
#include "Marionel/MarionelCommon/MRNError.h"
#include "Marionel/MarionelCommon/MRNGadrelAppLauncher.h"
#include "Marionel/MarionelCommon/MRNLKSProtobuf.h"
#include "Marionel/MarionelCommon/MRNLogs.h"
#include "Marionel/MarionelCommon/MRNPowerLog.h"
#include "Marionel/MarionelCommon/MRNProtoSerializer.h"
#include "Marionel/MarionelCommon/MRNTransport.h"
#include "Marionel/MarionelCommon/MRNUtils.h"
#include "Marionel/gadrelappd/MRNGadrelCacheManager.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/dispatch/Source.h"
#include "kestros/log/Log.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/notify/SystemCenter.h"
#include "kestros/plist/Serialization.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/time/Clock.h"
#include "kestros/usernotif/UserNotification.h"
#include "kestros/wallet/PassLibrary.h"

namespace marionel {

using kestros::plist::Value;
namespace kp = kestros::plist;
namespace kn = kestros::notify;

namespace {

std::mutex gSharedMutex;
// The shared server lives as long as the process: never destroyed at exit, after the platform's
// notification centres it observes have gone.
std::shared_ptr<MRNGadrelAppServer>& gShared = *new std::shared_ptr<MRNGadrelAppServer>();
// Registered once per process; NOTIFY_TOKEN_INVALID until then.
int gFirstUnlockToken = kn::NOTIFY_TOKEN_INVALID;
bool gFirstUnlockTokenRegistered = false;

kestros::time::Duration seconds(double s) {
    return std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(s));
}

// As a log line shows a value: a text as it is, anything else in its description.
std::string shown(const Value& v) { return v.isString() ? v.stringValue() : v.description(); }

std::string serverPart(const std::string& localConnectionIdentifier) {
    const auto colon = localConnectionIdentifier.find(':');
    return colon == std::string::npos ? localConnectionIdentifier : localConnectionIdentifier.substr(0, colon);
}

std::string clientPart(const std::string& localConnectionIdentifier) {
    const auto colon = localConnectionIdentifier.rfind(':');
    return colon == std::string::npos ? localConnectionIdentifier : localConnectionIdentifier.substr(colon + 1);
}

Value valueOrNull(const Value& command, std::string_view key) {
    const Value* v = command.get(key);
    return v ? *v : Value();
}

// The launch options whose one value may come from the phone.
constexpr const char* kAllowedLaunchOptions[] = {"-QuillonLanguages", "-QuillonTextDirection", "-QuillonLocale",
                                                 "-NSForceRightToLeftWritingDirection", "-NSDoubleLocalizedStrings"};

constexpr const char* kPermissionNoticeKeys[] = {"MRNUserNotificationLocation",  "MRNUserNotificationAddressBook",
                                                 "MRNUserNotificationCalendar",  "MRNUserNotificationReminders",
                                                 "MRNUserNotificationPhotos",    "MRNUserNotificationMicrophone"};

// The notice's header: the localized format with the app name for its one "%@".
std::string noticeHeader(const std::string& format, const std::string& appName) {
    std::string out = format;
    if (auto at = out.find("%@"); at != std::string::npos) out.replace(at, 2, appName);
    return out;
}

// The wallet's own pass library.
class StandardPassLibrary final : public MRNPassLibraryInterface {
public:
    void addPassData(const kp::Bytes& data,
                     std::function<void(const std::optional<kestros::Error>&, bool)> completion) override {
        kestros::wallet::PassLibrary::sharedInstance().addPassData(data, completion);
    }
};

}  // namespace

std::shared_ptr<MRNPassLibraryInterface> MRNPassLibraryInterface::standard() {
    return std::make_shared<StandardPassLibrary>();
}

// --- Creation --------------------------------------------------------------------------------

MRNGadrelAppServer::MRNGadrelAppServer(Neighbours neighbours) : neighbours_(std::move(neighbours)) {}

MRNGadrelAppServer::~MRNGadrelAppServer() {
    for (auto& stop : stopObserving_) stop();
    if (statusDumpSource_) statusDumpSource_->cancel();
    if (applicationListener_) applicationListener_->invalidate();
    if (applicationManagerListener_) applicationManagerListener_->invalidate();
}

std::shared_ptr<MRNGadrelAppServer> MRNGadrelAppServer::init(Neighbours neighbours) {
    static std::once_flag registered;
    std::call_once(registered, [] { kestros::registerSingletonReset([] { resetForTesting(); }); });
    if (!neighbours.launchPlatform) neighbours.launchPlatform = MRNAppLaunchPlatform::standard();
    if (!neighbours.passLibrary) neighbours.passLibrary = MRNPassLibraryInterface::standard();
    auto server = std::make_shared<MRNGadrelAppServer>(std::move(neighbours));
    server->start();
    return server;
}

std::shared_ptr<MRNGadrelAppServer> MRNGadrelAppServer::sharedAppServer() {
    std::lock_guard l(gSharedMutex);
    return gShared;
}

void MRNGadrelAppServer::resetForTesting() {
    std::shared_ptr<MRNGadrelAppServer> old;
    {
        std::lock_guard l(gSharedMutex);
        old = std::move(gShared);
    }
    if (gFirstUnlockTokenRegistered && kn::notify_is_valid_token(gFirstUnlockToken)) kn::notify_cancel(gFirstUnlockToken);
    gFirstUnlockToken = kn::NOTIFY_TOKEN_INVALID;
    gFirstUnlockTokenRegistered = false;
}

void MRNGadrelAppServer::start() {
    // 1.
    MRNLog(kMRNLogInfo, "******* MRNGadrelAppServer, init started");
    MRNLogs::setupLoggingForDomain(kMRNDaemonDomain);
    // 2.
    if (neighbours_.registry) neighbours_.registry->removeAllStateFromDefaultsIfNeeded();
    // 3.
    setupSignalHandlers();
    // 4.
    MRNLog(kMRNLogDebug, "sUseQPCEventsForAppInstallNotification={}", 1);
    // 5. Both stay suspended until run(); a name another process serves leaves the listener out.
    applicationListener_ = kestros::qpc::ObjectListener::forService(kMRNAppServiceName);
    applicationManagerListener_ = kestros::qpc::ObjectListener::forService(kMRNAppManagerServiceName);
    std::weak_ptr<kestros::qpc::ListenerDelegate> self = std::static_pointer_cast<kestros::qpc::ListenerDelegate>(shared_from_this());
    if (applicationListener_) applicationListener_->setDelegate(self);
    else MRNLog(kMRNLogError, "Could not listen on {}", kMRNAppServiceName);
    if (applicationManagerListener_) applicationManagerListener_->setDelegate(self);
    else MRNLog(kMRNLogError, "Could not listen on {}", kMRNAppManagerServiceName);
    // 6.
    MRNTransport::sharedInstance()->setTransportDelegate(shared_from_this());
    // 7.
    queue_ = kestros::dispatch::Queue::createSerial("com.quillon.gadrelappd.queue");
    lastAppResetDatesAccessQueue_ = kestros::dispatch::Queue::createSerial("com.quillon.gadrelappd.lastAppResetDatesAccess");
    // 8-10.
    observePlatformEvents();
    // 12. Published at once, without the change reaction.
    unlockedSinceBoot_ = true;
    notifyFirstUnlockStatus(true);
    requestFirstUnlockStatus();
    // 13. Straight to the system log.
    if (MRNUtils::isRunningInQ7DemoMode())
        kestros::log::write(kestros::log::kNotice, "Running in Q7 demo mode");
    else if (MRNUtils::isRunningInQ63DemoMode())
        kestros::log::write(kestros::log::kNotice, "Running in Q63 demo mode");
    // 14.
    MRNLog(kMRNLogInfo, "MRNGadrelAppServer - init done");
    std::lock_guard l(gSharedMutex);
    gShared = shared_from_this();
}

void MRNGadrelAppServer::setupSignalHandlers() {
    auto source = kestros::dispatch::SignalSource::create(SIGUSR2, kestros::dispatch::Queue::main());
    if (!source) {
        kestros::log::write(kestros::log::kErr, fmt::format("*** Could not set up signal handler for {}.", SIGUSR2));
        return;
    }
    std::weak_ptr<MRNGadrelAppServer> weak = weak_from_this();
    source->setHandler([weak] {
        if (auto self = weak.lock()) self->dumpStatus();
    });
    // The source takes the signal over from its default disposition (ending the process).
    source->resume();
    statusDumpSource_ = std::move(source);
}

void MRNGadrelAppServer::observePlatformEvents() {
    std::weak_ptr<MRNGadrelAppServer> weak = weak_from_this();
    auto main = kestros::dispatch::Queue::main();
    // App registration events of the workspace.
    for (const char* name : {kMRNApplicationRegisteredEvent, kMRNApplicationUnregisteredEvent}) {
        auto token = kn::DistributedCenter::defaultCenter().addObserver(
            name, std::nullopt, main, [weak](const kn::DistributedNotification& n) {
                auto self = weak.lock();
                if (!self) return;
                self->handleApplicationRegistrationEvent(
                    n.name, n.userInfo.isNull() ? Value::dictionary({}) : Value::dictionary({{"UserInfo", n.userInfo}}));
            });
        if (token) stopObserving_.push_back([t = *token] { kn::DistributedCenter::defaultCenter().removeObserver(t); });
        else MRNLog(kMRNLogError, "Could not observe {}: {}", name, token.error().description());
    }
    // Named notifications on the main queue.
    auto observeNamed = [&](const char* name, std::function<void(MRNGadrelAppServer&)> handler) {
        int token = kn::NOTIFY_TOKEN_INVALID;
        const uint32_t status = kn::notify_register_dispatch(name, &token, main, [weak, handler](int) {
            if (auto self = weak.lock()) handler(*self);
        });
        if (status != 0) {
            MRNLog(kMRNLogError, "notify_register_dispatch failed for {} with error={}", name, status);
            return;
        }
        stopObserving_.push_back([token] { kn::notify_cancel(token); });
    };
    observeNamed(kMRNComplicationSettingsChangedNotification, [](MRNGadrelAppServer& s) {
        s.postComplicationVendorsDidChange("due to settings change", "_handleComplicationSettingsChangeNotification");
    });
    observeNamed(kMRNLanguageChangedNotification, [](MRNGadrelAppServer& s) {
        s.postComplicationVendorsDidChange("due to language change", "_handleLangueChangedNotification");
    });
    if (!MRNUtils::ferrolinIsInChargeOfInstallations()) {
        // The handlers hold the server only weakly.
        observeNamed(kMRNProfileInstalledNotification, [](MRNGadrelAppServer& s) { s.refreshProfiles(); });
        observeNamed(kMRNProfileRemovedNotification, [](MRNGadrelAppServer& s) { s.refreshProfiles(); });
        if (neighbours_.registry) neighbours_.registry->updateMarionelPersistentDomain();
        refreshProfiles();
    } else {
        observeNamed(kMRNFerrolinApplicationsUpdatedNotification, [](MRNGadrelAppServer& s) {
            if (s.neighbours_.registry) s.neighbours_.registry->vantleKitApplicationsChangedExternally();
            s.postComplicationVendorsDidChange("due to the set of installed applications changing",
                                               "_handleFerrolinApplicationsChangedNotificaiton");
        });
    }
}

void MRNGadrelAppServer::postComplicationVendorsDidChange(const char* reason, const char* handler) {
    // Complication clients live in other processes.
    kn::SystemCenter::shared().post(kMRNComplicationVendorsDidChangeNotification);
    MRNLog(kMRNLogInfo, "{} {} posted MRNComplicationVendorsDidChangeNotification {}", "NativeComplications", handler, reason);
}

void MRNGadrelAppServer::resumeListeners() {
    if (applicationListener_) applicationListener_->resume();
    if (applicationManagerListener_) applicationManagerListener_->resume();
}

void MRNGadrelAppServer::run() {
    resumeListeners();
    for (;;) kestros::runloop::RunLoop::main()->run();
}

// --- Services --------------------------------------------------------------------------------

// --- Transport delegate ----------------------------------------------------------------------

bool MRNGadrelAppServer::unlockedSinceBoot() {
    std::lock_guard l(capabilitiesMutex_);
    return unlockedSinceBoot_;
}

unsigned MRNGadrelAppServer::answeredOperations() const {
    return kMRNTransportAnswersIncomingData | kMRNTransportAnswersLogDataSent | kMRNTransportAnswersIncomingProtobuf |
           kMRNTransportAnswersDidReceiveSecureData;
}

void MRNGadrelAppServer::logDataSent(uint32_t bytes, const std::string&) {
    // Timing test: the time and size of the first send after a reset.
    std::lock_guard l(timingMutex_);
    if (timingTestLKSSendTime_ == 0) {
        timingTestLKSSendTime_ = kestros::time::absoluteTime();
        timingTestLKSSendSize_ = bytes;
    }
}

void MRNGadrelAppServer::didReceiveSecureData() {
    if (!askedOnFirstSecureData_) {
        askedOnFirstSecureData_ = true;
        bool none;
        {
            std::lock_guard l(capabilitiesMutex_);
            none = !companionCapabilities_;
        }
        if (none) requestFirstUnlockStatus();
    }
    if (!unlockedSinceBoot()) {
        setUnlockedSinceBoot(true);
        notifyFirstUnlockStatus(true);
    }
}

void MRNGadrelAppServer::writePowerLogEvent(const Value& command, size_t length) {
    MRNPowerLog::sharedInstance()->logEvent(Value::dictionary({{"action", "incomingData"},
                                                               {"application", appBundleIDFromPlist(command)},
                                                               {"length", uint32_t(length)}}),
                                            kMRNPowerLogTransportEventName);
}

std::string MRNGadrelAppServer::appBundleIDFromPlist(const Value& command) {
    return command.getString("i").value_or(kMRNAppServiceName);
}

void MRNGadrelAppServer::incomingData(const kp::Bytes& data) {
    auto decoded = kp::decode(data);
    if (!decoded) {
        MRNLog(kMRNLogError, "Error - could not deserialize data ({})", decoded.error().description());
        return;
    }
    writePowerLogEvent(*decoded, data.size());
    handleIncomingPlist(*decoded);
}

void MRNGadrelAppServer::incomingProtobuf(const kestros::lks::Protobuf& protobuf) {
    kestros::metrics::tracePoint(0x2BC3001C);
    auto object = MRNProtoMarionelLKSObject::fromData(protobuf.data);
    if (!object) {
        MRNLog(kMRNLogError, "{}, Error - could not decode the envelope of {} bytes", "incomingProtobuf", protobuf.data.size());
        return;
    }
    switch (object->type()) {
        case kMRNLKSObjectTypePlist: handleIncomingProtoPlist(*object); break;
        case kMRNLKSObjectTypeCacheMessage:
            MRNGadrelCacheManager::sharedInstance().processCacheMessageData(object->objectData(), object->receiver());
            break;
        default: break;
    }
}

void MRNGadrelAppServer::handleIncomingProtoPlist(const MRNProtoMarionelLKSObject& object) {
    auto list = MRNProtoMarionelPlist::fromData(object.objectData());
    if (!list) {
        MRNLog(kMRNLogError, "{}, Error - could not initialize protoPlist", __func__);
        return;
    }
    const Value command = MRNProtoSerializer::dictionaryWithMRNPlist(&*list);
    if (!command.isDictionary()) {
        MRNLog(kMRNLogError, "{}, Error - could not deserialize protoPlist", __func__);
        return;
    }
    writePowerLogEvent(command, object.objectData().size());
    handleIncomingPlist(command);
}

// --- Dispatch --------------------------------------------------------------------------------

void MRNGadrelAppServer::handleIncomingPlist(const Value& command) {
    MRNLog(kMRNLogDebug, "{}", logDictionary(command));
    if (!command.isDictionary()) {
        MRNLog(kMRNLogError, "{}, Error - a command that is not a dictionary; dropped", __func__);
        return;
    }
    const std::string c = command.getString("c").value_or("");
    auto arg = [&](std::string_view key) { return valueOrNull(command, key); };
    auto registry = neighbours_.registry;
    auto installer = neighbours_.installer;
    // A missing component: the command cannot run here, and the phone hears nothing of it.
    auto missing = [&](const char* what) { MRNLog(kMRNLogError, "No {} for command \"{}\"; dropped", what, c); };
    auto reply = [&](const char* name, std::initializer_list<kp::Entry> extra) {
        std::vector<kp::Entry> entries{{"c", name}, {"tid", arg("tid")}};
        entries.insert(entries.end(), extra.begin(), extra.end());
        return Value::dictionary(std::move(entries));
    };

    if (c.empty()) {
        saveReceiveTime(arg("i"), arg("ci"));
        sendData(arg("d"), arg("i"), arg("ci"));
        return;
    }
    // Rows that do nothing while the app-install conduit is in charge: comparison goes on, and
    // none of the later names matches them.
    const bool gated = MRNUtils::ferrolinIsInChargeOfInstallations();
    if (c == "ds") return notifyClientsCompanionDaemonRestarted();
    if (c == "et") return notifyClientsExtensionTerminated(command.getString("i"));
    if (c == "uIC")
        return extensionWithIdentifierGotUnknownInterfaceController(command.getString("i"), command.getString("IC"));
    if (c == "++") return applicationInstalledHandler(arg("aik"));
    if (c == "+") return installer ? installer->installApplication(command) : missing("installer");
    if (c == "-" && !gated) return registry ? registry->removeApplication(arg("i"), arg("ii")) : missing("registry");
    if (c == "-=") return installer ? installer->resetApplicationToPlaceholder(arg("i"), arg("ii")) : missing("installer");
    if (c == "==") return installer ? installer->removePlaceholder(arg("i"), arg("ii")) : missing("installer");
    if (c == "lg") return launchApplication(arg("gi"), arg("tid"), arg("lgbl"), arg("lm"), arg("xle"), arg("xla"));
    if (c == "kg") return terminateApplication(arg("gi"), arg("tid"));
    if (c == "gs") return getApplicationRunningStatus(arg("gi"), arg("tid"));
    if (c == "ipc" && !gated) {
        if (!registry) return missing("registry");
        // The error is the registry's to log; the phone gets only the flag.
        std::optional<kestros::Error> error;
        const bool ok = registry->installProfile(command, &error);
        return sendPlist(reply("ipc", {{"d", ok}}), MRNTransportSecurityTypePreferSecure);
    }
    if (c == "rpc" && !gated) {
        if (!registry) return missing("registry");
        std::optional<kestros::Error> error;
        const bool ok = registry->removeProfile(command, &error);
        return sendPlist(reply("rpc", {{"d", ok}}), MRNTransportSecurityTypePreferSecure);
    }
    if (c == "fpi" && !gated) {
        if (!registry) return missing("registry");
        const Value result = registry->fetchProfilesWithID(command);
        return sendPlist(result.isNull() ? reply("fpi", {}) : reply("fpi", {{"d", result}}),
                         MRNTransportSecurityTypePreferSecure);
    }
    if (c == "uap") {
        if (!registry) return missing("registry");
        registry->updatePreferencesForApplicationWithIdentifier(arg("i"), arg("apd"));
        return sendPlist(reply("uap", {}), MRNTransportSecurityTypePreferSecure);
    }
    if (c == "fpc" && !gated) {
        if (!registry) return missing("registry");
        const Value list = registry->fetchProfiles();
        return sendPlist(list.isNull() ? reply("fpc", {}) : reply("fpc", {{"d", list}}),
                         MRNTransportSecurityTypePreferSecure);
    }
    if (c == "sa") return syncApplications();
    if (c == "cmsg") {
        // The cache manager decides what missing or odd arguments mean.
        return MRNGadrelCacheManager::sharedInstance().processCacheMessageData(arg("d"), arg("i"));
    }
    if (c == "pd") return handlePhoneFirstUnlockAnswer(command);
    if (c == "ns") return showPermissionNotice(arg("nt"), arg("n"));
    if (c == "nh") return hidePermissionNotice();
    if (c == "sim") return registry ? registry->updateMelodelMetadata(arg("imd"), arg("i")) : missing("registry");
}

// --- Handlers --------------------------------------------------------------------------------

void MRNGadrelAppServer::notifyClientsCompanionDaemonRestarted() {
    MRNLog(kMRNLogNotice, "{} Companion daemon restarted - resetting gadrel apps", __func__);
    std::weak_ptr<MRNGadrelAppServer> weak = weak_from_this();
    kestros::dispatch::Queue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        for (const auto& [key, connection] : self->localConnections_)
            if (connection) connection->companionDaemonDidRestart();
    });
}

void MRNGadrelAppServer::notifyClientsExtensionTerminated(const std::optional<std::string>& identifier) {
    MRNLog(kMRNLogNotice, "{} Companion app extension died - killing gadrel app {}", __func__, identifier.value_or("(null)"));
    if (!identifier) return;
    std::weak_ptr<MRNGadrelAppServer> weak = weak_from_this();
    kestros::dispatch::Queue::main()->async([weak, app = *identifier] {
        auto self = weak.lock();
        if (!self) return;
        const double now = kestros::time::absoluteTime();
        if (auto it = self->lastExtensionTerminatedDates_.find(app);
            it != self->lastExtensionTerminatedDates_.end() && now - it->second < kMRNExtensionTerminatedIgnoreSeconds) {
            MRNLog(kMRNLogWarning, "received notification of extension {} terminated less than 1.0 secs ago. ignoring", app);
            return;
        }
        self->lastExtensionTerminatedDates_[app] = now;
        auto platform = self->neighbours_.launchPlatform;
        for (const auto& [key, connection] : self->localConnections_) {
            if (serverPart(key) != app || !connection) continue;
            connection->extensionDidTerminate();
            platform->processIdentifierForApplication(app, [platform, app](int32_t pid) {
                if (pid >= 1) platform->terminateApplication(app, 1, false, "Extension terminated - killing gadrel apps");
            });
        }
    });
}

void MRNGadrelAppServer::extensionWithIdentifierGotUnknownInterfaceController(
    const std::optional<std::string>& identifier, const std::optional<std::string>& controllerIdentifier) {
    // Without an app identifier no connection is the addressee.
    if (!identifier) return;
    MRNUtils::dispatchSyncToMainThread([&] {
        for (const auto& [key, connection] : localConnections_)
            if (serverPart(key) == *identifier && connection)
                connection->extensionGotUnknownControllerID(controllerIdentifier);
    });
}

void MRNGadrelAppServer::applicationInstalledHandler(const Value& offer) {
    auto registry = neighbours_.registry;
    if (!registry) return MRNLog(kMRNLogError, "No registry for an install offer; dropped");
    const std::string identifier = offer.getString("i").value_or("");
    std::weak_ptr<MRNGadrelAppServer> weak = weak_from_this();
    registry->fetchInstalledApplicationsWithCompletion([weak, offer, identifier](const Value& installed) {
        auto self = weak.lock();
        if (!self) return;
        if (installed.isDictionary() && installed.contains(identifier)) {
            MRNLog(kMRNLogDebug, "applicationInstalledHandler, app already installed, updating without prompt: {}", identifier);
            self->sendPlist(Value::dictionary({{"c", "+"}, {"d", offer}}), MRNTransportSecurityTypePreferSecure);
            return;
        }
        MRNLog(kMRNLogDebug, "applicationInstalledHandler, new app, prompt: {}", identifier);
        auto installer = self->neighbours_.installer;
        if (!installer) return MRNLog(kMRNLogError, "No installer to ask the wearer about {}; dropped", identifier);
        installer->promptUserWantsApplicationInstalled(valueOrNull(offer, "MRNContainerAppLocalizedName"),
                                                       [weak, offer](bool accepted) {
                                                           kestros::dispatch::Queue::main()->async([weak, offer, accepted] {
                                                               auto s = weak.lock();
                                                               if (!s) return;
                                                               s->sendPlist(Value::dictionary({{"c", accepted ? "+" : "--"}, {"aik", offer}}),
                                                                            MRNTransportSecurityTypePreferSecure);
                                                           });
                                                       });
    });
}

Value MRNGadrelAppServer::filteredLaunchEnvironment(const Value&) {
    // No environment entry of the phone's is allowed through.
    return Value::dictionary({});
}

Value MRNGadrelAppServer::filteredLaunchArguments(const Value& arguments) {
    std::vector<Value> kept;
    bool takesValue = false;
    for (const auto& a : arguments.elements()) {
        if (takesValue) {
            kept.push_back(a);
            takesValue = false;
        } else if (a.isString() && std::find_if(std::begin(kAllowedLaunchOptions), std::end(kAllowedLaunchOptions),
                                                [&](const char* o) { return a.stringValue() == o; }) !=
                                       std::end(kAllowedLaunchOptions)) {
            kept.push_back(a);
            takesValue = true;
        }
    }
    return Value::array(std::move(kept));
}

MRNGadrelAppLauncher& MRNGadrelAppServer::launcher() { return MRNGadrelAppLauncher::sharedInstance(); }

void MRNGadrelAppServer::launchApplication(const Value& identifier, const Value& transactionID, const Value& backlightTime,
                                           const Value& launchMode, const Value& launchEnv, const Value& launchArgs) {
    const Value env = filteredLaunchEnvironment(launchEnv);
    const Value args = filteredLaunchArguments(launchArgs);
    const std::string app = identifier.isString() ? identifier.stringValue() : std::string();
    std::optional<double> backlight;
    if (backlightTime.isNumber()) backlight = backlightTime.asDouble();
    std::weak_ptr<MRNGadrelAppServer> weak = weak_from_this();
    launcher().launchAppWithIdentifier(
        app, launchMode.isString() ? launchMode.stringValue() : std::string(), backlight, env, args,
        [weak, app, transactionID, env, args](bool success, std::optional<kestros::Error> error) {
            auto self = weak.lock();
            if (!self) return;
            std::vector<kp::Entry> reply{{"c", "lg"}, {"tid", transactionID}};
            if (success) {
                MRNLog(kMRNLogDebug, "Successfully launched app with identifier {}", app);
                if (self->neighbours_.plugInManager) self->neighbours_.plugInManager->appRemoteLaunchWithIdentifier(app, env, args);
            } else {
                const std::string text = error ? error->description() : std::string("(null)");
                MRNLog(kMRNLogError, "Failed to launch app with identifier {}. Got error {}", app, text);
                // The error as the phone can read it: its domain, code and description.
                reply.emplace_back("d", error ? Value::dictionary({{"domain", error->domain()},
                                                                   {"code", error->code()},
                                                                   {"description", error->description()}})
                                              : Value::dictionary({}));
            }
            self->sendPlist(Value::dictionary(std::move(reply)), MRNTransportSecurityTypePreferSecure);
        });
}

void MRNGadrelAppServer::terminateApplication(const Value& identifier, const Value& transactionID) {
    const std::string app = identifier.isString() ? identifier.stringValue() : std::string();
    std::weak_ptr<MRNGadrelAppServer> weak = weak_from_this();
    launcher().terminateAppWithIdentifier(app, [weak, app, transactionID](bool success) {
        auto self = weak.lock();
        if (!self) return;
        if (success) {
            MRNLog(kMRNLogDebug, "Successfully terminated app with identifier {}", app);
            if (self->neighbours_.plugInManager) self->neighbours_.plugInManager->appRemoteTerminateWithIdentifier(app);
        } else {
            MRNLog(kMRNLogError, "Failed to terminate app with identifier {}", app);
        }
        self->sendPlist(Value::dictionary({{"c", "kg"}, {"tid", transactionID}, {"d", success}}),
                        MRNTransportSecurityTypePreferSecure);
    });
}

void MRNGadrelAppServer::getApplicationRunningStatus(const Value& identifier, const Value& transactionID) {
    const std::string app = identifier.isString() ? identifier.stringValue() : std::string();
    std::weak_ptr<MRNGadrelAppServer> weak = weak_from_this();
    // The launcher answers the app's process identifier: running when it is 1 or more.
    launcher().getRunningStatusForAppWithIdentifier(app, [weak, transactionID](int32_t pid) {
        auto self = weak.lock();
        if (!self) return;
        const bool running = pid >= 1;
        MRNLog(kMRNLogDebug, "app with identifier is running status = {}", int(running));
        self->sendPlist(Value::dictionary({{"c", "gs"}, {"tid", transactionID}, {"d", running}}),
                        MRNTransportSecurityTypePreferSecure);
    });
}

void MRNGadrelAppServer::syncApplications() {
    auto registry = neighbours_.registry;
    if (!registry) return MRNLog(kMRNLogError, "No registry for command \"sa\"; dropped");
    std::weak_ptr<MRNGadrelAppServer> weak = weak_from_this();
    registry->fetchInstalledApplicationsWithCompletion([weak](const Value& installed) {
        if (auto self = weak.lock())
            self->sendPlist(Value::dictionary({{"c", "sa"}, {"d", installed}}), MRNTransportSecurityTypeSecure);
    });
}

void MRNGadrelAppServer::handlePhoneFirstUnlockAnswer(const Value& command) {
    const Value* pl = command.get("pl");
    const bool unlocked = pl && pl->truthValue();
    {
        std::lock_guard l(capabilitiesMutex_);
        const bool wasNone = !companionCapabilities_;
        companionCapabilities_ = Value::dictionary({});
        if (wasNone) {
            capabilitiesSet_.notify_all();
            if (companionCapabilitiesSema_) companionCapabilitiesSema_->signal();
        }
    }
    setUnlockedSinceBoot(unlocked);
    notifyFirstUnlockStatus(unlocked);
}

std::optional<Value> MRNGadrelAppServer::companionCapabilities(double timeoutSeconds) {
    std::unique_lock l(capabilitiesMutex_);
    capabilitiesSet_.wait_for(l, std::chrono::duration<double>(timeoutSeconds), [&] { return companionCapabilities_.has_value(); });
    return companionCapabilities_;
}

void MRNGadrelAppServer::showPermissionNotice(const Value& type, const Value& name) {
    if (!type.isNumber()) return;
    const int64_t t = type.asInt64();
    if (t < 0 || t > 5) return;
    const std::string format = MRNUtils::localizedStringForSystemLanguage(kPermissionNoticeKeys[t], kMRNPermissionNoticeBundlePath);
    const std::string header = noticeHeader(format, name.isString() ? name.stringValue() : std::string());
    const Value contents = Value::dictionary({{kestros::usernotif::kAlertHeaderKey, header}});
    // The platform's notices cannot change in place: an update puts the new text up instead of
    // the old one.
    if (permissionNotice_) kestros::usernotif::cancel(permissionNotice_);
    int32_t error = 0;
    permissionNotice_ = kestros::usernotif::create(kMRNPermissionNoticeTimeout, kestros::usernotif::kPlainAlertLevel, contents, &error);
    if (!permissionNotice_) {
        MRNLog(kMRNLogError, "Could not show the permission notice (error {})", error);
        return;
    }
    // It goes by itself after its time-out: forget it then, unless a later one took its place.
    const uint64_t generation = ++permissionNoticeGeneration_;
    std::weak_ptr<MRNGadrelAppServer> weak = weak_from_this();
    kestros::dispatch::Queue::main()->after(seconds(kMRNPermissionNoticeTimeout), [weak, generation] {
        auto self = weak.lock();
        if (self && self->permissionNoticeGeneration_ == generation) self->permissionNotice_.reset();
    });
}

void MRNGadrelAppServer::hidePermissionNotice() {
    if (!permissionNotice_) return;
    kestros::usernotif::cancel(permissionNotice_);
    permissionNotice_.reset();
    ++permissionNoticeGeneration_;
}

std::string MRNGadrelAppServer::permissionNoticeHeaderForTesting() const {
    if (!permissionNotice_) return {};
    return permissionNotice_->contents().getString(kestros::usernotif::kAlertHeaderKey).value_or("");
}

// --- First unlock ----------------------------------------------------------------------------

void MRNGadrelAppServer::setUnlockedSinceBoot(bool unlocked) {
    {
        std::lock_guard l(capabilitiesMutex_);
        if (unlockedSinceBoot_ == unlocked) return;
        unlockedSinceBoot_ = unlocked;
    }
    // The apps start over with the new state.
    notifyClientsCompanionDaemonRestarted();
}

void MRNGadrelAppServer::notifyFirstUnlockStatus(bool unlocked) {
    MRNLog(kMRNLogInfo, "unlocked={}", int(unlocked));
    if (!gFirstUnlockTokenRegistered) {
        gFirstUnlockTokenRegistered = true;
        const uint32_t status = kn::notify_register_check(kMRNFirstUnlockNotification, &gFirstUnlockToken);
        if (status != 0 || !kn::notify_is_valid_token(gFirstUnlockToken))
            MRNLog(kMRNLogError, "notify_register_check failed with error={} token={}", status, gFirstUnlockToken);
    }
    if (uint32_t status = kn::notify_set_state(gFirstUnlockToken, unlocked ? 1 : 0); status != 0)
        MRNLog(kMRNLogError, "notify_set_state failed with error={} token={}", status, gFirstUnlockToken);
    if (uint32_t status = kn::notify_post(kMRNFirstUnlockNotification); status != 0)
        MRNLog(kMRNLogError, "notify_post failed with error={} token={}", status, gFirstUnlockToken);
    notifyComplicationFirstUnlockChanged(unlocked);
    if (unlocked && !migratedMetadata_) {
        migratedMetadata_ = true;
        if (neighbours_.registry) neighbours_.registry->migrateNecessaryMelodelMetadataFromCompanion();
    }
}

void MRNGadrelAppServer::notifyComplicationFirstUnlockChanged(bool unlocked) {
    MRNLog(kMRNLogDebug, "unlocked={}", int(unlocked));
    const Value message = Value::dictionary({{"cu", unlocked}});
    const MRNProtoMarionelPlist list = MRNProtoSerializer::mrnPlistWithDictionary(message);
    const auto bytes = list.data();
    for (const auto& [key, connection] : localConnections_) {
        if (!connection) {
            MRNLog(kMRNLogError, "Error: Missing NSQPCConnection for key {}", key);
            continue;
        }
        if (bytes.empty()) {
            MRNLog(kMRNLogError, "Error: [MRNProtoSerializer mrnPlistWithDictionary] returned nil for NSDictionary {}",
                   message.description());
            continue;
        }
        connection->receiveData(kp::Bytes(bytes.begin(), bytes.end()));
    }
}

void MRNGadrelAppServer::requestFirstUnlockStatus() {
    MRNLog(kMRNLogInfo, "requestFirstUnlockStatus");
    sendPlist(Value::dictionary({{"c", "pr"}}), MRNTransportSecurityTypePreferSecure);
}

// --- Profiles --------------------------------------------------------------------------------

void MRNGadrelAppServer::refreshProfiles() {
    auto registry = neighbours_.registry;
    if (!registry) return;
    std::weak_ptr<MRNGadrelAppServer> weak = weak_from_this();
    queue_->async([weak, registry] {
        registry->updateProfilesWithCompletion([weak](const Value& installed, const Value& removed) {
            if (auto self = weak.lock()) self->notifyProvisioningProfilesChanged(installed, removed);
        });
    });
}

void MRNGadrelAppServer::notifyProvisioningProfilesChanged(const Value& installed, const Value& removed) {
    MRNLog(kMRNLogNotice, "{}", __func__);
    if (installed.size() + removed.size() == 0) return;
    sendPlist(Value::dictionary({{"c", "pcc"},
                                 {"pdk", Value::dictionary({{"removed", removed.isNull() ? Value::array({}) : removed},
                                                            {"installed", installed.isNull() ? Value::array({}) : installed}})}}),
              MRNTransportSecurityTypePreferSecure);
}

// --- Sends -----------------------------------------------------------------------------------

void MRNGadrelAppServer::sendPlist(const Value& command, MRNTransportSecurityType securityType) {
    MRNLog(kMRNLogDebug, "{}", logDictionary(command));
    const MRNProtoMarionelPlist list = MRNProtoSerializer::mrnPlistWithDictionary(command);
    if (command.size() > 0 && list.data().empty()) {
        MRNLog(kMRNLogError, "sendPlist, mrnPlistWithDictionary failed");
        return;
    }
    sendMRNPlist(list, command.getString("i"), securityType);
}

void MRNGadrelAppServer::sendMRNPlist(const MRNProtoMarionelPlist& plist, const std::optional<std::string>& receiver,
                                      MRNTransportSecurityType securityType) {
    kestros::metrics::tracePoint(0x2BC30018);
    auto envelope = MRNLKSProtobuf::protobufWithMRNPlist(&plist, receiver.value_or(""));
    if (!envelope) return;
    std::weak_ptr<MRNGadrelAppServer> weak = weak_from_this();
    MRNTransport::sharedInstance()->sendProtobuf(*envelope, receiver, kMRNServerSendTimeOut, securityType,
                                                 [weak, receiver](const MRNTransportResult& result) {
                                                     if (auto self = weak.lock()) self->handleSendResult(result.error, receiver);
                                                 });
}

void MRNGadrelAppServer::handleSendResult(const std::optional<kestros::Error>& error,
                                          const std::optional<std::string>& receiver) {
    bool succeeded = !error || error->code() == 0;
    if (error && error->domain() == kMRNErrorDomain) {
        // The transport's own refusals (no data 10, no room 14, no usable service 16) sent
        // nothing: neither a success nor the app's failure.
        if (error->code() == 10 || error->code() == 14 || error->code() == 16) {
            MRNLog(kMRNLogError, "send to {} not made: {}", receiver.value_or("(null)"), error->description());
            return;
        }
        MRNLog(kMRNLogDebug, "Got VantleKit error {}", error->description());
        succeeded = true;
    }
    if (succeeded) {
        clearLastResetDateForApp(receiver);
        if (receiver) clearDateOfFirstContinuousSendError(*receiver);
        return;
    }
    MRNLog(kMRNLogError, "got error {} for receiver {}", error->description(), receiver.value_or("(null)"));
    if (!receiver) return;
    const std::string app = *receiver;
    auto platform = neighbours_.launchPlatform;
    auto killApp = [platform, app](const std::string& text, bool logIt) {
        platform->processIdentifierForApplication(app, [platform, app, text, logIt](int32_t pid) {
            if (pid < 1) return;
            if (logIt) MRNLog(kMRNLogError, "{}", text);
            platform->terminateApplication(app, 1, false, text);
        });
    };
    if (error->domain() == kestros::lks::kLKSErrorDomain && error->code() == kMRNLKSErrorIncompatibleDestinationVersion) {
        clearDateOfFirstContinuousSendError(app);
        const std::string text =
            fmt::format("Got LKSErrorTypeIncompatibleDestinationVersion error {}. Killing {}", error->description(), app);
        MRNLog(kMRNLogError, "{}", text);
        killApp(text, false);
        return;
    }
    auto registry = neighbours_.registry;
    const auto isKitApp = [&] { return registry && registry->appWithIdentifierIsKnownVantleKitApp(app); };
    bool kill = false;
    if (MRNUtils::isRunningInQ7DemoMode()) {
        kill = isKitApp();
    } else {
        const double now = kestros::time::absoluteTime();
        std::lock_guard l(sendErrorMutex_);
        auto it = datesOfFirstContinuousSendError_.find(app);
        if (it != datesOfFirstContinuousSendError_.end())
            kill = now - it->second > kMRNContinuousSendErrorKillSeconds && isKitApp();
        else
            datesOfFirstContinuousSendError_[app] = now;
    }
    if (kill) {
        clearDateOfFirstContinuousSendError(app);
        killApp(fmt::format("Got continous send errors for more than {:1.0f} secs. Killing {}",
                            kMRNContinuousSendErrorKillSeconds, app),
                true);
        return;
    }
    if (shouldResetAppOnError(app)) {
        MRNLog(kMRNLogError,
               "sendMRNPlist failed and it's been more than {:1.0f} seconds since the last reset of {}, so resetting app "
               "contents",
               kMRNAppResetIntervalSeconds, app);
        restartAppContents(app);
    } else {
        MRNLog(kMRNLogError,
               "sendMRNPlist failed, but it's been less than {:1.0f} seconds since the last reset of {}, so just dropping "
               "the failure",
               kMRNAppResetIntervalSeconds, app);
    }
}

void MRNGadrelAppServer::restartAppContents(const std::string& app) {
    setLastResetDateForApp(app);
    std::weak_ptr<MRNGadrelAppServer> weak = weak_from_this();
    kestros::dispatch::Queue::main()->async([weak, app] {
        auto self = weak.lock();
        if (!self) return;
        for (const auto& [key, connection] : self->localConnections_)
            if (serverPart(key) == app && connection) connection->companionDaemonDidRestart();
    });
}

void MRNGadrelAppServer::setLastResetDateForApp(const std::optional<std::string>& app) {
    if (!app) return;
    std::weak_ptr<MRNGadrelAppServer> weak = weak_from_this();
    lastAppResetDatesAccessQueue_->async([weak, app = *app, now = kestros::time::absoluteTime()] {
        if (auto self = weak.lock()) self->lastAppResetDates_[app] = now;
    });
}

void MRNGadrelAppServer::clearLastResetDateForApp(const std::optional<std::string>& app) {
    if (!app) return;
    std::weak_ptr<MRNGadrelAppServer> weak = weak_from_this();
    lastAppResetDatesAccessQueue_->async([weak, app = *app] {
        if (auto self = weak.lock()) self->lastAppResetDates_.erase(app);
    });
}

bool MRNGadrelAppServer::shouldResetAppOnError(const std::optional<std::string>& app) {
    if (!app) return false;
    bool reset = false;
    lastAppResetDatesAccessQueue_->sync([&] {
        auto it = lastAppResetDates_.find(*app);
        reset = it == lastAppResetDates_.end() ||
                kestros::time::absoluteTime() - it->second > kMRNAppResetIntervalSeconds;
    });
    return reset;
}

void MRNGadrelAppServer::clearDateOfFirstContinuousSendError(const std::string& receiver) {
    std::lock_guard l(sendErrorMutex_);
    datesOfFirstContinuousSendError_.erase(receiver);
}

// --- Data for app connections ----------------------------------------------------------------

void MRNGadrelAppServer::saveReceiveTime(const Value& serverIdentifier, const Value& clientIdentifiers) {
    std::lock_guard l(timingMutex_);
    if (timingTestLKSReceiveTime_ == 0) timingTestLKSReceiveTime_ = kestros::time::absoluteTime();
    timingTestLastServerIdentifier_ = serverIdentifier.isString() ? serverIdentifier.stringValue() : std::string();
    timingTestLastClientIdentifiers_.clear();
    for (const auto& c : clientIdentifiers.elements())
        if (c.isString()) timingTestLastClientIdentifiers_.push_back(c.stringValue());
}

void MRNGadrelAppServer::sendData(const Value& data, const Value& serverIdentifier, const Value& clientIdentifiers) {
    deliverData(data, serverIdentifier, clientIdentifiers, nullptr);
}

void MRNGadrelAppServer::sendDataWithReply(const Value& data, const Value& serverIdentifier, const Value& clientIdentifiers,
                                           std::function<void(const kp::Bytes&)> reply) {
    deliverData(data, serverIdentifier, clientIdentifiers, std::move(reply));
}

void MRNGadrelAppServer::deliverData(const Value& data, const Value& serverIdentifier, const Value& clientIdentifiers,
                                     std::function<void(const kp::Bytes&)> reply) {
    if (!data.isData() || !serverIdentifier.isString()) {
        MRNLog(kMRNLogError, "data for app connections without data or app; dropped");
        return;
    }
    MRNUtils::dispatchSyncToMainThread([&] {
        const std::string server = serverIdentifier.stringValue();
        std::vector<std::string> clients;
        for (const auto& c : clientIdentifiers.elements())
            if (c.isString()) clients.push_back(c.stringValue());
        if (clients.empty()) {
            for (const auto& [key, connection] : localConnections_)
                if (serverPart(key) == server && key.find(':') != std::string::npos && !clientPart(key).empty()) {
                    clients.push_back(clientPart(key));
                    break;
                }
        }
        MRNLog(kMRNLogDebug, "sendData app: {}, clients: {}, {}", server, logStringArray(clients),
               decodeOutData(data.dataValue()));
        for (const auto& client : clients) {
            const std::string key = server + ":" + client;
            if (auto it = localConnections_.find(key); it != localConnections_.end() && it->second) {
                if (reply) it->second->receiveDataWithReply(data.dataValue(), reply);
                else it->second->receiveData(data.dataValue());
                continue;
            }
            MRNLog(kMRNLogNotice,
                   "no local connection for {}. will hold data for {:1.0f} secs to try for delivery when connection comes up",
                   key, kMRNHeldDataSeconds);
            std::weak_ptr<MRNGadrelAppServer> weak = weak_from_this();
            kestros::dispatch::Queue::main()->async([weak, key, bytes = data.dataValue()] {
                auto self = weak.lock();
                if (!self) return;
                if (!self->pendingDatasForDroppedConnections_) self->pendingDatasForDroppedConnections_.emplace();
                (*self->pendingDatasForDroppedConnections_)[key].push_back(
                    HeldData{bytes, kestros::time::absoluteTime() + kMRNHeldDataSeconds});
                kestros::dispatch::Queue::main()->after(seconds(kMRNHeldDataSeconds + 1), [weak] {
                    if (auto s = weak.lock()) s->sweepHeldData();
                });
            });
        }
    });
}

void MRNGadrelAppServer::sweepHeldData() {
    if (!pendingDatasForDroppedConnections_) return;
    const double now = kestros::time::absoluteTime();
    for (auto it = pendingDatasForDroppedConnections_->begin(); it != pendingDatasForDroppedConnections_->end();) {
        auto& held = it->second;
        held.erase(std::remove_if(held.begin(), held.end(), [&](const HeldData& h) { return h.expirationDate <= now; }),
                   held.end());
        it = held.empty() ? pendingDatasForDroppedConnections_->erase(it) : std::next(it);
    }
}

void MRNGadrelAppServer::registerLocalConnection(const std::string& localConnectionIdentifier,
                                                 std::shared_ptr<MRNGadrelAppClientInterface> connection) {
    std::weak_ptr<MRNGadrelAppServer> weak = weak_from_this();
    kestros::dispatch::Queue::main()->async([weak, localConnectionIdentifier, connection] {
        auto self = weak.lock();
        if (!self || !connection) return;
        self->localConnections_[localConnectionIdentifier] = connection;
        const std::string server = serverPart(localConnectionIdentifier);
        if (self->neighbours_.plugInManager && self->isNativePlugin(server))
            self->neighbours_.plugInManager->updateLocalConnectionsWithConnection(connection, server,
                                                                                 clientPart(localConnectionIdentifier));
        if (!self->pendingDatasForDroppedConnections_) return;
        auto it = self->pendingDatasForDroppedConnections_->find(localConnectionIdentifier);
        if (it == self->pendingDatasForDroppedConnections_->end()) return;
        auto held = std::move(it->second);
        self->pendingDatasForDroppedConnections_->erase(it);
        for (const auto& h : held) connection->receiveData(h.data);
    });
}

void MRNGadrelAppServer::removeLocalConnection(const std::string& localConnectionIdentifier) {
    std::weak_ptr<MRNGadrelAppServer> weak = weak_from_this();
    kestros::dispatch::Queue::main()->async([weak, localConnectionIdentifier] {
        auto self = weak.lock();
        if (!self) return;
        self->localConnections_.erase(localConnectionIdentifier);
        if (self->neighbours_.plugInManager)
            self->neighbours_.plugInManager->removeLocalConnectionWithIdentifier(serverPart(localConnectionIdentifier),
                                                                               clientPart(localConnectionIdentifier));
    });
}

size_t MRNGadrelAppServer::heldDataCountForTesting(const std::string& localConnectionIdentifier) const {
    if (!pendingDatasForDroppedConnections_) return 0;
    auto it = pendingDatasForDroppedConnections_->find(localConnectionIdentifier);
    return it == pendingDatasForDroppedConnections_->end() ? 0 : it->second.size();
}

// --- Platform events -------------------------------------------------------------------------

std::optional<std::vector<std::string>> MRNGadrelAppServer::applicationIDsFromOpenrailEvent(const Value& event,
                                                                                            bool* isPlaceholder) {
    const Value* userInfo = event.get("UserInfo");
    if (!userInfo || userInfo->isNull()) {
        MRNLog(kMRNLogError, "{} - Didn't get any user info from applicationRegistered", __func__);
        return std::nullopt;
    }
    if (!userInfo->isDictionary()) {
        MRNLog(kMRNLogError, "{} - User info was not a dictionary for applicationRegistered", __func__);
        return std::nullopt;
    }
    if (isPlaceholder) *isPlaceholder = userInfo->getBool("isPlaceholder").value_or(false);
    std::vector<std::string> ids;
    if (auto list = userInfo->getArray("bundleIDs"))
        for (const auto& id : list->elements())
            if (id.isString()) ids.push_back(id.stringValue());
    return ids;
}

void MRNGadrelAppServer::handleApplicationRegistrationEvent(const std::string& name, const Value& event) {
    const bool registered = name == kMRNApplicationRegisteredEvent;
    if (!registered && name != kMRNApplicationUnregisteredEvent) return;
    bool placeholder = false;
    auto ids = applicationIDsFromOpenrailEvent(event, &placeholder);
    if (!ids || placeholder) return;
    auto registry = neighbours_.registry;
    if (!registry) return;
    if (registered) registry->applicationsWithBundleIDsWereInstalled(*ids);
    else registry->applicationsWithBundleIDsWereUninstalled(*ids);
}

void MRNGadrelAppServer::dumpStatus() {
    // Changed log levels take effect first.
    MRNLogs::setupLoggingForDomain(kMRNDaemonDomain);
    std::weak_ptr<MRNGadrelAppServer> weak = weak_from_this();
    auto write = [weak](const Value& installed) {
        // The registry may answer on a queue of its own; the connections are the main queue's.
        kestros::dispatch::Queue::main()->async([weak, installed] {
            auto self = weak.lock();
            if (!self) return;
            std::string connections = "{";
            for (const auto& [key, connection] : self->localConnections_) connections += fmt::format(" {},", key);
            connections += " }";
            MRNLog(kMRNLogNotice, "======== Gadrel Daemon gadrelappd");
            MRNLog(kMRNLogNotice, "-------- Installed Applications");
            MRNLog(kMRNLogNotice, "{}", installed.description());
            MRNLog(kMRNLogNotice, "-------- QPC Connected Applications");
            MRNLog(kMRNLogNotice, "{}", connections);
            MRNLog(kMRNLogNotice, "--------");
        });
    };
    fetchInstalledApplicationsWithCompletion(write);
}

void MRNGadrelAppServer::fetchInstalledApplicationsWithCompletion(std::function<void(Value)> completion) {
    // The app-install conduit has no application-manager client on this platform: the registry,
    // which reads the conduit's apps while it is in charge, answers in both modes.
    if (!neighbours_.registry) return completion(Value::dictionary({}));
    neighbours_.registry->fetchInstalledApplicationsWithCompletion([completion](const Value& v) { completion(v); });
}

// --- Debug texts -----------------------------------------------------------------------------

std::string MRNGadrelAppServer::logStringArray(const std::vector<std::string>& strings) {
    if (!MRNLogs::debugLogLevel()) return {};
    return fmt::format("{}", fmt::join(strings, ", "));
}

std::string MRNGadrelAppServer::decodeOutData(std::span<const uint8_t> bytes) {
    if (!MRNLogs::debugLogLevel()) return {};
    auto list = MRNProtoMarionelPlist::fromData(bytes);
    if (!list) {
        MRNLog(kMRNLogError, "{}, unknown proto data", "MRNGadrelAppServer::decodeOutData");
        return "can't decode data";
    }
    std::string out = "keys:";
    const Value decoded = MRNProtoSerializer::dictionaryWithMRNPlist(&*list);
    for (const auto& entry : decoded.entries()) out += fmt::format(" {},", entry.first);
    return out;
}

std::string MRNGadrelAppServer::logDictionary(const Value& command) {
    if (!MRNLogs::debugLogLevel()) return {};
    std::string out = "keys:";
    for (const auto& [key, value] : command.entries()) {
        if (key == "d" && value.isData()) {
            out += fmt::format(" data, len: {}, {}", value.dataValue().size(), decodeOutData(value.dataValue()));
        } else if (key == "ci" && value.isArray()) {
            std::vector<std::string> ids;
            for (const auto& e : value.elements()) ids.push_back(shown(e));
            out += fmt::format(" {}: {},", key, logStringArray(ids));
        } else if (key == "sid") {
            const size_t length = value.isData() ? value.dataValue().size() : value.isString() ? value.stringValue().size() : 0;
            out += fmt::format(" installer data, len: {}", length);
        } else if (key == "aik") {
            out += fmt::format(" {} : ***", key);
        } else {
            out += fmt::format(" {}: {},", key, shown(value));
        }
    }
    return out;
}

}  // namespace marionel
