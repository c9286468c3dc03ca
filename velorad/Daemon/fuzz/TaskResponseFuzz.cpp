// What an application answers a task service, and the outcome it reports after a punch-out, as
// they may arrive (any form, any content): the reply to the server is always a command, and never
// one of the session's own replies.
#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/vco/VCOClasses.h"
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
    VLDAcePassthroughResponseTransformer transformer;
    auto reply = transformer.aceCommandForVeloraResponse(*value, std::nullopt, command);
    if (!reply) fuzz::fail("no reply");
    const auto* info = VCOClassInfoForEncodedClass(reply->groupIdentifier(), reply->encodedClassName());
    if (!info || !info->has(kVCOServerBound) || info->has(kVCOSessionReply)) fuzz::fail("a reply the server does not take");
    VLDVeloraRequestSucceededResponseTransformer succeeded;
    if (!VCOCast<VCOCommandSucceeded>(succeeded.aceCommandForVeloraResponse(*value, std::nullopt, command)))
        fuzz::fail("success is not a success");
    // An app-launch request made of the same bytes names an application or is refused.
    VLDVeloraAppLaunchRequestHandler handler;
    handler.setLauncher([](const std::string& bundle, const plist::Value&, std::function<void(std::optional<Error>)> done) {
        if (bundle.empty()) fuzz::fail("an application without a name");
        done(std::nullopt);
    });
    bool answered = false;
    handler.handleVeloraRequest({"REQ", VCOAppsLaunchAppClassIdentifier, *value},
                                [&](std::optional<plist::Value>, std::optional<Error>) { answered = true; });
    if (!answered) fuzz::fail("a launch request left unanswered");
    return 0;
}
