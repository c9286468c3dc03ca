/*
 * Runs an assistant command through a fixed pipeline: a request transformer makes a request of it,
 * a handler carries that out, and a response transformer makes the reply. VLDVeloraTaskService
 * drives the steps on its own serial queue and returns to that queue after each asynchronous
 * answer. The queue orders the steps but does not hold back a second command while a handler is
 * still working on the first. The handlers and transformers defined here are the interchangeable
 * parts of that pipeline. A response transformer that returns null makes the service reply with a
 * translation failure.
 */
#include "velorad/Domains/VLDVeloraTaskService.h"

#include <typeinfo>

#include "kestros/af/AFAnalytics.h"
#include "kestros/af/AFConstants.h"
#include "kestros/af/AFLog.h"
#include "kestros/af/AFVeloraTaskMetricsManager.h"
#include "kestros/base/Assert.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Domains/VLDAcePassthroughVeloraRequest.h"
#include "velorad/Domains/VLDAssistantRequests.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using namespace kestros::vco;

namespace {

// The command's error reply with a given code and no reason: it refers to the command.
AceObjectPtr errorReplyWithCode(const AceObjectPtr& requestCommand, int64_t code) {
    auto failed = vld_aceResponseCommandGenericErrorRepresentation(requestCommand);
    // A reply of another type than VCOCommandFailed is returned as it is, without the code.
    if (auto typed = VCOCast<VCOCommandFailed>(failed)) typed->setErrorCode(code);
    return failed;
}

std::string describe(const AceObjectPtr& command) { return command ? command->description() : std::string("(null)"); }

}  // namespace

// ---- handlers ------------------------------------------------------------------------------------------

void VLDUnsupportedRequestHandler::handleVeloraRequest(const VLDVeloraRequest& request, VLDVeloraDeliveryHandler deliveryHandler,
                                                       VLDVeloraResponseCompletion completion) {
    // Delivery is reported even though the request is then refused: it says that the request
    // arrived, not that it was understood.
    if (deliveryHandler) deliveryHandler();
    AFLog(3, AFLogContext::Service, "Request handler asked to handle request {}, but didn't know how", request.commandClass);
    if (completion) completion(std::nullopt, vld_requestNotHandledError());
}

void VLDTaskmasterRequestHandler::handleVeloraRequest(const VLDVeloraRequest& request, VLDVeloraDeliveryHandler deliveryHandler,
                                                      VLDVeloraResponseCompletion completion) {
    // The application is told of the request by its launch: that is the delivery.
    if (deliveryHandler) deliveryHandler();
    // The completion is handed on, so this handler does not answer by itself.
    taskmaster_->handleRequest(request.payload, request.requestId, std::move(completion));
}

// ---- transformers ----------------------------------------------------------------------------------------

void VLDAcePassthroughRequestTransformer::getVeloraRequestForClientBoundAceCommand(const AceObjectPtr& command,
                                                                                   VLDVeloraRequestCompletion completion) {
    if (completion) completion(vld_passthroughRequestWithClientBoundCommand(command));
}

AceObjectPtr VLDAcePassthroughResponseTransformer::aceCommandForVeloraResponse(const std::optional<kestros::plist::Value>& response,
                                                                               const std::optional<kestros::Error>& error,
                                                                               const AceObjectPtr& requestCommand) {
    // Only the daemon's own handlers answer pass-through requests; another kind is a wiring fault.
    if (response && !vld_isPassthroughResponse(response))
        kestros::assertionFailed("Invalid parameter not satisfying: no response or a pass-through response");
    // The error's code goes into the reply, but its domain does not. An error takes precedence
    // over a response that came with it.
    if (error) return errorReplyWithCode(requestCommand, error->code());
    auto reply = vld_passthroughResponseReplyCommand(response);
    // The reply answers the command it was formed for.
    if (reply && requestCommand && !reply->refId()) reply->setRefId(requestCommand->aceId());
    return reply;
}

AceObjectPtr VLDVeloraRequestSucceededResponseTransformer::aceCommandForVeloraResponse(
    const std::optional<kestros::plist::Value>& response, const std::optional<kestros::Error>& error, const AceObjectPtr& requestCommand) {
    // Success is tested before the error, so a success response counts even if an error
    // accompanies it.
    if (vld_isRequestSucceededResponse(response)) return vld_commandSucceeded(requestCommand);
    AFLog(3, AFLogContext::Service, "Request succeeded response transformer expected response of type {}, but got {} instead; request command: {}",
          kAFVeloraRequestSucceededResponseClass, response ? response->description() : std::string("(null)"), describe(requestCommand));
    // The application's own failure tells the server more than a translation failure would.
    if (error) return errorReplyWithCode(requestCommand, error->code());
    // Neither success nor an error to report: the service turns this null into a translation
    // failure.
    return nullptr;
}

AceObjectPtr VLDAcePassthroughTransformer::aceCommandForVeloraResponse(const std::optional<kestros::plist::Value>& response,
                                                                       const std::optional<kestros::Error>& error,
                                                                       const AceObjectPtr& requestCommand) {
    // Here the generic error reply goes out without the error's own code, unlike in the two
    // transformers above.
    if (error) return vld_aceResponseCommandGenericErrorRepresentation(requestCommand);
    // A response with no class key is not an attempt at a command; like an absent response, it
    // leads to the plain success reply at the end.
    if (response && response->getString(AceObjectClassPListKey)) {
        // What an application answers comes from outside the daemon: only a command the server
        // takes from a client stands as the reply.
        auto made = AceObject::newAceObjectWithDictionary(*response);
        if (made) {
            // The class information is looked up by group and class together, and a class that is
            // not found is dropped like one of the wrong direction.
            const auto* info = VCOClassInfoForEncodedClass((*made)->groupIdentifier(), (*made)->encodedClassName());
            // Both conditions count: a client-bound command fails the first, and a server-bound
            // one marked as a session reply fails the second.
            if (info && info->has(kVCOServerBound) && !info->has(kVCOSessionReply)) {
                if (requestCommand && !(*made)->refId()) (*made)->setRefId(requestCommand->aceId());
                return *made;
            }
        }
        AFLog(4, AFLogContext::Daemon, "Dropping a response that is no command for the server");
    }
    // Also reached after a response was dropped: since no error was given, the request itself
    // counts as carried out. An application that answers with a client-bound command thus yields a
    // success reply, and its command goes no further.
    return vld_commandSucceeded(requestCommand);
}

// ---- services ----------------------------------------------------------------------------------------------

kestros::Error vld_veloraTaskHandlerErrorWithCode(int64_t code) { return kestros::Error(kVLDVeloraTaskServiceErrorDomain, code); }

kestros::Error vld_veloraTaskHandlerAceTranslationFailureError() {
    // Used both for the early exits of handleCommand and for a null answer at its end, so callers
    // see one and the same error.
    return vld_veloraTaskHandlerErrorWithCode(kVLDVeloraTaskServiceTranslationFailureErrorCode);
}

// Client-bound commands count, except for the system group's domain signal. The group is compared
// too, so a class of that name in another group is not exempt.
bool vld_commandCausesPunchout(const AceObject& command) {
    if (command.encodedClassName() == VCOAceDomainSignalClassIdentifier && command.groupIdentifier() == VCOSystemGroupIdentifier)
        return false;
    return command.isClientBound();
}

namespace {

kestros::plist::Value analyticsContextForCommand(const AceObject& command) {
    kestros::plist::Dictionary d;
    d.set("groupIdentifier", kestros::plist::Value(command.groupIdentifier()));
    d.set("classIdentifier", kestros::plist::Value(command.encodedClassName()));
    // Identifiers that are absent are left out and not written as empty text. This matters in
    // mergedContext, where an empty value would overwrite the command's.
    if (auto id = command.aceId()) d.set("aceId", kestros::plist::Value(*id));
    if (auto id = command.refId()) d.set("refId", kestros::plist::Value(*id));
    return std::move(d).freeze();
}

kestros::plist::Value analyticsContextForError(const kestros::Error& error) {
    kestros::plist::Dictionary d;
    d.set("errorDomain", kestros::plist::Value(error.domain()));
    d.set("errorCode", kestros::plist::Value(error.code()));
    return std::move(d).freeze();
}

// The keys of the second win: the reply's side of the task.
kestros::plist::Value mergedContext(const kestros::plist::Value& first, const kestros::plist::Value& second) {
    kestros::plist::Dictionary d;
    if (first.isDictionary())
        for (const auto& [k, v] : first.entries()) d.set(k, v);
    if (second.isDictionary())
        for (const auto& [k, v] : second.entries()) d.set(k, v);
    return std::move(d).freeze();
}

}  // namespace

// The queue's name is built from type_, and members are initialised in the order of their
// declaration, so type_ has to be declared before queue_.
VLDVeloraTaskService::VLDVeloraTaskService(VLDServiceCommandType type)
    : type_(std::move(type)),
      queue_(kestros::dispatch::Queue::createSerial("VeloraTaskService-" + type_.qualifiedCommandName(),
                                                    kestros::dispatch::Queue::global(kestros::dispatch::Priority::UserInteractive))) {}

std::shared_ptr<VLDVeloraTaskService> VLDVeloraTaskService::initWithCommandType(
    VLDServiceCommandType type, std::shared_ptr<VLDAceRequestTransformer> requestTransformer,
    std::shared_ptr<VLDAceResponseTransformer> responseTransformer, std::shared_ptr<VLDVeloraRequestHandler> requestHandler) {
    auto service = std::make_shared<VLDVeloraTaskService>(std::move(type));
    // The parts are set without the lock because nobody else knows the service yet. They are later
    // read without it too, so they must not be replaced once the service has been handed out.
    service->requestTransformer_ = std::move(requestTransformer);
    service->responseTransformer_ = std::move(responseTransformer);
    service->requestHandler_ = std::move(requestHandler);
    return service;
}

void VLDVeloraTaskService::setAppLaunchPreparer(AppLaunchPreparer preparer) {
    // Locked, unlike the other parts, because the preparer can be replaced while commands are
    // being handled.
    std::lock_guard l(m_);
    appLaunchPreparer_ = std::move(preparer);
}

VLDVeloraTaskService::AppLaunchPreparer VLDVeloraTaskService::appLaunchPreparer() const {
    std::lock_guard l(m_);
    // Returned as a copy, so the caller can run it without holding the lock.
    return appLaunchPreparer_;
}

std::string VLDVeloraTaskService::identifier() const { return "VeloraTaskService-" + type_.qualifiedCommandName(); }

std::vector<std::string> VLDVeloraTaskService::commandsForDomain(const std::string& domain) const {
    // A service stands for a single command: it lists that one for its own domain and nothing for
    // another.
    if (domain != type_.domainName()) return {};
    return {type_.className()};
}

void VLDVeloraTaskService::handleCommand(const AceObjectPtr& command, const std::string&, Reply reply) {
    // This is the description text, not the object. The blocks below capture it and copies of the
    // members, so a command under way finishes even if the service is released.
    const std::string self = description();
    AFLog(6, AFLogContext::Service, "{} handling {}", self, command ? command->description() : std::string("(null)"));
    const auto startContext = command ? analyticsContextForCommand(*command) : kestros::plist::Value::dictionary({});
    kestros::af::AFAnalytics::sharedAnalytics().logEventWithType(kVLDAnalyticsEventTypeTaskServiceReceivedCommand, startContext);
    auto requestTransformer = requestTransformer_;
    auto responseTransformer = responseTransformer_;
    auto handler = requestHandler_;
    auto queue = queue_;
    // Read once for each command: a preparer set later applies to later commands.
    auto preparer = appLaunchPreparer();
    // Replies (none, code 100) and logs event 37 with what the reply carries.
    auto finish = [startContext, reply](AceObjectPtr answer) {
        // The context starts from the command's own entries, so the replied event can be matched
        // with the received one. It is logged even when there is no reply function to call.
        kestros::plist::Value context;
        if (answer) {
            context = mergedContext(startContext, analyticsContextForCommand(*answer));
        } else {
            context = mergedContext(startContext, analyticsContextForError(vld_veloraTaskHandlerAceTranslationFailureError()));
        }
        kestros::af::AFAnalytics::sharedAnalytics().logEventWithType(kVLDAnalyticsEventTypeTaskServiceRepliedCommand, context);
        if (!reply) return;
        if (answer)
            reply(std::move(answer), std::nullopt);
        else
            reply(nullptr, vld_veloraTaskHandlerAceTranslationFailureError());
    };
    queue->async([self, command, requestTransformer, responseTransformer, handler, queue, preparer, finish, reply] {
        // typeid on the dereferenced pointer gives the actual transformer's type, not the
        // interface's. The null test before it is needed because typeid on a null polymorphic
        // pointer throws.
        const std::string transformerName = requestTransformer ? typeid(*requestTransformer).name() : "(null)";
        // An absent command or part ends the work here, so the blocks below can dereference them
        // without further tests.
        if (!command || !requestTransformer || !responseTransformer || !handler) {
            AFLog(4, AFLogContext::Service, "No transformed requests returned from request transformer {} for command {}",
                  transformerName, command ? command->description() : std::string("(null)"));
            if (reply) reply(nullptr, vld_veloraTaskHandlerAceTranslationFailureError());
            return;
        }
        requestTransformer->getVeloraRequestForClientBoundAceCommand(
            command, [self, command, transformerName, responseTransformer, handler, queue, preparer, finish, reply](
                         std::optional<VLDVeloraRequest> request) {
                // The transformer may answer on any thread; the pipeline goes on on the queue.
                queue->async([=]() mutable {
                    if (!request) {
                        AFLog(4, AFLogContext::Service, "No transformed requests returned from request transformer {} for command {}",
                              transformerName, command->description());
                        if (reply) reply(nullptr, vld_veloraTaskHandlerAceTranslationFailureError());
                        return;
                    }
                    // Registration and the preparer both come before the handler is called, so
                    // they are in place by the time the handler opens an application.
                    if (vld_commandCausesPunchout(*command))
                        if (auto id = command->aceId()) kestros::af::AFVeloraTaskMetricsManager::sharedManager().registerIdentifier(*id);
                    // A server command names its request by refId, whatever the transformer put in:
                    // that is the request an application may now be opened for.
                    const auto requestId = command->refId();
                    // Without a refId there is no request to name, so the preparer is not called.
                    if (requestId && preparer) preparer(*requestId);
                    // Overwrites the transformer's identifier even when the command has no refId;
                    // the request then goes out with an empty one.
                    request->requestId = requestId.value_or("");
                    // An empty delivery handler is passed, which is why the handlers test theirs
                    // before calling it.
                    handler->handleVeloraRequest(*request, VLDVeloraDeliveryHandler(), [self, command, responseTransformer, queue, finish](
                                                               std::optional<kestros::plist::Value> response,
                                                               std::optional<kestros::Error> error) {
                        AFLog(6, AFLogContext::Service, "Got response {} (error={}) for command: {}, handled by service: {}",
                              response ? response->description() : std::string("(null)"),
                              error ? error->description() : std::string("(null)"), command->description(), self);
                        // The handler may answer on any thread, for example on the global queue
                        // the timer store uses, so the reply is formed back on the service's
                        // queue.
                        queue->async([command, responseTransformer, finish, response, error] {
                            finish(responseTransformer->aceCommandForVeloraResponse(response, error, command));
                        });
                    });
                });
            });
    });
}

