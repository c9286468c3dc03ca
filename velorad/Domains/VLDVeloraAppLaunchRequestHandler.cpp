// The apps domain, carried out in the daemon: the handler reads the server's command from the
// request and answers with its reply, or with the error the system application gave.

#include <memory>
#include <vector>

#include "kestros/af/AFLog.h"
#include "kestros/scene/ApplicationLaunchClient.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Domains/VLDAcePassthroughVeloraRequest.h"
#include "velorad/Domains/VLDAssistantRequests.h"
#include "velorad/Domains/VLDVeloraTaskService.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::plist::Value;
using namespace kestros::vco;

namespace {

// (response, an app came to the front, error)
using Done = std::function<void(std::optional<Value>, bool, std::optional<kestros::Error>)>;

// createResponseWithReplyCommand: the reply refers to the command it answers.
std::optional<Value> replyResponse(const VLDVeloraRequest& request, const AceObjectPtr& reply, const AceObjectPtr& command) {
    // A refId the reply already has is kept. The reply itself must not be null.
    if (command && !reply->refId()) reply->setRefId(command->aceId());
    return vld_passthroughResponseWithReplyCommand(request, reply);
}

AceObjectPtr commandFailed() { return vld_commandFailed(); }

std::string commandOr(const VLDVeloraRequest& request) {
    auto command = vld_passthroughRequestClientBoundCommand(request);
    // Used for log text: a request that holds no readable command is named by its command class
    // instead.
    return command ? command->description() : request.commandClass;
}

// Walks the list one application at a time: each check waits for the one before, and a stop
// reason ends the walk with no list at all.
struct RestrictedAppsQuery : std::enable_shared_from_this<RestrictedAppsQuery> {
    std::vector<std::string> appIds;
    // Index of the application to check next; it is advanced before the check starts, so the step
    // made from the answer takes the following one.
    size_t next = 0;
    std::vector<std::string> restricted;
    VLDVeloraAppLaunchRequestHandler::LaunchChecker check;
    AceObjectPtr command;
    // A copy, since the walk outlives the call that started it.
    VLDVeloraRequest request;
    Done done;

    // With applications a, b and c, where a may open, b is refused and c is refused too, the reply
    // lists b and c in that order. Had c met the stop reason, the caller would get an error and b
    // would be lost. An identifier that occurs twice is checked twice and, if refused, listed
    // twice.
    void step() {
        // An empty list ends here on the first step and is answered with an empty result, without
        // a check being made.
        if (next == appIds.size()) {
            auto reply = VCOAppsGetRestrictedAppsResponse::create();
            reply->setAceId(VCOCommandSucceeded::commandSucceeded()->aceId());
            reply->setRestrictedApps(restricted);
            if (done) done(replyResponse(request, reply, command), false, std::nullopt);
            return;
        }
        const std::string app = appIds[next++];
        // The callback's reference keeps the query alive between steps, as the function that
        // created it has returned by then.
        auto self = shared_from_this();
        check(app, [self, app](int64_t reason) {
            if (reason == kestros::scene::kOpenApplicationErrorNone) {
                AFLog(6, AFLogContext::Service, "{} app ({}) can be launched - filtering", "_vld_handleAppLaunchCommandWithRequest",
                      app);
            } else if (reason == kVLDAppLaunchCheckStopReason) {
                AFLog(6, AFLogContext::Service, "{} app ({}) can not be launched due to '{}' - bailing",
                      "_vld_handleAppLaunchCommandWithRequest", app, kestros::scene::openApplicationErrorDescription(reason));
                // Returning without another step ends the walk, so done is called once.
                if (self->done) self->done(std::nullopt, false, kestros::Error(kVLDAppLaunchCheckErrorDomain, reason));
                return;
            } else {
                // Reasons other than "none" and the stop reason count as a restriction, whatever
                // their number.
                self->restricted.push_back(app);
            }
            self->step();
        });
    }
};

}  // namespace

void VLDVeloraAppLaunchRequestHandler::setDelegate(std::weak_ptr<VLDVeloraAppLaunchRequestHandlerDelegate> delegate) {
    std::lock_guard l(m_);
    // Held weakly, so the handler does not keep its delegate alive.
    delegate_ = std::move(delegate);
}

void VLDVeloraAppLaunchRequestHandler::setLauncher(Launcher launcher) {
    std::lock_guard l(m_);
    launcher_ = std::move(launcher);
}

void VLDVeloraAppLaunchRequestHandler::setLaunchChecker(LaunchChecker checker) {
    std::lock_guard l(m_);
    checker_ = std::move(checker);
}

// Hands out a copy, so that the caller runs the launcher after the lock is released. With no
// launcher set, the shared system client opens the application.
VLDVeloraAppLaunchRequestHandler::Launcher VLDVeloraAppLaunchRequestHandler::launcher() {
    std::lock_guard l(m_);
    if (launcher_) return launcher_;
    return [](const std::string& bundle, const Value& options, std::function<void(std::optional<kestros::Error>)> done) {
        kestros::scene::ApplicationLaunchClient::sharedInstance().openApplication(bundle, options, std::move(done));
    };
}

VLDVeloraAppLaunchRequestHandler::LaunchChecker VLDVeloraAppLaunchRequestHandler::launchChecker() {
    std::lock_guard l(m_);
    // As with the launcher, a checker that was set takes the place of the system client, and the
    // lock is not held while it runs.
    if (checker_) return checker_;
    return [](const std::string& bundle, std::function<void(int64_t)> done) {
        kestros::scene::ApplicationLaunchClient::sharedInstance().canOpenApplication(bundle, std::move(done));
    };
}

void VLDVeloraAppLaunchRequestHandler::handleVeloraRequest(const VLDVeloraRequest& request, VLDVeloraDeliveryHandler deliveryHandler,
                                                           VLDVeloraResponseCompletion completion) {
    // Only the apps group's pass-through requests are served: any other request carries no command.
    if (deliveryHandler) deliveryHandler();
    AceObjectPtr command = vld_passthroughRequestClientBoundCommand(request);
    // The identifier is copied: the request may be gone when the system application answers.
    std::weak_ptr<VLDVeloraAppLaunchRequestHandler> weak = weak_from_this();
    // The launch is told before the reply goes out, so that the request's end already knows of it.
    Done done = [weak, requestId = request.requestId, completion = std::move(completion)](
                    std::optional<Value> response, bool launched, std::optional<kestros::Error> error) {
        // Just the launch branch passes true, and only after the system application reported no
        // error. Checks and restriction queries bring nothing to the front.
        if (launched)
            if (auto self = weak.lock()) {
                std::shared_ptr<VLDVeloraAppLaunchRequestHandlerDelegate> delegate;
                {
                    std::lock_guard l(self->m_);
                    // The lock covers the reading of the delegate alone. Calling the delegate
                    // under it could deadlock if the delegate called back into one of the setters.
                    delegate = self->delegate_.lock();
                }
                if (delegate) delegate->appLaunchHandlerDidLaunchAppForRequestId(*self, requestId);
            }
        // Runs even when the handler is already gone; in that case just the notice to the delegate
        // is lost.
        if (completion) completion(std::move(response), std::move(error));
    };
    // A missing command or one of another group gives an empty kind, which matches no branch and
    // ends in the not-handled error at the bottom.
    const std::string kind = command && command->groupIdentifier() == VCOAppsGroupIdentifier ? command->encodedClassName() : "";

    if (kind == VCOAppsLaunchAppClassIdentifier) {
        const auto bundle = command->stringProperty("launchId");
        if (!bundle || bundle->empty()) {
            // What the service would answer; nothing is sent for a launch of no application.
            done(std::nullopt, false,
                 kestros::Error(kestros::scene::kOpenApplicationErrorDomain, kestros::scene::kOpenApplicationErrorInvalidRequest,
                                "A launch names no application"));
            return;
        }
        // Request and command are copied into the callback because the reply is formed from them
        // once the launch has been answered.
        launcher()(*bundle, Value::dictionary({}), [request, command, done](std::optional<kestros::Error> error) {
            if (error) return done(std::nullopt, false, std::move(error));
            done(replyResponse(request, VCOCommandSucceeded::commandSucceeded(), command), true, std::nullopt);
        });
        return;
    }
    if (kind == VCOAppsCheckRestrictionClassIdentifier) {
        const auto bundle = command->stringProperty("launchId");
        // Unlike a launch without an application, this is answered with a failure command and not
        // with an error, so the server gets a reply from this domain.
        if (!bundle || bundle->empty()) return done(replyResponse(request, commandFailed(), command), false, std::nullopt);
        // The reply tells yes or no: the reason, the stop reason included, is not passed on.
        launchChecker()(*bundle, [request, command, done](int64_t reason) {
            AceObjectPtr reply = reason == kestros::scene::kOpenApplicationErrorNone ? AceObjectPtr(VCOCommandSucceeded::commandSucceeded())
                                                                                      : commandFailed();
            done(replyResponse(request, reply, command), false, std::nullopt);
        });
        return;
    }
    if (kind == VCOAppsGetRestrictedAppsClassIdentifier) {
        // The query must be owned by a shared_ptr before step runs, since step calls
        // shared_from_this.
        auto query = std::make_shared<RestrictedAppsQuery>();
        query->appIds = command->stringsProperty("appIds");
        // Fetched once, so the whole walk uses the same checker even if another is set meanwhile.
        query->check = launchChecker();
        query->command = command;
        query->request = request;
        query->done = done;
        query->step();
        return;
    }
    AFLog(3, AFLogContext::Service, "App launch request handler asked to handle request {}, but didn't know how", commandOr(request));
    done(std::nullopt, false, vld_requestNotHandledError());
}
