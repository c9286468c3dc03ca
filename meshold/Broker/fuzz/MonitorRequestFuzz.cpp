// A client's monitor descriptions as the wire delivers them (a QPC message body) or written as a
// property list: every element becomes a description or the whole array is refused, and a
// description read is tested against a path without a crash.
#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Convert.h"
#include "kestros/qpc/Wire.h"
#include "meshold/Broker/NETMonitorHelper.h"
#include "meshold/Broker/NETNetworkDescription.h"

using namespace kestros;

namespace {
void check(const qpc::ObjectPtr& object) {
    auto array = qpc::qpc_dictionary_get_value(object, "network_description_array");
    if (!array || qpc::qpc_get_type(array) != qpc::QPC_TYPE_ARRAY) array = object;
    // The monitor's own reading: all or nothing, and what it says agrees with what it kept.
    std::vector<std::shared_ptr<NETNetworkDescription>> read;
    bool probing = false, powerPreference = false;
    size_t failedIndex = 0;
    if (NETMonitorHelper::readNetworkDescriptionArray(array, read, probing, powerPreference, failedIndex)) {
        if (read.size() != qpc::qpc_array_get_count(array)) fuzz::fail("a description was skipped");
        bool anyProbe = false;
        for (const auto& d : read) anyProbe = anyProbe || bool(d->probeURL());
        if (anyProbe != probing) fuzz::fail("probing disagrees with the descriptions");
    } else if (!read.empty()) {
        fuzz::fail("a refused array left descriptions");
    }
    auto path = std::make_shared<net::ConnectionPath>();
    path->status = net::kPathStatusSatisfied;
    path->interfaceIndex = 3;
    for (size_t i = 0; i < qpc::qpc_array_get_count(array); ++i) {
        auto description = NETNetworkDescription::createFromDictionary(qpc::qpc_array_get_value(array, i));
        if (!description) continue;
        description->updateStateWithPath(path);
        const int32_t state = description->state();
        if (state != NETNetworkDescription::kStateUnknown && state != NETNetworkDescription::kStateSatisfied &&
            state != NETNetworkDescription::kStateMustProbe)
            fuzz::fail("state out of range");
        if (state == NETNetworkDescription::kStateMustProbe && !description->probeURL())
            fuzz::fail("probe state without a probe URL");
        (void)description->description();
    }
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
