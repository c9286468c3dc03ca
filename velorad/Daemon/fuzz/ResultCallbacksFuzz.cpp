// What the server delivers for a request, read as ACE objects: a list of dictionary forms, the
// result-object deliveries first, then the command whose callbacks are followed, then the reply
// (or none). Whatever the objects hold, the cache answers with the commands it names or with what
// is missing, the retry manager keeps its order, and nothing crashes.
#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "velorad/Daemon/VLDResultObjectCache.h"
#include "velorad/Session/VLDRetryManager.h"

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
    if (!value || !value->isArray()) return 0;

    std::vector<AceObjectPtr> objects;
    for (size_t i = 0; i < value->size(); ++i) {
        auto made = AceObject::newAceObjectWithDictionary(*value->get(i));
        objects.push_back(made ? *made : nullptr);
    }
    VLDResultObjectCache cache;
    VLDRetryManager retry;
    AceObjectPtr command, reply;
    for (size_t i = 0; i < objects.size(); ++i) {
        const auto& o = objects[i];
        if (!o) continue;
        (void)vld_resultCallbackCode(*o);
        (void)vld_hasCallbacks(*o);
        retry.setLastReceivedCommand(*o);
        if (auto add = VCOCast<VCOAddResultObjects>(o)) {
            cache.addResultObjects(*add);
            continue;
        }
        if (!command) {
            command = o;
            retry.beginRetryableRequest(o);
        } else if (!reply) {
            reply = o;
        }
        retry.appendCommandToRequest(o);
    }
    if (command) {
        std::optional<std::vector<std::string>> missing;
        auto chosen = cache.commandsForReply(reply.get(), *command, &missing);
        if (chosen && missing) fuzz::fail("commands and missing references at once");
        if (missing && missing->empty()) fuzz::fail("an empty list of missing references");
        if (chosen)
            for (const auto& c : *chosen)
                if (!c || !c->aceId()) fuzz::fail("a chosen command without identifier");
        (void)cache.callIsPossibleForRequestId(command->refId());
        auto again = retry.commandsToRetry();
        if (again.empty()) fuzz::fail("a begun request replays nothing");
        retry.endRetryableRequestForCommand(reply.get());
    }
    std::optional<std::vector<std::string>> missing;
    cache.objectsForIds({"A", "B"}, &missing);
    cache.clearResultObjectsForAllRequestIdsExcept(std::vector<std::string>{"REQ"});
    return 0;
}
