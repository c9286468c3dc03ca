// The wrist device serves the domains the assistant acts on inside the daemon: one task service
// per command class, registered when the service manager is made. The command centre is the
// delegate of the objects that launch applications for them, so that it forwards the
// applications' outcomes to the server and marks a request finished once an application was
// launched for it.

#include "velorad/Daemon/VLDCommandCenter.h"

#include "kestros/af/AFAggregator.h"
#include "kestros/af/AFLog.h"
#include "kestros/notify/Notify.h"
#include "velorad/Daemon/VLDServiceManager.h"
#include "velorad/Domains/VLDAppDomainTransformers.h"
#include "velorad/Domains/VLDAlarmTransformer.h"
#include "velorad/Domains/VLDBuiltInServices.h"
#include "velorad/Domains/VLDCalendarTransformer.h"
#include "velorad/Domains/VLDSettingsTransformer.h"
#include "velorad/Domains/VLDTimerTransformer.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::af::AFVeloraTaskmaster;
using namespace kestros::vco;

// The closure holds the command centre weakly: a strong reference would keep it alive for as long
// as a copy of the closure exists. Once the command centre is gone the call does nothing. The
// request id is passed on directly, without a hop onto the queue.
std::function<void(const std::string&)> VLDCommandCenter::_taskServiceAppLaunchPreparer() {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    return [weak](const std::string& requestId) {
        if (auto self = weak.lock()) self->prepareForAppLaunchForRequest(requestId);
    };
}

// Each block below picks a transformer and a handler for one domain and registers them per command
// class through the local helpers. Where a loop passes the same transformer and handler for
// several classes, those services share the objects, so state kept in one of them would be shared
// between the commands as well.
void VLDCommandCenter::_registerPeltoServicesWithServiceManager(VLDServiceManager& manager) {
    // Every task service tells the command centre of the request before its handler runs.
    auto preparer = _taskServiceAppLaunchPreparer();
    // Each call makes a new request handler, so commands meant to go through one handler take it
    // from a local variable, as messagesApp and mapsApp do. The lambda captures by reference and
    // must not outlive this method.
    auto taskmaster = [&](const char* bundleIdentifier) {
        auto master = AFVeloraTaskmaster::taskmasterForUIApplicationWithBundleIdentifier(bundleIdentifier);
        // The delegate is handed over weakly. It brings the application's outcome and launch
        // reports to the two taskmaster methods further down.
        master->setDelegate(std::weak_ptr<kestros::af::AFVeloraTaskmasterDelegate>(self_));
        return std::make_shared<VLDTaskmasterRequestHandler>(master);
    };
    // Takes the request and the response transformer separately, so a transformer that converts in
    // both directions is simply passed twice.
    auto add = [&](VLDServiceCommandType type, std::shared_ptr<VLDAceRequestTransformer> request,
                   std::shared_ptr<VLDAceResponseTransformer> response, std::shared_ptr<VLDVeloraRequestHandler> handler) {
        auto service = VLDVeloraTaskService::initWithCommandType(std::move(type), std::move(request), std::move(response),
                                                                 std::move(handler));
        // Set before the service is added, so that the manager never holds a task service from
        // this helper without its preparer.
        service->setAppLaunchPreparer(preparer);
        manager.addService(service);
    };
    auto command = [](const char* domain, const char* className) {
        return VLDServiceCommandType::initWithDomainName(domain, className);
    };

    // One handler serves the three application commands. It reports a launch through its own
    // delegate method, appLaunchHandlerDidLaunchAppForRequestId, and not through a taskmaster, but
    // both ways end in the same step on the queue.
    auto appLaunch = std::make_shared<VLDVeloraAppLaunchRequestHandler>();
    appLaunch->setDelegate(std::weak_ptr<VLDVeloraAppLaunchRequestHandlerDelegate>(self_));
    for (const char* className :
         {VCOAppsLaunchAppClassIdentifier, VCOAppsCheckRestrictionClassIdentifier, VCOAppsGetRestrictedAppsClassIdentifier})
        add(command(VCOAppsGroupIdentifier, className), std::make_shared<VLDAcePassthroughRequestTransformer>(),
            std::make_shared<VLDAcePassthroughResponseTransformer>(), appLaunch);

    auto messages = std::make_shared<VLDMessagesTransformer>();
    auto messagesApp = taskmaster("com.quillon.Chatrel");
    // Showing a draft uses the messages transformer for the request only; its answer comes from
    // the request-succeeded transformer. The commit below uses the messages transformer in both
    // directions. Both go to the same application handler.
    add(command(VCOSmsGroupIdentifier, VCOSmsDraftShowClassIdentifier), messages,
        std::make_shared<VLDVeloraRequestSucceededResponseTransformer>(), messagesApp);
    add(VLDServiceCommandType::domainObjectCommitTypeForDomainNamed(VCOSmsGroupIdentifier), messages, messages, messagesApp);
    // This service does not pass through the add helper, so it is given no app launch preparer
    // here.
    manager.addService(VLDManagedObjectService::initWithDomainName(VCOSmsGroupIdentifier));

    // The calendar app is opened through the client of the request, like any app the assistant shows.
    std::weak_ptr<VLDCommandCenter> weakSelf = self_;
    add(command(VCOCalendarGroupIdentifier, VCOCalendarShowNextEventClassIdentifier), std::make_shared<VLDCalendarTransformer>(),
        std::make_shared<VLDCalendarTransformer>(),
        std::make_shared<VLDShowNextEventRequestHandler>(
            [weakSelf](const std::string& bundle, const std::optional<std::string>& url, std::function<void(bool)> done) {
                // The handler gets its answer through done, so the path without a command centre
                // has to call it too, with false. On the other path done is moved on, and must not
                // be called here any more.
                auto self = weakSelf.lock();
                if (!self) return done(false);
                self->openApplicationWithBundleID(bundle, url, std::move(done));
            }));

    auto timer = std::make_shared<VLDTimerTransformer>();
    auto timerHandler = std::make_shared<VLDTimerRequestHandler>();
    // These classes go to the timer handler, while the show-and-perform class below goes to the
    // timer application through a taskmaster. The alarm and settings blocks are split the same
    // way. A new class belongs in the loop only if the handler, not the application, is to take
    // it.
    for (const char* className : {VCOTimerGetClassIdentifier, VCOTimerSetClassIdentifier, VCOTimerPauseClassIdentifier,
                                  VCOTimerResumeClassIdentifier, VCOTimerCancelClassIdentifier})
        add(command(VCOTimerGroupIdentifier, className), timer, timer, timerHandler);
    add(command(VCOTimerGroupIdentifier, VCOTimerShowAndPerformTimerActionClassIdentifier), timer, timer,
        taskmaster("com.quillon.private.PeltoTimer"));

    auto alarm = std::make_shared<VLDAlarmTransformer>();
    auto alarmHandler = std::make_shared<VLDAlarmRequestHandler>();
    for (const char* className : {VCOAlarmCreateClassIdentifier, VCOAlarmUpdateClassIdentifier, VCOAlarmSearchClassIdentifier,
                                  VCOAlarmDeleteClassIdentifier})
        add(command(VCOAlarmGroupIdentifier, className), alarm, alarm, alarmHandler);
    add(command(VCOAlarmGroupIdentifier, VCOAlarmShowAndPerformAlarmActionClassIdentifier), alarm, alarm,
        taskmaster("com.quillon.PeltoAlarm"));

    auto settings = std::make_shared<VLDSettingsTransformer>();
    auto settingsHandler = std::make_shared<VLDSettingsRequestHandler>();
    for (const char* className : {VCOSettingGetAirplaneModeClassIdentifier, VCOSettingSetAirplaneModeClassIdentifier,
                                  VCOSettingGetSpokelClassIdentifier, VCOSettingSetSpokelClassIdentifier})
        add(command(VCOSettingGroupIdentifier, className), settings, settings, settingsHandler);
    add(command(VCOSettingGroupIdentifier, VCOSettingShowAndPerformSettingsActionClassIdentifier), settings, settings,
        taskmaster("com.quillon.PeltoSettings"));

    auto maps = std::make_shared<VLDMapsTransformer>();
    auto mapsApp = taskmaster("com.quillon.PeltoMaps");
    // Unlike timers, alarms and settings, the map commands have no handler of their own: each
    // class in this list goes to the application.
    for (const char* className : {VCOLocalSearchShowMapPointsClassIdentifier, VCOLocalSearchNavigationEndClassIdentifier,
                                  VCOLocalSearchNavigationPromptManeuverClassIdentifier,
                                  VCOLocalSearchShowLocalSearchResultClassIdentifier})
        add(command(VCOLocalSearchGroupIdentifier, className), maps, maps, mapsApp);

    auto workout = std::make_shared<VLDWorkoutTransformer>();
    auto workoutApp = taskmaster("com.quillon.Stridelo");
    // The workout app answers its tasks itself (a start can fail with the reason the wearer hears).
    workoutApp->taskmaster()->setAwaitsTaskAnswers(true);
    for (const char* className : {VCOHLStartWorkoutClassIdentifier, VCOHLSetWorkoutStateClassIdentifier})
        add(command(VCOHealthGroupIdentifier, className), workout, workout, workoutApp);
    auto health = std::make_shared<VLDHealthTransformer>();
    // The health group is divided between two applications. Workout commands go to the one above
    // and showing the activity goes to this one, with a transformer of its own, so the command
    // class and not the group decides which application is launched.
    add(command(VCOHealthGroupIdentifier, VCOHLShowActivityClassIdentifier), health, health, taskmaster("com.quillon.Movelia"));

    auto mail = std::make_shared<VLDMailTransformer>();
    add(command(VCOEmailGroupIdentifier, VCOEmailSendClassIdentifier), mail, mail, taskmaster("com.quillon.PeltoMail"));
}

// ---- what the applications report -----------------------------------------------------------------------

void VLDCommandCenter::taskmasterDidReceivePunchoutOutcome(AFVeloraTaskmaster&, const std::optional<kestros::plist::Value>& outcome) {
    // The report is copied into a block for the queue, because the reference is only good during
    // the call and the server may only be written to from the queue.
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, outcome] {
        auto self = weak.lock();
        if (!self) return;
        if (!outcome) {
            AFLog(4, AFLogContext::Daemon, "{} nil outcome", "taskmaster:didReceivePunchoutOutcome:");
            return;
        }
        // The outcome comes from an application: only a command a client may send the server goes on.
        auto made = AceObject::newAceObjectWithDictionary(*outcome);
        // A dictionary that makes no object leaves info null, as does a class the table does not
        // know, so one test below covers both.
        const VCOClassInfo* info =
            made ? VCOClassInfoForEncodedClass((*made)->groupIdentifier(), (*made)->encodedClassName()) : nullptr;
        // The class must carry the server-bound flag and must not carry the session-reply flag. A
        // class with both flags is therefore dropped as well.
        if (!info || !info->has(kVCOServerBound) || info->has(kVCOSessionReply)) {
            AFLog(4, AFLogContext::Daemon, "{} dropping an outcome that is no command for the server",
                  "taskmaster:didReceivePunchoutOutcome:");
            return;
        }
        self->_sendCommandToServer(*made);
    });
}

void VLDCommandCenter::taskmasterDidLaunchApplicationForRequestWithId(AFVeloraTaskmaster&, const std::string& requestId) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    // The request id is captured by value, since the reference may be gone when the block runs.
    // The comparison with the current request waits until then, so it is made against the request
    // that is current on the queue.
    _queue->async([weak, requestId] {
        auto self = weak.lock();
        if (!self) return;
        AFLog(6, AFLogContext::Daemon, "{} {}", "taskmaster:didLaunchApplicationForRequestWithId:", requestId);
        self->_didLaunchAppForRequestWithIdentifier(requestId);
    });
}

void VLDCommandCenter::appLaunchHandlerDidLaunchAppForRequestId(VLDVeloraAppLaunchRequestHandler&, const std::string& requestId) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, requestId] {
        auto self = weak.lock();
        if (!self) return;
        AFLog(6, AFLogContext::Daemon, "{} {}", "appLaunchHandler:didLaunchAppForRequestId:", requestId);
        self->_didLaunchAppForRequestWithIdentifier(requestId);
    });
}

void VLDCommandCenter::_didLaunchAppForRequestWithIdentifier(const std::string& identifier) {
    // With current request A, a launch reported for B returns early, and so does one reported
    // while the current request has no id. With no current request at all, the launch is still
    // announced and counted.
    _queue->assertCurrent();
    // A launch for an earlier request says nothing about the one running now.
    if (currentRequest_ && currentRequest_->aceId() != identifier) return;
    AFLog(6, AFLogContext::Daemon, "Marking request did finish on app launch callback");
    kestros::notify::notify_post(kestros::af::AFVeloraDidLaunchAppNotification);
    kestros::af::AFAggregator::logRequestLaunchedApp();
}
