#include "velorad/Domains/VLDGenericIntent.h"

#include <map>

#include "kestros/af/AFAnalytics.h"
#include "kestros/af/AFLog.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/af/AFVeloraTaskmaster.h"
#include "kestros/location/LocationManager.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/privacy/PrivacyConsent.h"
#include "kestros/scene/ApplicationLibrary.h"
#include "kestros/scene/ApplicationStateMonitor.h"
#include "kestros/time/Clock.h"
#include "velorad/Daemon/VLDUtilities.h"
#include "velorad/Domains/VLDAssistantRequests.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::plist::Dictionary;
using kestros::plist::Value;
using namespace kestros::vco;
using namespace kestros::af;

namespace {

std::vector<std::string> contactsExemptApps() {
    auto value = kestros::prefs::copyAppValue(kVLDGenericIntentContactsExemptAppsKey, kestros::af::kInternalPreferencesDomain);
    if (!value || !value->isArray()) return {kVLDGenericIntentDefaultContactsExemptApp};
    std::vector<std::string> out;
    for (const auto& e : value->elements())
        if (e.isString()) out.push_back(e.stringValue());
    return out;
}

// The app's consent records, service to granted; none without an installed bundle of the app.
std::map<std::string, bool> consentRecords(const std::string& appId) {
    std::map<std::string, bool> records;
    if (appId.empty() || !kestros::scene::ApplicationLibrary::sharedInstance().applicationProxyForBundleIdentifier(appId))
        return records;
    for (const auto& service : kestros::privacy::allServices())
        if (auto granted = kestros::privacy::answer(service, appId)) records[service] = *granted;
    return records;
}

bool contactsAllowed(const std::string& appId) {
    for (const auto& exempt : contactsExemptApps())
        if (exempt == appId) return true;
    auto records = consentRecords(appId);
    auto it = records.find(kestros::privacy::kServiceAddressBook);
    return it != records.end() && it->second;
}

// The run state of the app's process as the application-state service knows it; unknown while
// no process of the app runs.
int64_t applicationState(const std::string& appId) {
    if (appId.empty()) return kestros::scene::kApplicationStateUnknown;
    for (const auto& process : kestros::scene::ProcessTable::processes())
        if (process.bundleIdentifier == appId) return process.state;
    return kestros::scene::kApplicationStateUnknown;
}

}  // namespace

bool vld_intentPrivacyCategoryAllowed(const std::string& category, const std::string& appId) {
    if (category == VCOIntentGroupPrivacyCategoryContactsValue) return contactsAllowed(appId);
    if (category == VCOIntentGroupPrivacyCategoryLocationServicesValue) {
        const auto status = kestros::location::LocationManager::authorizationStatus(appId);
        return status == kestros::location::AuthorizationStatus::AuthorizedAlways ||
               status == kestros::location::AuthorizationStatus::AuthorizedWhenInUse;
    }
    return false;
}

std::optional<Value> vld_filteredDictionaryWithAppID(const Value& nodeProperties, const std::string& appId) {
    const Value* given = nodeProperties.isDictionary() ? nodeProperties.get("dictionary") : nullptr;
    // A node without a dictionary has nothing to hand the app: it is left out like a dropped one.
    if (!given || !given->isDictionary()) return std::nullopt;
    Dictionary node(*given);
    const Value* policy = nodeProperties.isDictionary() ? nodeProperties.get("privacyPolicy") : nullptr;
    if (policy && policy->isArray())
        for (const auto& element : policy->elements()) {
            auto entry = vld_embeddedObjectProperties(element);
            if (!entry) continue;
            const std::string category = entry->getString("privacyCategory").value_or("");
            const std::string target = entry->getString("redactionTarget").value_or("");
            if (vld_intentPrivacyCategoryAllowed(category, appId)) continue;
            AFLog(6, AFLogContext::Service, "Application {} does not have access to {}, removing {} from the intent node", appId,
                  category, target);
            if (target == VCOIntentGroupRedactionTargetNodeIntentValue) return std::nullopt;
            if (target == VCOIntentGroupRedactionTargetMatchingSpansValue) node.remove(VCONodeIntentMatchingSpansPListKey);
            if (target == VCOIntentGroupRedactionTargetValueValue) node.remove(VCONodeIntentValuePListKey);
        }
    return std::move(node).freeze();
}

std::optional<VLDVeloraRequest> vld_genericIntentTaskRequest(const AceObject& command) {
    if (command.groupIdentifier() != VCOIntentGroupGroupIdentifier ||
        command.encodedClassName() != VCOIntentGroupSupportedIntentResponseClassIdentifier)
        return std::nullopt;
    const std::string appId = command.stringProperty("launchId").value_or("");
    Dictionary info;
    if (auto parameters = command.anyProperty("parameters"); parameters && parameters->isArray())
        for (const auto& element : parameters->elements()) {
            auto node = vld_embeddedObjectProperties(element);
            if (!node) continue;
            auto filtered = vld_filteredDictionaryWithAppID(*node, appId);
            auto name = node->getString("name");
            if (filtered && name) info.set(*name, std::move(*filtered));
        }
    // A command dictionary replaces a parameter of the same name.
    if (auto commands = command.anyProperty("commands"); commands && commands->isArray())
        for (const auto& element : commands->elements()) {
            auto object = vld_embeddedObjectProperties(element);
            if (!object) continue;
            auto name = object->getString("name");
            const Value* dictionary = object->get("dictionary");
            if (name && dictionary && dictionary->isDictionary()) info.set(*name, *dictionary);
        }
    Dictionary d;
    d.set(kVLDRequestClassKey, Value(kAFGenericIntentTaskRequestClass));
    d.set("appIdentifier", Value(appId));
    d.set("intentString", Value(command.stringProperty("useCaseId").value_or("")));
    d.set("utterance", Value(command.stringProperty("utterance").value_or("")));
    d.set("info", std::move(info).freeze());
    d.set("launchToForeground", Value(!command.boolProperty("backgroundLaunch")));
    if (auto id = command.aceId()) d.set("originatingAceID", Value(*id));
    return VLDVeloraRequest{command.refId().value_or(""), kAFGenericIntentTaskRequestClass, std::move(d).freeze()};
}

void VLDGenericIntentRequestTransformer::getVeloraRequestForClientBoundAceCommand(const AceObjectPtr& command,
                                                                                  VLDVeloraRequestCompletion completion) {
    if (!completion) return;
    completion(command ? vld_genericIntentTaskRequest(*command) : std::nullopt);
}

AceObjectPtr VLDGenericIntentResponseTransformer::aceCommandForVeloraResponse(const std::optional<Value>& response,
                                                                              const std::optional<kestros::Error>&,
                                                                              const AceObjectPtr& requestCommand) {
    // The app's taskmaster answers a delivered request with its launch: a request-succeeded response.
    if (vld_requestClass(response) != kAFGenericIntentTaskResponseClass && vld_isRequestSucceededResponse(response))
        return VLDVeloraRequestSucceededResponseTransformer().aceCommandForVeloraResponse(response, std::nullopt, requestCommand);
    if (vld_requestClass(response) == kAFGenericIntentTaskResponseClass) {
        const int64_t code = response->getInt("responseCode").value_or(0);
        auto failed = vld_aceResponseCommandGenericErrorRepresentation(requestCommand);
        if (auto typed = VCOCast<VCOCommandFailed>(failed))
            typed->setErrorCode(code == kAFGenericIntentResponseCodeNoResults      ? VCOIntentGroupIntentEnabledAppHasNoResultsErrorCode
                                : code == kAFGenericIntentResponseCodeUnsupported ? VCOIntentGroupIntentEnabledAppDoesNotSupportIntentErrorCode
                                                                                   : -1);
        return failed;
    }
    // The failure names the command it answers: without it the server could not match the reply.
    auto failed = vld_commandFailed();
    if (requestCommand) failed->setRefId(requestCommand->aceId());
    return failed;
}

void VLDGenericIntentRequestHandler::setAppStateReader(AppStateReader reader) {
    std::lock_guard l(m_);
    stateReader_ = std::move(reader);
}

void VLDGenericIntentRequestHandler::setCurrentRequestIdReader(CurrentRequestIdReader reader) {
    std::lock_guard l(m_);
    requestIdReader_ = std::move(reader);
}

void VLDGenericIntentRequestHandler::setMetricsRecorder(MetricsRecorder recorder) {
    std::lock_guard l(m_);
    recorder_ = std::move(recorder);
}

void VLDGenericIntentRequestHandler::setAppHandler(AppHandler handler) {
    std::lock_guard l(m_);
    appHandler_ = std::move(handler);
}

void VLDGenericIntentRequestHandler::setTaskmasterDelegate(std::weak_ptr<kestros::af::AFVeloraTaskmasterDelegate> delegate) {
    std::lock_guard l(m_);
    taskmasterDelegate_ = std::move(delegate);
}

Value VLDGenericIntentRequestHandler::buildPreLaunchMetricsInformation(const Value& request, const std::string& appState,
                                                                       std::string* legacyTimingsKey) {
    Dictionary d;
    const auto aceId = request.getString("originatingAceID");
    const auto appId = request.getString("appIdentifier");
    if (aceId) d.set("requestID", Value(*aceId));
    if (appId) d.set("appBundleId", Value(*appId));
    d.set("initialAppState", Value(appState));
    const std::string launchType = request.getBool("launchToForeground").value_or(false) ? "ForegroundRunning" : "BackgroundRunning";
    d.set("launchType", Value(launchType));
    if (legacyTimingsKey)
        *legacyTimingsKey = std::string(kVLDTaskCompletionMetricsCategory).append(".") + appState + ".to." + launchType + ".for." + appId.value_or("");
    return std::move(d).freeze();
}

namespace {

// What an app's answer adds to the metrics and the analytics: its error and its result code.
struct Outcome {
    std::optional<kestros::Error> error;
    std::optional<int64_t> resultCode;
};

// Read once per answer, so an answer of an unknown kind is logged once.
Outcome outcomeOf(const std::optional<Value>& response, const std::optional<kestros::Error>& error) {
    Outcome outcome{error, std::nullopt};
    if (vld_requestClass(response) == kAFGenericIntentTaskResponseClass)
        outcome.resultCode = response->getInt("responseCode").value_or(0);
    else if (vld_isRequestSucceededResponse(response))
        outcome.resultCode = 0;
    else if (response)
        AFLog(3, AFLogContext::Service, "{} unknown response {}", "-[VLDGenericIntentRequestHandler _updateAnalyticsContext:withResponse:error:]",
              response->description());
    return outcome;
}

// The context with the error and result entries of an outcome; resultKey names the result code.
Value withOutcome(const Value& context, const Outcome& outcome, const char* resultKey) {
    Dictionary d(context);
    if (outcome.error) {
        d.set("errorDomain", Value(outcome.error->domain()));
        d.set("errorCode", Value::integer(outcome.error->code()));
    }
    if (outcome.resultCode) d.set(resultKey, Value::integer(*outcome.resultCode));
    return std::move(d).freeze();
}

}  // namespace

void VLDGenericIntentRequestHandler::handleVeloraRequest(const VLDVeloraRequest& request, VLDVeloraDeliveryHandler deliveryHandler,
                                                         VLDVeloraResponseCompletion completion) {
    if (vld_requestClass(request.payload) != kAFGenericIntentTaskRequestClass) {
        // Only the generic-intent service reaches this handler, with its own transformer's requests.
        AFLog(3, AFLogContext::Service, "Generic intent handler asked to handle request {}, but didn't know how",
              request.payload.description());
        if (completion) completion(std::nullopt, vld_requestNotHandledError());
        return;
    }
    AppStateReader stateReader;
    CurrentRequestIdReader requestIdReader;
    MetricsRecorder recorder;
    AppHandler appHandler;
    std::weak_ptr<kestros::af::AFVeloraTaskmasterDelegate> taskmasterDelegate;
    {
        std::lock_guard l(m_);
        stateReader = stateReader_;
        requestIdReader = requestIdReader_;
        recorder = recorder_;
        appHandler = appHandler_;
        taskmasterDelegate = taskmasterDelegate_;
    }
    const std::string appId = request.payload.getString("appIdentifier").value_or("");
    const std::string appState = VLDApplicationStateName(stateReader ? stateReader(appId) : applicationState(appId));
    Dictionary description;
    description.set("appIdentifier", Value(appId));
    description.set("intentString", Value(request.payload.getString("intentString").value_or("")));
    description.set("launchToForeground", Value(request.payload.getBool("launchToForeground").value_or(false)));
    if (auto id = request.payload.getString("originatingAceID")) description.set("originatingAceID", Value(*id));
    description.set("appState", Value(appState));
    const Value analytics = std::move(description).freeze();
    kestros::af::AFAnalytics::sharedAnalytics().logEventWithType(kVLDAnalyticsEventTypeGenericIntentWillLaunch, analytics);

    std::shared_ptr<VLDVeloraRequestHandler> app = appHandler ? appHandler(appId) : nullptr;
    if (!app) {
        // Any installed app may be named, so its taskmaster is met here first: it reports to the
        // same delegate as the taskmasters of the device's own domains.
        auto master = kestros::af::AFVeloraTaskmaster::taskmasterForUIApplicationWithBundleIdentifier(appId);
        if (!taskmasterDelegate.expired()) master->setDelegate(taskmasterDelegate);
        app = std::make_shared<VLDTaskmasterRequestHandler>(std::move(master));
    }
    std::string legacyKey;
    const Value information = buildPreLaunchMetricsInformation(request.payload, appState, &legacyKey);
    auto metrics = VCOMetrics::metrics();
    metrics->setCategory(std::string(kVLDTaskCompletionMetricsCategory));
    if (requestIdReader)
        if (auto id = requestIdReader()) metrics->setOriginalCommandId(*id);
    const double begin = kestros::time::uptimeSeconds();
    app->handleVeloraRequest(
        request, std::move(deliveryHandler),
        [information, legacyKey, metrics, begin, analytics, recorder, completion = std::move(completion)](
            std::optional<Value> response, std::optional<kestros::Error> error) {
            const double end = kestros::time::uptimeSeconds();
            Dictionary info(information);
            info.set("assistantTaskBegin", Value(begin));
            info.set("assistantTaskEnd", Value(end));
            const Outcome outcome = outcomeOf(response, error);
            const Value finalInformation = withOutcome(std::move(info).freeze(), outcome, "resultCode");
            metrics->setEventInformation(Value::dictionary({{"genericIntentMetrics", finalInformation}}));
            metrics->setTimings(Value::dictionary({{legacyKey, Value(end - begin)}}));
            if (recorder) recorder(metrics);
            kestros::af::AFAnalytics::sharedAnalytics().logEventWithType(
                kVLDAnalyticsEventTypeGenericIntentDidComplete, withOutcome(analytics, outcome, kAFAnalyticsResultCodeKey));
            if (completion) completion(std::move(response), std::move(error));
        });
}

VLDGenericIntentService::VLDGenericIntentService()
    : VLDVeloraTaskService(VLDServiceCommandType(VCOIntentGroupGroupIdentifier, VCOIntentGroupSupportedIntentResponseClassIdentifier)) {}

std::shared_ptr<VLDGenericIntentService> VLDGenericIntentService::create() {
    auto service = std::make_shared<VLDGenericIntentService>();
    service->requestTransformer_ = std::make_shared<VLDGenericIntentRequestTransformer>();
    service->responseTransformer_ = std::make_shared<VLDGenericIntentResponseTransformer>();
    service->requestHandler_ = std::make_shared<VLDGenericIntentRequestHandler>();
    return service;
}
