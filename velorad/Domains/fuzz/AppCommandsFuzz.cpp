// What the apps, calendar, generic-intent and app-domain commands take from the server (the
// command's dictionary form) and from an app (its answer). Input: a property list
// {"command": {...}, "response": {...}}. Every request is one of its transformer's kinds, every
// reply refers to its command, and the app-launch handler answers every command once.
#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/vco/AceObject.h"
#include "velorad/Domains/VLDAcePassthroughVeloraRequest.h"
#include "velorad/Domains/VLDAppDomainTransformers.h"
#include "velorad/Domains/VLDAssistantRequests.h"
#include "velorad/Domains/VLDCalendarTransformer.h"
#include "velorad/Domains/VLDGenericIntent.h"

using namespace kestros;

namespace {

// Runs one command through both roles of a transformer. The request is captured by reference, so T
// must complete before its call returns. No request is an accepted outcome.
template <class T>
void transform(T& transformer, const vco::AceObjectPtr& command, const std::optional<plist::Value>& response) {
    std::optional<VLDVeloraRequest> request;
    transformer.getVeloraRequestForClientBoundAceCommand(command, [&](std::optional<VLDVeloraRequest> r) { request = r; });
    if (request && vld_requestClass(request->payload) != request->commandClass) fuzz::fail("a request of two kinds");
    // The same response is paired with no error and then with two errors of different domains. A
    // response and an error can therefore arrive together, a pairing the handlers' completion
    // contract excludes but the transformers' signature allows.
    for (const auto& error : {std::optional<Error>(), std::optional<Error>(Error(af::kAFWorkoutErrorDomain, 200)),
                              std::optional<Error>(vld_calendarErrorWithCode(kVLDCalendarNoEventsErrorCode))}) {
        auto reply = transformer.aceCommandForVeloraResponse(response, error, command);
        // Only a command-failed reply is held to the command's identifier; a null reply or one of
        // another class passes.
        if (reply && reply->encodedClassName() == vco::VCOCommandFailedClassIdentifier && reply->refId() != command->aceId())
            fuzz::fail("a failure that refers to no command");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    (void)fuzz::temporaryRoot();
    auto input = plist::decode(std::span(data, size));
    if (!input || !input->isDictionary()) return 0;
    const plist::Value* commandValue = input->get("command");
    if (!commandValue) return 0;
    auto made = vco::AceObject::newAceObjectWithDictionary(*commandValue);
    if (!made) return 0;
    vco::AceObjectPtr command = *made;
    std::optional<plist::Value> response;
    if (const plist::Value* r = input->get("response")) response = *r;

    // Every transformer gets the command whatever its class, so each also meets commands meant for
    // another domain.
    VLDWorkoutTransformer workout;
    VLDHealthTransformer health;
    VLDMapsTransformer maps;
    VLDMailTransformer mail;
    VLDMessagesTransformer messages;
    VLDCalendarTransformer calendar;
    VLDGenericIntentRequestTransformer intents;
    VLDGenericIntentResponseTransformer intentReplies;
    transform(workout, command, response);
    transform(health, command, response);
    transform(maps, command, response);
    transform(mail, command, response);
    transform(messages, command, response);
    transform(calendar, command, response);
    // The intent roles are two separate classes, so they cannot go through transform, which needs
    // both methods on one object.
    std::optional<VLDVeloraRequest> intent;
    intents.getVeloraRequestForClientBoundAceCommand(command, [&](std::optional<VLDVeloraRequest> r) { intent = r; });
    if (intent && !intent->payload.get("info")) fuzz::fail("an intent request without its info");
    (void)intentReplies.aceCommandForVeloraResponse(response, std::nullopt, command);

    // Held by a shared_ptr because the handler derives from enable_shared_from_this. The replaced
    // launcher and checker keep the run away from the app-launch service.
    auto handler = std::make_shared<VLDVeloraAppLaunchRequestHandler>();
    handler->setLauncher([](const std::string& bundle, const plist::Value&, std::function<void(std::optional<Error>)> done) {
        if (bundle.empty()) fuzz::fail("a launch of no application");
        done(std::nullopt);
    });
    // The answer depends only on the identifier's length, so an input replays the same way: length
    // 3 gives the stop reason, length 4 gives 0 and length 5 gives 5.
    handler->setLaunchChecker([](const std::string& bundle, std::function<void(int64_t)> done) {
        done(bundle.size() % 3 == 0 ? kVLDAppLaunchCheckStopReason : int64_t(bundle.size() % 3 == 1 ? 0 : 5));
    });
    auto request = vld_passthroughRequestWithClientBoundCommand(command);
    if (!request) return 0;
    int answers = 0;
    // The delivery handler is empty, so this also covers a handler that has nobody to tell before
    // it starts.
    handler->handleVeloraRequest(*request, {}, [&](std::optional<plist::Value> r, std::optional<Error> e) {
        ++answers;
        // An answer with only an error passes; a response must contain a reply command.
        if (r && !vld_passthroughResponseReplyCommand(r)) fuzz::fail("an app reply without its command");
    });
    if (answers != 1) fuzz::fail("an app command answered other than once");
    return 0;
}
