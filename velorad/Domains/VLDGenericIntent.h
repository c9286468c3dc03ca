#pragma once

// Generic intents: the server runs a task in an app the wearer installed. The command names the
// app, the use case, the utterance and the intent's parameters, each with the privacy policy that
// says what the app may see; what the app may not see is removed before the request goes to the
// app's taskmaster. The time the app took is recorded as a task-completion metric and analytics
// event.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestros/af/AFTaskRequests.h"
#include "kestros/plist/Value.h"
#include "kestros/vco/VCOConstants.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Domains/VLDVeloraTaskService.h"

// The apps that see contacts values without asking: a list of bundle identifiers in the
// assistant's preferences; this one when unset.
inline constexpr const char* kVLDGenericIntentContactsExemptAppsKey = "Generic Intent Contacts Exempt Apps";
inline constexpr const char* kVLDGenericIntentDefaultContactsExemptApp = "com.quillon.pictavel";

inline constexpr const char* kVLDTaskCompletionMetricsCategory = "VeloraTaskCompletion";
inline constexpr int64_t kVLDAnalyticsEventTypeGenericIntentWillLaunch = 38;
inline constexpr int64_t kVLDAnalyticsEventTypeGenericIntentDidComplete = 41;

// Whether the app may see values of the privacy category.
bool vld_intentPrivacyCategoryAllowed(const std::string& category, const std::string& appId);
// The node's dictionary (the "dictionary" of the node's properties) after the policy entries the app is not
// allowed have been applied; none when the node is dropped.
std::optional<kestros::plist::Value> vld_filteredDictionaryWithAppID(const kestros::plist::Value& nodeProperties, const std::string& appId);

// The task request of a supported-intent command.
std::optional<VLDVeloraRequest> vld_genericIntentTaskRequest(const kestros::vco::AceObject& command);

class VLDGenericIntentRequestTransformer : public VLDAceRequestTransformer {
public:
    void getVeloraRequestForClientBoundAceCommand(const kestros::vco::AceObjectPtr& command,
                                                  VLDVeloraRequestCompletion completion) override;
};

class VLDGenericIntentResponseTransformer : public VLDAceResponseTransformer {
public:
    kestros::vco::AceObjectPtr aceCommandForVeloraResponse(const std::optional<kestros::plist::Value>& response,
                                                           const std::optional<kestros::Error>& error,
                                                           const kestros::vco::AceObjectPtr& requestCommand) override;
};

class VLDGenericIntentRequestHandler : public VLDVeloraRequestHandler {
public:
    // The app's run state (kestros::scene application states): the application-state service's
    // unless replaced.
    using AppStateReader = std::function<int64_t(const std::string& bundleIdentifier)>;
    // The aceId of the request the command centre is running now; read when a record is made.
    using CurrentRequestIdReader = std::function<std::optional<std::string>()>;
    // Hands a finished task metrics record to the command centre.
    using MetricsRecorder = std::function<void(std::shared_ptr<kestros::vco::VCOMetrics> metrics)>;
    // Who carries the request out for an app: its taskmaster unless replaced (tests).
    using AppHandler = std::function<std::shared_ptr<VLDVeloraRequestHandler>(const std::string& bundleIdentifier)>;

    void setAppStateReader(AppStateReader reader);
    void setCurrentRequestIdReader(CurrentRequestIdReader reader);
    void setMetricsRecorder(MetricsRecorder recorder);
    void setAppHandler(AppHandler handler);
    // Who hears of the apps' taskmasters that an app was opened for a request and what it
    // reported afterwards; without one, both are lost.
    void setTaskmasterDelegate(std::weak_ptr<kestros::af::AFVeloraTaskmasterDelegate> delegate);
    void handleVeloraRequest(const VLDVeloraRequest& request, VLDVeloraDeliveryHandler deliveryHandler,
                             VLDVeloraResponseCompletion completion) override;

    // The pre-launch information and the legacy timings key.
    static kestros::plist::Value buildPreLaunchMetricsInformation(const kestros::plist::Value& request, const std::string& appState,
                                                                  std::string* legacyTimingsKey);

private:
    std::mutex m_;
    AppStateReader stateReader_;
    CurrentRequestIdReader requestIdReader_;
    MetricsRecorder recorder_;
    AppHandler appHandler_;
    std::weak_ptr<kestros::af::AFVeloraTaskmasterDelegate> taskmasterDelegate_;
};

class VLDGenericIntentService : public VLDVeloraTaskService {
public:
    VLDGenericIntentService();
    static std::shared_ptr<VLDGenericIntentService> create();
};
