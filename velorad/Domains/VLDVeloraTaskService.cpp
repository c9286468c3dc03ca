#include "velorad/Domains/VLDVeloraTaskService.h"

#include "kestros/af/AFLog.h"
#include "kestros/scene/ApplicationLaunchClient.h"
#include "kestros/vco/VCOClasses.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using namespace kestros::vco;

namespace {

kestros::Error unsupportedError(const std::string& commandClass) {
    return kestros::Error(kVLDVeloraRequestHandlerErrorDomain, kVLDVeloraRequestHandlerUnsupportedErrorCode,
                          "No handler for " + commandClass + " on this device");
}

AceObjectPtr failureFor(const AceObjectPtr& requestCommand, const kestros::Error& error) {
    auto failed = VCOCommandFailed::create();
    failed->setAceId(VCOCommandSucceeded::commandSucceeded()->aceId());
    if (requestCommand) failed->setRefId(requestCommand->aceId());
    failed->setErrorCode(VCOGenericErrorErrorCode);
    failed->setReason(error.description());
    return failed;
}

AceObjectPtr successFor(const AceObjectPtr& requestCommand) {
    auto succeeded = VCOCommandSucceeded::commandSucceeded();
    if (requestCommand) succeeded->setRefId(requestCommand->aceId());
    return succeeded;
}

}  // namespace

// ---- handlers ------------------------------------------------------------------------------------------

void VLDVeloraRequestHandler::setAppLaunchPreparer(std::function<void(const std::string&)> preparer) {
    std::lock_guard l(m_);
    preparer_ = std::move(preparer);
}

void VLDVeloraRequestHandler::prepareForAppLaunch(const std::string& requestId) {
    std::function<void(const std::string&)> preparer;
    {
        std::lock_guard l(m_);
        preparer = preparer_;
    }
    if (preparer) preparer(requestId);
}

void VLDUnsupportedRequestHandler::handleVeloraRequest(const VLDVeloraRequest& request, VLDVeloraResponseCompletion completion) {
    if (completion) completion(std::nullopt, unsupportedError(request.commandClass));
}

void VLDTaskmasterRequestHandler::handleVeloraRequest(const VLDVeloraRequest& request, VLDVeloraResponseCompletion completion) {
    // The application is opened for the request: the end of the session waits for it.
    prepareForAppLaunch(request.requestId);
    taskmaster_->handleRequest(request.payload, request.requestId, std::move(completion));
}

void VLDVeloraAppLaunchRequestHandler::setDelegate(std::weak_ptr<VLDVeloraAppLaunchRequestHandlerDelegate> delegate) {
    std::lock_guard l(m_);
    delegate_ = std::move(delegate);
}

void VLDVeloraAppLaunchRequestHandler::setLauncher(Launcher launcher) {
    std::lock_guard l(m_);
    launcher_ = std::move(launcher);
}

void VLDVeloraAppLaunchRequestHandler::handleVeloraRequest(const VLDVeloraRequest& request,
                                                           VLDVeloraResponseCompletion completion) {
    if (request.commandClass == VCOAppsCheckRestrictionClassIdentifier ||
        request.commandClass == VCOAppsGetRestrictedAppsClassIdentifier) {
        if (completion) completion(std::nullopt, std::nullopt);
        return;
    }
    if (request.commandClass != VCOAppsLaunchAppClassIdentifier) {
        if (completion) completion(std::nullopt, unsupportedError(request.commandClass));
        return;
    }
    std::optional<std::string> bundleIdentifier;
    if (auto made = AceObject::newAceObjectWithDictionary(request.payload))
        if (auto launch = VCOCast<VCOAppsLaunchApp>(*made)) bundleIdentifier = launch->launchId();
    if (!bundleIdentifier || bundleIdentifier->empty()) {
        if (completion)
            completion(std::nullopt, kestros::Error(kVLDVeloraRequestHandlerErrorDomain, kVLDVeloraRequestHandlerUnsupportedErrorCode,
                                                    "A launch names no application"));
        return;
    }
    Launcher launcher;
    {
        std::lock_guard l(m_);
        launcher = launcher_;
    }
    if (!launcher)
        launcher = [](const std::string& bundle, const kestros::plist::Value& options,
                      std::function<void(std::optional<kestros::Error>)> done) {
            kestros::scene::ApplicationLaunchClient::sharedInstance().openApplication(bundle, options, std::move(done));
        };
    prepareForAppLaunch(request.requestId);
    std::weak_ptr<VLDVeloraAppLaunchRequestHandler> weak = weak_from_this();
    launcher(*bundleIdentifier, kestros::plist::Value::dictionary({}),
             [weak, requestId = request.requestId, completion = std::move(completion)](std::optional<kestros::Error> error) {
                 if (!error)
                     if (auto self = weak.lock()) {
                         std::shared_ptr<VLDVeloraAppLaunchRequestHandlerDelegate> delegate;
                         {
                             std::lock_guard l(self->m_);
                             delegate = self->delegate_.lock();
                         }
                         if (delegate) delegate->appLaunchHandlerDidLaunchAppForRequestId(*self, requestId);
                     }
                 if (completion) completion(std::nullopt, error);
             });
}

// ---- transformers ----------------------------------------------------------------------------------------

void VLDAcePassthroughRequestTransformer::getVeloraRequestForClientBoundAceCommand(
    const AceObjectPtr& command, std::function<void(std::optional<VLDVeloraRequest>, std::optional<kestros::Error>)> completion) {
    if (!completion) return;
    if (!command) {
        completion(std::nullopt, kestros::Error(kVLDVeloraRequestHandlerErrorDomain, kVLDVeloraRequestHandlerUnsupportedErrorCode,
                                                "No command"));
        return;
    }
    // A server command names the request it belongs to by its refId: that is the request an
    // application is opened for and later reported launched for.
    completion(VLDVeloraRequest{command->refId().value_or(""), command->encodedClassName(), command->dictionary()}, std::nullopt);
}

AceObjectPtr VLDAcePassthroughResponseTransformer::aceCommandForVeloraResponse(const std::optional<kestros::plist::Value>& response,
                                                                               const std::optional<kestros::Error>& error,
                                                                               const AceObjectPtr& requestCommand) {
    if (error) return failureFor(requestCommand, *error);
    if (response && response->getString(AceObjectClassPListKey)) {
        // What an application answers comes from outside the daemon: only a command the server
        // takes from a client stands as the reply.
        auto made = AceObject::newAceObjectWithDictionary(*response);
        if (made) {
            const auto* info = VCOClassInfoForEncodedClass((*made)->groupIdentifier(), (*made)->encodedClassName());
            if (info && info->has(kVCOServerBound) && !info->has(kVCOSessionReply)) {
                if (requestCommand && !(*made)->refId()) (*made)->setRefId(requestCommand->aceId());
                return *made;
            }
        }
        AFLog(4, AFLogContext::Daemon, "Dropping a response that is no command for the server");
    }
    return successFor(requestCommand);
}

AceObjectPtr VLDVeloraRequestSucceededResponseTransformer::aceCommandForVeloraResponse(
    const std::optional<kestros::plist::Value>&, const std::optional<kestros::Error>& error, const AceObjectPtr& requestCommand) {
    if (error) return failureFor(requestCommand, *error);
    return successFor(requestCommand);
}

// ---- services ----------------------------------------------------------------------------------------------

std::shared_ptr<VLDVeloraTaskService> VLDVeloraTaskService::initWithCommandType(
    VLDServiceCommandType type, std::shared_ptr<VLDAceRequestTransformer> requestTransformer,
    std::shared_ptr<VLDAceResponseTransformer> responseTransformer, std::shared_ptr<VLDVeloraRequestHandler> requestHandler) {
    auto service = std::make_shared<VLDVeloraTaskService>(std::move(type));
    service->requestTransformer_ = std::move(requestTransformer);
    service->responseTransformer_ = std::move(responseTransformer);
    service->requestHandler_ = std::move(requestHandler);
    return service;
}

std::string VLDVeloraTaskService::identifier() const {
    return "com.quillon.velora.taskservice." + type_.domainName() + "." + type_.className();
}

std::vector<std::string> VLDVeloraTaskService::commandsForDomain(const std::string& domain) const {
    if (domain != type_.domainName()) return {};
    return {type_.className()};
}

void VLDVeloraTaskService::handleCommand(const AceObjectPtr& command, const std::string&, Reply reply) {
    auto responseTransformer = responseTransformer_;
    auto handler = requestHandler_;
    if (!requestTransformer_ || !responseTransformer || !handler) {
        if (reply) reply(nullptr, kestros::Error(kVLDVeloraRequestHandlerErrorDomain, kVLDVeloraRequestHandlerUnsupportedErrorCode,
                                                 "An incomplete task service"));
        return;
    }
    requestTransformer_->getVeloraRequestForClientBoundAceCommand(
        command, [command, responseTransformer, handler, reply](std::optional<VLDVeloraRequest> request,
                                                                std::optional<kestros::Error> error) {
            if (!request) {
                if (reply) reply(responseTransformer->aceCommandForVeloraResponse(std::nullopt, error, command), std::nullopt);
                return;
            }
            handler->handleVeloraRequest(*request, [command, responseTransformer, reply](std::optional<kestros::plist::Value> response,
                                                                                         std::optional<kestros::Error> error) {
                if (reply) reply(responseTransformer->aceCommandForVeloraResponse(response, error, command), std::nullopt);
            });
        });
}

std::shared_ptr<VLDManagedObjectService> VLDManagedObjectService::initWithDomainName(std::string domain) {
    auto service = std::make_shared<VLDManagedObjectService>();
    service->domain_ = std::move(domain);
    return service;
}

void VLDManagedObjectService::handleCommand(const AceObjectPtr&, const std::string&, Reply reply) {
    // Neither object nor error: the daemon's managed object store takes the command.
    if (reply) reply(nullptr, std::nullopt);
}
