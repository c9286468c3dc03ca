// A control message to the phone stand-in as its service reads it: the QPC body, the request in
// it, and for a load-route the route fixture it carries.
#include "FuzzSupport.h"
#include "PeltoMaps/tools/PhoneMapsControl.h"
#include "PeltoMaps/tools/PhoneMapsRoute.h"
#include "kestros/qpc/Wire.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    auto body = qpc::wire::decodeBody(std::span<const uint8_t>(data, size), {});
    if (!body) return 0;
    auto request = phonemaps::parseControlRequest(*body);
    if (!request) return 0;
    if (request->fixture.size() > phonemaps::kMaxFixtureBytes) fuzz::fail("a fixture past the bound was taken");
    if (request->kind == phonemaps::ControlRequest::Kind::LoadRoute) {
        auto route = phonemaps::PhoneRoute::load(request->fixture);
        if (route && (*route)->routeID().empty()) fuzz::fail("a route without an identifier was taken");
        if (route) (void)(*route)->statusData();
    }
    return 0;
}
