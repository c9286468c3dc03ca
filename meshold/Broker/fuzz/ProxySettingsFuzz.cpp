// Proxy settings (any property list a program or person left as the system's or a client's
// configuration) and the answers of configuration evaluations, as a connection's lookup reads
// them: matching and resolution never crash and every entry handed out is well formed.
#include <arpa/inet.h>

#include "FuzzSupport.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/net/PacEngine.h"
#include "kestros/net/ProxySettings.h"
#include "kestros/net/SystemProxies.h"
#include "kestros/plist/Serialization.h"
#include "kestros/runloop/RunLoop.h"
#include "meshold/Broker/NETProxyLookup.h"

using namespace kestros;
using kestros::plist::Value;

namespace {

// A null list means no proxies and passes, but an empty array does not: callers may take any
// non-null list to have a first entry. The resolved flag adds the stricter rule for lists from a
// finished lookup.
void checkEntries(const qpc::qpc_object_t& list, bool resolved) {
    if (!list) return;
    if (qpc::qpc_get_type(list) != qpc::QPC_TYPE_ARRAY || qpc::qpc_array_get_count(list) == 0)
        fuzz::fail("an empty or odd result instead of none");
    for (size_t i = 0; i < qpc::qpc_array_get_count(list); ++i) {
        auto e = qpc::qpc_array_get_value(list, i);
        if (qpc::qpc_get_type(e) != qpc::QPC_TYPE_DICTIONARY) fuzz::fail("an entry that is no dictionary");
        const int64_t type = qpc::qpc_dictionary_get_int64(e, kNETProxyTypeKey);
        // FTP is refused although it is a type the broker defines: no lookup here may hand out
        // such an entry.
        if (!NETProxyTypeName(type) || type == kNETProxyTypeFTP) fuzz::fail("an entry of an unknown type");
        // Script and script-URL entries stand for an evaluation still to be done. They are fine in
        // the first match but must have been replaced by its answers once the lookup is complete.
        if (resolved && (type == kNETProxyTypePACScript || type == kNETProxyTypePACURL))
            fuzz::fail("an unresolved entry after resolution");
        const int64_t port = qpc::qpc_dictionary_get_int64(e, kNETProxyPortKey);
        if (port < 0 || port > 65535) fuzz::fail("a port beyond 16 bits");
        // The check bites when the input itself carries this marker, for example as a proxy
        // password; the description must then leave it out.
        if (NETProxyEntryDescription(e).find("fuzz-secret") != std::string::npos) fuzz::fail("a credential described");
    }
}

// Builds the address in the kernel layout, which has a length byte, while inet_pton takes the
// host's own family constant. Its result is not examined, so the text must be a valid dotted IPv4
// address.
net::nw_endpoint_t addressEndpoint(const char* text, uint16_t port) {
    net::kernel::sockaddr_in a{};
    a.sin_len = sizeof a;
    a.sin_family = net::kernel::kFamilyInet;
    a.sin_port = htons(port);
    inet_pton(AF_INET, text, a.sin_addr);
    return net::nw_endpoint_create_address(reinterpret_cast<const net::kernel::sockaddr*>(&a));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    // Set once per process and before the first lookup, so that queued work runs when drain() is
    // called and each input replays the same way. The comma expression just gives the static a
    // value.
    static const bool manual = (dispatch::useManualScheduler(), true);
    (void)manual;
    plist::Bytes bytes(data, data + size);
    auto format = plist::sniffFormat(bytes);
    if (!format) return 0;
    auto value = *format == plist::Format::Binary ? plist::decodeBinary(bytes)
               : *format == plist::Format::Json   ? plist::decodeJson(fuzz::text(data, size))
                                                  : plist::decodeXml(fuzz::text(data, size));
    if (!value) return 0;

    // A dictionary is a configuration; an array is what an evaluation answers for one.
    std::optional<Value> configuration = *value;
    // The array becomes the scripted answer for "fuzz-script", and the configuration is replaced
    // by one that names that script, so the input comes back through evaluation rather than as
    // settings. The fixed HTTPS proxy gives the lookup a second source beside the script.
    if (value->isArray()) {
        net::PacScriptedAnswer answer;
        answer.proxies = *value;
        net::pacScriptedSetAnswer("fuzz-script", answer);
        configuration = Value::dictionary({{net::kProxiesProxyAutoConfigJavaScript, Value("fuzz-script")},
                                           {net::kProxiesHTTPSProxy, Value("fixed.lan")}});
    }
    auto parameters = net::nw_parameters_create();
    parameters->url = "https://mail.corp.lan/";
    parameters->proxyConfiguration = std::make_shared<const Value>(std::move(*configuration));
    // The three differ in what exceptions can match: a dotted name, a name without dots and a
    // numeric address, each on a different port.
    const net::nw_endpoint_t endpoints[] = {net::nw_endpoint_create_host("mail.corp.lan", 443),
                                            net::nw_endpoint_create_host("intranet", 80), addressEndpoint("10.1.2.3", 21)};
    for (auto& endpoint : endpoints) {
        auto lookup = NETProxyLookup::initWithParameters(parameters, endpoint, 1, 1);
        // Checked as unresolved, since script entries may still be present before pollForChanges()
        // has run.
        checkEntries(lookup->findMatchingProxies(), false);
        lookup->pollForChanges();
        // Work on the dispatch queue can hand over to the run loop and back, so both are turned
        // twice; the zero timeout keeps the run loop from waiting.
        for (int i = 0; i < 2; ++i) {
            dispatch::drain();
            runloop::RunLoop::main()->runInMode(runloop::kDefaultMode, 0.0);
        }
        // A lookup still unfinished after these turns is not a failure; its proxies are simply
        // left unchecked.
        if (lookup->complete) checkEntries(lookup->proxies, true);
        lookup->cancel();
    }
    // Scripted answers outlive the lookups, so they are cleared to keep one input from affecting
    // the next, and the last drain runs work still queued after the cancellations.
    net::pacScriptedReset();
    dispatch::drain();
    return 0;
}
