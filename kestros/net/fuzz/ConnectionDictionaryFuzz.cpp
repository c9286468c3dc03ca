// The dictionary forms of endpoints, parameters and paths a client sends with a connection start
// (a QPC message body, or written as a property list): whatever arrives gives an object or none,
// never a crash; an address endpoint always carries its family's full socket address, and what is
// made survives a round trip through its dictionary form.
#include "FuzzSupport.h"
#include "kestros/net/ConnectionDictionary.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Convert.h"
#include "kestros/qpc/Wire.h"

using namespace kestros;

namespace {

// Tries one object as endpoint, parameters and path in turn. Each is looked up under its key, and
// when the key is absent the whole object is used, so both a full message and a bare dictionary
// exercise all three parsers.
void check(const qpc::ObjectPtr& object) {
    auto endpointDictionary = qpc::qpc_dictionary_get_dictionary(object, "network_endpoint");
    auto endpoint = net::nw_endpoint_create_from_dictionary(endpointDictionary ? endpointDictionary : object);
    if (endpoint && endpoint->type == net::kEndpointTypeAddress) {
        const auto* sa = net::nw_endpoint_get_address(endpoint);
        // A family other than IPv6 is measured against the IPv4 structure.
        size_t need = sa->sa_family == net::kernel::kFamilyInet6 ? sizeof(net::kernel::sockaddr_in6)
                                                                  : sizeof(net::kernel::sockaddr_in);
        if (sa->sa_len < need) fuzz::fail("address shorter than its family");
    }
    if (endpoint) {
        // Only the type is compared after the round trip, not the rest of the endpoint.
        auto again = net::nw_endpoint_create_from_dictionary(net::nw_endpoint_copy_dictionary(endpoint));
        if (!again || again->type != endpoint->type) fuzz::fail("endpoint lost in its round trip");
    }
    auto parametersDictionary = qpc::qpc_dictionary_get_dictionary(object, "parameters");
    auto parameters = net::nw_parameters_create_from_dictionary(parametersDictionary ? parametersDictionary : object);
    if (parameters) {
        auto again = net::nw_parameters_create_from_dictionary(net::nw_parameters_copy_dictionary(parameters));
        // Compares the dictionary forms, so a field that the first conversion writes and the
        // second loses shows up as a difference.
        if (!again || !qpc::qpc_equal(net::nw_parameters_copy_dictionary(again),
                                      net::nw_parameters_copy_dictionary(parameters)))
            fuzz::fail("parameters changed in their round trip");
    }
    auto pathDictionary = qpc::qpc_dictionary_get_dictionary(object, "path_result");
    // Endpoint and parameters may be null here if they could not be made; the path is tried
    // regardless. The second path below gets the same two, so a difference can come only from the
    // dictionary.
    auto path = net::nw_path_create_from_dictionary(pathDictionary ? pathDictionary : object, endpoint, parameters);
    if (path) {
        if (path->status < 1 || path->status > 3) fuzz::fail("status outside the known values");
        auto again = net::nw_path_create_from_dictionary(net::nw_path_copy_dictionary(path), endpoint, parameters);
        if (!net::nw_path_is_equal(path, again)) fuzz::fail("path changed in its round trip");
        (void)net::nw_qpc_hash(net::nw_path_copy_dictionary(path));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    // The same bytes are read in two independent ways: as a message body here, then as a property
    // list below, whether or not this succeeded.
    if (auto body = qpc::wire::decodeBody(std::span<const uint8_t>(data, size), {})) check(*body);
    plist::Bytes bytes(data, data + size);
    auto format = plist::sniffFormat(bytes);
    if (!format) return 0;
    auto value = *format == plist::Format::Binary ? plist::decodeBinary(bytes)
               : *format == plist::Format::Json   ? plist::decodeJson(fuzz::text(data, size))
                                                  : plist::decodeXml(fuzz::text(data, size));
    // Converted to the same object type as a message body, so one set of checks serves both.
    if (value) check(qpc::fromPlist(*value));
    return 0;
}
