// Hand-over data from the paired device, written as a property list: the activity information
// a start command is made from, and the payload object of a command that carries one. Each gives
// a start command or payload fields, or nothing, never a crash; what comes out is what went in.
#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/vco/AceObject.h"
#include "velorad/Daemon/VLDRemoteRequestHelper.h"

using namespace kestros;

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

    auto request = VLDRemoteRequestHelper::requestWithActivityInfo(*value);
    if (!request) fuzz::fail("no start command");
    if (request->relavoData() != value->getData("Data")) fuzz::fail("the start command carries other data");

    auto payload = vco::AceObject::newAceObjectWithDictionary(*value);
    if (!payload) return 0;
    std::optional<plist::Value> userInfo;
    std::optional<std::string> url;
    VLDRemoteRequestHelper::getInfoForRelavoPayload(*payload, &userInfo, &url);
    if (userInfo && url) fuzz::fail("both a session and a link");
    if (userInfo && !userInfo->getData("Data")) fuzz::fail("session information without its data");
    VLDRemoteRequestHelper::getInfoForRelavoPayload(*payload, nullptr, nullptr);
    return 0;
}
