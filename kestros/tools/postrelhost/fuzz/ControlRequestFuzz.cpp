// A control request as kestrosctl (or any entitled client) sends it: any bytes that decode as a
// property list give a request or an error, and a request read back from its own dictionary form
// is the same.
#include "ControlRequest.h"
#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    auto value = plist::decode(std::span<const uint8_t>(data, size));
    if (!value) return 0;
    auto request = postrelhost::ControlRequest::from(*value);
    if (!request) return 0;
    using C = postrelhost::ControlRequest::Command;
    if (request->command == C::Tap &&
        int(bool(request->publisherBulletinID)) + int(bool(request->recordID)) + int(request->latest) != 1)
        fuzz::fail("a tap without exactly one bulletin");
    if (request->command == C::Tap && request->latest && !request->sectionID) fuzz::fail("a latest tap without section");
    if (request->command == C::Sleep && !(request->seconds >= 0)) fuzz::fail("a sleep backwards");
    if (request->maximumCount > 1000 || request->lines > 1000) fuzz::fail("a count over its bound");
    auto again = postrelhost::ControlRequest::from(request->dictionary());
    if (!again) fuzz::fail("a request's own dictionary form does not read back");
    const auto& a = *request;
    const auto& b = *again;
    if (a.command != b.command || a.sectionID != b.sectionID || a.publisherBulletinID != b.publisherBulletinID ||
        a.recordID != b.recordID || a.latest != b.latest || a.actionIdentifier != b.actionIdentifier || a.seconds != b.seconds ||
        (a.command == C::Bulletins && (a.destinations != b.destinations || a.maximumCount != b.maximumCount)) ||
        (a.command == C::Log && a.lines != b.lines) || a.recordIDs != b.recordIDs || a.name != b.name ||
        !(a.userInfo == b.userInfo))
        fuzz::fail("a request read back differs");
    return 0;
}
