// The user event agent's token requests and a launched application's checkout as the wire
// delivers them (a QPC message body) or written as a property list: each keeps only values of its
// own type, and the agent's store reaches the token table only as a dictionary, never a crash.
#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Convert.h"
#include "kestros/qpc/Wire.h"
#include "meshold/Broker/NETOnDemandJob.h"

using namespace kestros;

namespace {
void check(const qpc::ObjectPtr& object) {
    const auto agent = NETUserEventAgentRequest::from(object);
    if (agent.eventStore && qpc::qpc_get_type(agent.eventStore) != qpc::QPC_TYPE_DICTIONARY)
        fuzz::fail("store of another type kept");
    NETOnDemandJob::addClientTokens(agent.eventStore);
    if (agent.procname) NETOnDemandJob::addClientToken(agent.procname->c_str(), agent.token.value_or(0));
    if (agent.token) NETOnDemandJob::removeClientToken(*agent.token);
    if (agent.procname) (void)NETOnDemandJob::tokenForClient(agent.procname->c_str());
    auto table = NETOnDemandJob::copyClientTokens();
    if (table && qpc::qpc_get_type(table) != qpc::QPC_TYPE_DICTIONARY) fuzz::fail("token table is not a dictionary");

    const auto checkout = NETCheckoutRequest::from(object);
    if (checkout.label && (!checkout.parameters || !checkout.parameters->launchOnDemandLabel))
        fuzz::fail("label without parameters");
    if (checkout.label) (void)NETOnDemandJob::findByProcess("sampled", checkout.label->c_str());
    NETOnDemandJob::resetForTesting();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    if (auto body = qpc::wire::decodeBody(std::span<const uint8_t>(data, size), {})) check(*body);
    plist::Bytes bytes(data, data + size);
    auto format = plist::sniffFormat(bytes);
    if (!format) return 0;
    auto value = *format == plist::Format::Binary ? plist::decodeBinary(bytes)
               : *format == plist::Format::Json   ? plist::decodeJson(fuzz::text(data, size))
                                                  : plist::decodeXml(fuzz::text(data, size));
    if (value) check(qpc::fromPlist(*value));
    return 0;
}
