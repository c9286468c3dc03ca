// Requests to the call simulator as another process sends them: a QPC body from the wire, or the
// same dictionary written as JSON. Each gets a reply dictionary, and no call is placed for a
// request that was answered with an error.
#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Convert.h"
#include "kestros/qpc/Wire.h"
#include "kestros/telephony/CallSimulator.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    qpc::ObjectPtr request;
    if (auto body = qpc::wire::decodeBody(std::span<const uint8_t>(data, size), {})) request = *body;
    else if (auto json = plist::decodeJson(fuzz::text(data, size))) request = qpc::fromPlist(*json);
    if (!request) return 0;
    FNKScriptedCallSource source;
    auto reply = FNKCallSimulatorService::handle(source, request);
    if (qpc::qpc_get_type(reply) != qpc::QPC_TYPE_DICTIONARY) fuzz::fail("no reply dictionary");
    if (qpc::qpc_dictionary_get_string(reply, "kError") && !source.copyCurrentCalls(true).empty())
        fuzz::fail("a refused request placed a call");
    return 0;
}
