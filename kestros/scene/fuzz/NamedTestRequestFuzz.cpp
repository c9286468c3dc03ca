// A named-test runner's request as the application reads it (any plist form, any content): a run,
// a reports request or an error with a text, never a crash; a run's name stays within its bound
// and its options are a dictionary.
#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/scene/NamedTestService.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    plist::Bytes bytes(data, data + size);
    auto format = plist::sniffFormat(bytes);
    if (!format) return 0;
    auto value = *format == plist::Format::Binary ? plist::decodeBinary(bytes)
               : *format == plist::Format::Json   ? plist::decodeJson(fuzz::text(data, size))
                                                  : plist::decodeXml(fuzz::text(data, size));
    if (!value) return 0;
    auto request = scene::namedTestRequestFromPlist(*value);
    if (!request) {
        if (request.error().localizedDescription().empty()) fuzz::fail("a refused request without a text");
        return 0;
    }
    if (!request->options.isDictionary()) fuzz::fail("options that are not a dictionary");
    if (request->kind == scene::NamedTestRequest::Kind::Run &&
        (request->test.empty() || request->test.size() > scene::kMaxNamedTestNameBytes))
        fuzz::fail("a run without a usable name");
    return 0;
}
