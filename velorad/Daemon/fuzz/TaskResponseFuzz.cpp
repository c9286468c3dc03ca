// What an application answers a task service, and the outcome it reports after a punch-out, as
// they may arrive (any form, any content): the reply to the server is always a command, and never
// one of the session's own replies. The same bytes as a restored request or a pass-through record
// are read or refused, never trusted.
#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Domains/VLDAcePassthroughVeloraRequest.h"
#include "velorad/Domains/VLDAppDomainTransformers.h"
#include "velorad/Domains/VLDVeloraTaskService.h"

using namespace kestros;
using namespace kestros::vco;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    plist::Bytes bytes(data, data + size);
    auto format = plist::sniffFormat(bytes);
    if (!format) return 0;
    auto value = *format == plist::Format::Binary ? plist::decodeBinary(bytes)
               : *format == plist::Format::Json   ? plist::decodeJson(fuzz::text(data, size))
                                                  : plist::decodeXml(fuzz::text(data, size));
    if (!value) return 0;
    auto command = VCOSmsDraftShow::create();
    command->setAceId("REQ");
    auto serverTakes = [](const AceObjectPtr& reply) {
        const auto* info = VCOClassInfoForEncodedClass(reply->groupIdentifier(), reply->encodedClassName());
        return info && info->has(kVCOServerBound) && !info->has(kVCOSessionReply);
    };
    VLDMessagesTransformer transformer;
    auto reply = transformer.aceCommandForVeloraResponse(*value, std::nullopt, command);
    if (!reply) fuzz::fail("no reply");
    if (!serverTakes(reply)) fuzz::fail("a reply the server does not take");
    VLDVeloraRequestSucceededResponseTransformer succeeded;
    if (auto answer = succeeded.aceCommandForVeloraResponse(*value, std::nullopt, command);
        answer && !VCOCast<VCOCommandSucceeded>(answer))
        fuzz::fail("success is not a success");
    if (auto failed = succeeded.aceCommandForVeloraResponse(*value, Error("com.example.app", 7), command);
        !failed || (!VCOCast<VCOCommandSucceeded>(failed) && !VCOCast<VCOCommandFailed>(failed)))
        fuzz::fail("an application's failure without a success or failure reply");
    (void)vld_passthroughResponseReplyCommand(*value);
    if (auto restored = vld_veloraRequestFromArchive(*value))
        if (!vld_passthroughRequestClientBoundCommand(*restored)) fuzz::fail("a restored request without its command");
    // An app-launch request made of the same bytes names an application or is refused.
    VLDVeloraAppLaunchRequestHandler handler;
    handler.setLauncher([](const std::string& bundle, const plist::Value&, std::function<void(std::optional<Error>)> done) {
        if (bundle.empty()) fuzz::fail("an application without a name");
        done(std::nullopt);
    });
    handler.setLaunchChecker([](const std::string& bundle, std::function<void(int64_t)> done) {
        if (bundle.empty()) fuzz::fail("a check of no application");
        done(bundle.size() % 2 ? kVLDAppLaunchCheckStopReason : 0);
    });
    bool answered = false;
    const VLDVeloraRequest launch{"REQ", kVLDAcePassthroughVeloraRequestClass,
                                  plist::Value::dictionary({{"class", plist::Value(kVLDAcePassthroughVeloraRequestClass)},
                                                            {kVLDAcePassthroughVeloraRequestClientBoundCommandKey, *value}})};
    handler.handleVeloraRequest(launch, {}, [&](std::optional<plist::Value>, std::optional<Error>) { answered = true; });
    if (!answered) fuzz::fail("a launch request left unanswered");
    return 0;
}
