#pragma once

// Task services: a service for one command class of a domain that turns the command into a
// request (request transformer), has a request handler carry it out (a handler of the daemon, or
// the taskmaster of the application that serves the domain) and turns the handler's response into
// the reply (response transformer). Here are the service, the transformer and handler protocols,
// the pass-through and request-succeeded transformers and the handlers the domains share.
//
// The order every member is written for: the request transformer runs on the service's queue; the
// service copies the command's refId onto the request and asks the handler without a delivery
// handler; back on the queue the response transformer forms the reply. A transformer or handler
// keeps no state between commands, so one instance serves several command types at once.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/af/AFVeloraTaskmaster.h"
#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"
#include "kestros/scene/SystemService.h"
#include "kestros/vco/AceObject.h"
#include "velorad/Daemon/VLDService.h"
#include "velorad/Daemon/VLDServiceManager.h"

// What a request handler is asked: the identifier of the request the command belongs to (its
// refId, copied on by the task service), the request's kind and its record. For a domain request
// the kind is the record's "class"; a pass-through request (VLDAcePassthroughVeloraRequest.h)
// carries the command itself.
struct VLDVeloraRequest {
    std::string requestId;
    std::string commandClass;
    kestros::plist::Value payload;
};
// A transformer hands over one request, or none when it cannot represent the command.
using VLDVeloraRequestCompletion = std::function<void(std::optional<VLDVeloraRequest> request)>;
// Called by a handler, when given, before it starts its work.
using VLDVeloraDeliveryHandler = std::function<void()>;
// Called once: (response, none) or (none, error).
using VLDVeloraResponseCompletion =
    std::function<void(std::optional<kestros::plist::Value> response, std::optional<kestros::Error> error)>;

// Completes once, at once or later, on any thread. No request: the task service answers the
// command with its translation-failure error.
class VLDAceRequestTransformer {
public:
    virtual ~VLDAceRequestTransformer() = default;
    virtual void getVeloraRequestForClientBoundAceCommand(const kestros::vco::AceObjectPtr& command,
                                                          VLDVeloraRequestCompletion completion) = 0;
};

// The reply to the command for the handler's response or error; none when no reply can be formed.
class VLDAceResponseTransformer {
public:
    virtual ~VLDAceResponseTransformer() = default;
    virtual kestros::vco::AceObjectPtr aceCommandForVeloraResponse(const std::optional<kestros::plist::Value>& response,
                                                                   const std::optional<kestros::Error>& error,
                                                                   const kestros::vco::AceObjectPtr& requestCommand) = 0;
};

// Carries a request out. A request kind it does not serve completes with no response and the
// not-handled error (vld_requestNotHandledError).
class VLDVeloraRequestHandler {
public:
    virtual ~VLDVeloraRequestHandler() = default;
    virtual void handleVeloraRequest(const VLDVeloraRequest& request, VLDVeloraDeliveryHandler deliveryHandler,
                                     VLDVeloraResponseCompletion completion) = 0;
};
using AFVeloraRequestHandling = VLDVeloraRequestHandler;

// Completes at once with a pass-through request that carries the command: for commands whose
// handler works on the command itself (domain signal, app launch).
class VLDAcePassthroughRequestTransformer : public virtual VLDAceRequestTransformer {
public:
    void getVeloraRequestForClientBoundAceCommand(const kestros::vco::AceObjectPtr& command,
                                                  VLDVeloraRequestCompletion completion) override;
};

// An error: the command's error reply with the error's code and no reason. Otherwise the reply
// command the pass-through response carries (none without a response). A response of another kind
// is a programming error.
class VLDAcePassthroughResponseTransformer : public virtual VLDAceResponseTransformer {
public:
    kestros::vco::AceObjectPtr aceCommandForVeloraResponse(const std::optional<kestros::plist::Value>& response,
                                                           const std::optional<kestros::Error>& error,
                                                           const kestros::vco::AceObjectPtr& requestCommand) override;
};

// A request-succeeded response is a success whatever the error holds. Without one (an application
// that failed, or answered otherwise) it is logged; an error then becomes the command's error reply
// with the error's code, and anything else has no reply.
class VLDVeloraRequestSucceededResponseTransformer : public VLDAceResponseTransformer {
public:
    kestros::vco::AceObjectPtr aceCommandForVeloraResponse(const std::optional<kestros::plist::Value>& response,
                                                           const std::optional<kestros::Error>& error,
                                                           const kestros::vco::AceObjectPtr& requestCommand) override;
};

// Both roles for a domain served by an application's taskmaster until the domain has its own
// transformer: the command goes to the application as a pass-through request; an error is the
// command's generic error reply, an answer that is a command for the server is the reply, and any
// other answer is a success.
class VLDAcePassthroughTransformer : public VLDAcePassthroughRequestTransformer, public virtual VLDAceResponseTransformer {
public:
    kestros::vco::AceObjectPtr aceCommandForVeloraResponse(const std::optional<kestros::plist::Value>& response,
                                                           const std::optional<kestros::Error>& error,
                                                           const kestros::vco::AceObjectPtr& requestCommand) override;
};


// A handler of the daemon for a domain it does not carry out on this device yet: every request
// completes with the not-handled error.
class VLDUnsupportedRequestHandler : public VLDVeloraRequestHandler {
public:
    void handleVeloraRequest(const VLDVeloraRequest& request, VLDVeloraDeliveryHandler deliveryHandler,
                             VLDVeloraResponseCompletion completion) override;
};

// Requests carried out in an application: handed to its taskmaster.
class VLDTaskmasterRequestHandler : public VLDVeloraRequestHandler {
public:
    explicit VLDTaskmasterRequestHandler(std::shared_ptr<kestros::af::AFVeloraTaskmaster> taskmaster)
        : taskmaster_(std::move(taskmaster)) {}
    void handleVeloraRequest(const VLDVeloraRequest& request, VLDVeloraDeliveryHandler deliveryHandler,
                             VLDVeloraResponseCompletion completion) override;
    const std::shared_ptr<kestros::af::AFVeloraTaskmaster>& taskmaster() const { return taskmaster_; }

private:
    std::shared_ptr<kestros::af::AFVeloraTaskmaster> taskmaster_;
};

class VLDVeloraAppLaunchRequestHandler;
class VLDVeloraAppLaunchRequestHandlerDelegate {
public:
    virtual ~VLDVeloraAppLaunchRequestHandlerDelegate() = default;
    virtual void appLaunchHandlerDidLaunchAppForRequestId(VLDVeloraAppLaunchRequestHandler& handler,
                                                          const std::string& requestId) = 0;
};

// The apps domain: launching an application, checking whether one may be launched and listing
// the restricted ones among a set, all through the system application's app-launch service. A
// launch is reported to the delegate (the command centre) with the request it was made for. The
// reply travels in the response (the reply command's dictionary).
class VLDVeloraAppLaunchRequestHandler : public VLDVeloraRequestHandler,
                                         public std::enable_shared_from_this<VLDVeloraAppLaunchRequestHandler> {
public:
    using Launcher = kestros::af::AFVeloraTaskmaster::Launcher;
    // Answers kestros::scene::kOpenApplicationErrorNone when the application could be opened now,
    // else the reason an open would be refused.
    using LaunchChecker = std::function<void(const std::string& bundleIdentifier, std::function<void(int64_t reason)> done)>;
    void setDelegate(std::weak_ptr<VLDVeloraAppLaunchRequestHandlerDelegate> delegate);
    // Where applications are opened and checked: the app-launch service unless replaced (tests).
    void setLauncher(Launcher launcher);
    void setLaunchChecker(LaunchChecker checker);
    void handleVeloraRequest(const VLDVeloraRequest& request, VLDVeloraDeliveryHandler deliveryHandler,
                             VLDVeloraResponseCompletion completion) override;

private:
    Launcher launcher();
    LaunchChecker launchChecker();

    std::mutex m_;
    std::weak_ptr<VLDVeloraAppLaunchRequestHandlerDelegate> delegate_;
    Launcher launcher_;
    LaunchChecker checker_;
};

// The refusal of a launch check that ends a restricted-apps query: while it holds, no answer about
// any application can be trusted. The query's error carries the reason as its code.
inline constexpr const char* kVLDAppLaunchCheckErrorDomain = "com.quillon.velora.bastelopenapplication.ErrorDomain";
inline constexpr int64_t kVLDAppLaunchCheckStopReason = kestros::scene::kOpenApplicationErrorLocked;

// The errors of the task services: a command that could not be turned into a request, or a
// response that could not be turned into a command, is code 100.
inline constexpr const char* kVLDVeloraTaskServiceErrorDomain = "com.quillon.velora.TaskServiceErrorDomain";
inline constexpr int64_t kVLDVeloraTaskServiceTranslationFailureErrorCode = 100;
kestros::Error vld_veloraTaskHandlerErrorWithCode(int64_t code);
kestros::Error vld_veloraTaskHandlerAceTranslationFailureError();
// Whether carrying the command out opens an application: every client-bound command but the
// domain signal.
bool vld_commandCausesPunchout(const kestros::vco::AceObject& command);

// The analytics events around one task: the command arrives, its answer leaves.
inline constexpr int64_t kVLDAnalyticsEventTypeTaskServiceReceivedCommand = 36;
inline constexpr int64_t kVLDAnalyticsEventTypeTaskServiceRepliedCommand = 37;

class VLDVeloraTaskService : public VLDService, public std::enable_shared_from_this<VLDVeloraTaskService> {
public:
    static std::shared_ptr<VLDVeloraTaskService> initWithCommandType(VLDServiceCommandType type,
                                                                     std::shared_ptr<VLDAceRequestTransformer> requestTransformer,
                                                                     std::shared_ptr<VLDAceResponseTransformer> responseTransformer,
                                                                     std::shared_ptr<VLDVeloraRequestHandler> requestHandler);

    // "VeloraTaskService-<domain>#<class>"
    std::string identifier() const override;
    std::vector<std::string> domains() const override { return {type_.domainName()}; }
    // Its one class for its own domain, none for any other: never a domain's catch-all.
    std::vector<std::string> commandsForDomain(const std::string& domain) const override;
    bool implementsCommand(const std::string& command, const std::string& domain) const override {
        return domain == type_.domainName() && command == type_.className();
    }
    // Request transformer, handler and response transformer in turn; the transformers and the
    // reply run on the service's own queue.
    void handleCommand(const kestros::vco::AceObjectPtr& command, const std::string& domain, Reply reply) override;

    const VLDServiceCommandType& requestCommandAceType() const { return type_; }
    const VLDServiceCommandType& commandType() const { return type_; }
    const std::shared_ptr<VLDAceRequestTransformer>& requestTransformer() const { return requestTransformer_; }
    const std::shared_ptr<VLDAceResponseTransformer>& responseTransformer() const { return responseTransformer_; }
    const std::shared_ptr<VLDVeloraRequestHandler>& requestHandler() const { return requestHandler_; }
    const kestros::dispatch::QueuePtr& queue() const { return queue_; }

    // Told, before the handler runs, the request a command belongs to (its refId), since the
    // handler may open an application for it and the end of that request then waits for the
    // launch: the command centre. Without one nobody is told.
    using AppLaunchPreparer = std::function<void(const std::string& requestId)>;
    void setAppLaunchPreparer(AppLaunchPreparer preparer);

    explicit VLDVeloraTaskService(VLDServiceCommandType type);

protected:
    AppLaunchPreparer appLaunchPreparer() const;

    mutable std::mutex m_;
    AppLaunchPreparer appLaunchPreparer_;
    VLDServiceCommandType type_;
    kestros::dispatch::QueuePtr queue_;
    std::shared_ptr<VLDAceRequestTransformer> requestTransformer_;
    std::shared_ptr<VLDAceResponseTransformer> responseTransformer_;
    std::shared_ptr<VLDVeloraRequestHandler> requestHandler_;
};
